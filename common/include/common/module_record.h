// The module description record: 94 bytes stored in a "*.ID" file in scrambled form, and the
// 96-character module table entry the launcher makes of it. Pure: tools that write module
// files use it without a machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace common {

inline constexpr std::size_t kModuleRecordSize = 94;
inline constexpr std::size_t kModuleEntrySize = 96;

// Field widths; positions count from 1 as in the table of the record.
inline constexpr std::size_t kDiskLabelWidth = 32;    // 10-41
inline constexpr std::size_t kMenuTextWidth = 32;     // 42-73
inline constexpr std::size_t kSubdirectoryWidth = 8;  // 74-81
inline constexpr std::size_t kProgramWidth = 8;       // 82-89

// The scramble of module files: every byte complemented and its two halves exchanged.
// Its own inverse.
constexpr uint8_t flip_byte(uint8_t b) { return static_cast<uint8_t>(~((b << 4) | (b >> 4))); }
void flip(std::span<uint8_t> bytes);
void flip(std::string& bytes);

struct ModuleRecord {
  std::array<uint8_t, 3> unused1{};  // 1-3
  int16_t number = 0;                // 4-5, low byte first
  std::array<uint8_t, 4> unused2{};  // 6-9
  // Text fields hold exactly their field's bytes, padding included, so that a parsed record
  // builds back byte for byte; Build pads a shorter text with NULs and cuts a longer one.
  std::string disk_label;
  std::string menu_text;
  std::string subdirectory;
  std::string program;
  uint8_t batch_launch = 0;  // 90: 0 chain, else command file
  uint8_t menu_flag = 0;     // 91: 0 no main-menu entry
  uint8_t unused3 = 0;       // 92
  uint8_t validity = 0;      // 93: 1 for a record that counts
  uint8_t unused4 = 0;       // 94

  bool valid() const { return validity == 1; }
  friend bool operator==(const ModuleRecord&, const ModuleRecord&) = default;
};

// From the unscrambled bytes; bytes missing from a short record read as 0, bytes past 94
// are ignored.
ModuleRecord parse_module_record(std::span<const uint8_t> bytes);
ModuleRecord parse_module_record(std::string_view bytes);
std::array<uint8_t, kModuleRecordSize> build_module_record(const ModuleRecord& record);

// The scrambled 94 bytes as they stand in a "*.ID" file, and back.
std::array<uint8_t, kModuleRecordSize> scramble_module_record(const ModuleRecord& record);
ModuleRecord unscramble_module_record(std::span<const uint8_t> file_bytes);

// The module table entry: the 94 bytes followed by two NULs.
std::string module_entry(const ModuleRecord& record);
ModuleRecord parse_module_entry(std::string_view entry);
// The module number of a table entry (positions 4-5); 0 for an entry too short to hold one.
int16_t entry_module_number(std::string_view entry);

// Entry 0: 96 NULs with "Start Diskette", "Return to the Main Menu" and "START" in the disk
// label, menu text and program fields.
std::string start_diskette_entry();

// A field without the blanks and NULs at its ends.
std::string trim_field(std::string_view field);

// A name DOS can look up as a program or a directory: 1 to 8 characters of the DOS file-name
// set, so no blank, no '.' and no extension.
bool dos_name(std::string_view name);
// Whether the launcher starts the module: its program field, trimmed, is a DOS name and its
// subdirectory field is empty or one. Anything else ("HOST id", "LED GER", "A|B") is a module
// that cannot be found, from a fixed disk or from diskettes, so that no description file puts
// more than a name into EXEC.BAT or a path; idtool warns about such a record by this rule.
bool launchable_names(const ModuleRecord& record);

}  // namespace common
