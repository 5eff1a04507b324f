// What a crowd of simulated people on one site server measures and checks, without sockets or
// processes: the screen a page keeps from the frames of its live connection, the marks by
// which a person's typing is told from everyone else's, latency quantiles, and the memory a
// process takes beyond its machine's image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crowd {

// The screen as the page keeps it: each binary message of the live connection applied in
// turn, the records read as the page's script reads them.
class PageScreen {
 public:
  // False for a message that does not parse (a record cut short, one of an unknown kind);
  // the screen is then as far as the message could be read.
  bool apply(std::string_view message);

  bool text_mode() const { return columns_ != 0; }
  int mode() const { return mode_; }
  int columns() const { return columns_; }
  // A row's characters, code page 437 bytes as they are ("" in a graphics mode).
  std::string row(int r) const;
  // The first row holding text, and the column it starts at; false when none does.
  bool find(std::string_view text, int& row, int& column) const;
  bool shows(std::string_view text) const;
  // From the status record: whether this page holds the keyboard.
  bool holds_keyboard() const { return holds_; }
  uint64_t messages() const { return messages_; }

 private:
  int mode_ = -1, columns_ = 0, width_ = 0, height_ = 0;
  std::vector<uint8_t> cells_;  // character, attribute
  bool holds_ = false;
  uint64_t messages_ = 0;
};

// A person's mark: kMark and three digits, typed into everything the person types, so that
// a screen showing another's mark is a frame that went to the wrong person.
inline constexpr std::string_view kMark = "zq";
std::string mark_of(int person);  // "zq007"
// The marks on screen text that are not own (each once, in the order met).
std::vector<std::string> foreign_marks(std::string_view text, std::string_view own);

// Nearest-rank quantile (q in 0..1) of samples; 0 for none.
double quantile(std::vector<double> samples, double q);

// The proportional set size (Pss) of a process's mappings, from its /proc/PID/smaps, leaving
// out the files under skip (a machine's folder: its memory image), in bytes.
uint64_t pss_beyond(std::string_view smaps, std::string_view skip);

}  // namespace crowd
