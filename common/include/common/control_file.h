// The site's control file, "CONTROL.FIL", read from any source of lines so that the rules can
// be exercised without a machine: the launcher's reading of it, and a batch module's, which is
// handed no COMMON block and so reads the site's settings where the launcher does.
//
// Values are read as the run-time's INPUT # reads them: separated by commas or line ends,
// leading and trailing blanks dropped, so one group may spread over several lines. Whole-line
// items take the rest of the current line.
//
// A file that ends early keeps the defaults of every item not read. A value that is not a
// number where one is expected, or a number outside its field's range (integers -32768 to
// 32767, attributes 0 to 255, the logo background -1 to 15 and the logo palette -1 to 255,
// the version a finite single), stops the reading with a one-line message naming
// "CONTROL.FIL", the line and what was expected.
//
// No real control file comes near these bounds; they keep a file that is something else (a
// gigabyte without a line end) from taking the memory it is long: a line of more than
// kMaxControlLine characters, or reading past kMaxControlBytes, stops the reading with a
// "CONTROL.FIL line N: ..." message too. A line source needs to give no more than
// kMaxControlLine + 1 characters of a line for the first bound to be seen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

inline constexpr std::size_t kMaxControlLine = 4096;
inline constexpr std::size_t kMaxControlBytes = 256 * 1024;

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next line without its line end; nullopt at the end of the file.
  virtual std::optional<std::string> next_line() = 0;
};

// Lines of a text held in memory, split at CR LF (or a lone LF).
class TextLines final : public LineSource {
 public:
  explicit TextLines(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> next_line() override;

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

// The colour table's entries 1-15 for monochrome and for colour displays, when the control file
// gives none.
inline constexpr std::array<int16_t, 15> kMonoRow{15,  15,  7,  15, 7, 112, 15, 112,
                                                  112, 112, 15, 15, 7, 112, 15};
inline constexpr std::array<int16_t, 15> kColourRow{11, 14, 10, 15, 7,  112, 14, 30,
                                                    31, 31, 11, 14, 10, 112, 15};

// Everything the control file can set, with the built-in defaults.
struct ControlSettings {
  std::string control_text;
  std::optional<std::string> data_drive_setting;  // line 2 as read; none keeps the program drive
  std::array<std::string, 4> output_devices{"LPT1:", "LPT2:", "CONS:", "OUTPUT.FIL"};
  int16_t logo_background = -1;
  int16_t logo_palette = -1;
  std::string reverse_video = "No";
  float version = 3.4F;
  std::array<int16_t, 4> control_numbers{};
  int16_t control_number5 = 0;
  std::array<int16_t, 15> mono_row;
  std::array<int16_t, 15> colour_row;
  std::array<std::string, 4> printer_names{};
  std::array<std::array<std::string, 4>, 14> printer_controls;  // [string 1-14][printer 0-3]

  ControlSettings();
};

struct ControlError {
  int line = 0;
  std::string message;  // "CONTROL.FIL line 9: expected ..., found \"...\""
};

// Reads the items in file order into settings; nullopt when the file was read without fault.
std::optional<ControlError> read_control_file(LineSource& lines, ControlSettings& settings);

// A printer control line: comma-separated items, "_text" for the text itself, anything else
// the character whose code is the item's whole part modulo 256 (0 without a number). A
// negative item counts down from 256, so -1 is character 255.
std::string code_line(std::string_view line);

// The data drive: the program drive without a setting; "Default" the last diskette drive when
// the current drive is not a fixed disk (disk_kind 0), else the program drive; any other
// setting exactly as written.
std::string resolve_data_drive(const std::optional<std::string>& setting, int disk_kind,
                               std::string_view program_drive, std::string_view last_diskette);

}  // namespace common
