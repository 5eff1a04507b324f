/*
 * Joins the installer's arguments into one DOS-style tail, reads that tail in a single
 * left-to-right scan into Options and an Outcome, and formats the status text, printing nothing
 * itself.
 */
#include "cmdline.h"

namespace scrbuf {

Outcome parse_command_line(std::string_view tail, Options& options) {
  size_t i = 0;
  // Past the end reads as a carriage return, so the scans below need no length check.
  auto at = [&](size_t k) -> char { return k < tail.size() ? tail[k] : '\r'; };
  auto skip_spaces = [&] {
    while (at(i) == ' ') ++i;
  };
  for (;;) {
    skip_spaces();
    const char c = at(i);
    if (c == '\r') {
      if (!options.b_given) options.buffer_kb = 32;
      // Checked only once the whole tail has parsed, so a later syntax error wins: "B99 X" is
      // invalid, not out of range.
      return options.buffer_kb == 0 || options.buffer_kb > 64 ? Outcome::out_of_range
                                                              : Outcome::install;
    }
    if (c == 'B' || c == 'b') {
      if (options.b_given) return Outcome::invalid;
      ++i;
      if (at(i) < '0' || at(i) > '9') return Outcome::invalid;
      // Read as one number whatever its length; stop counting once it is out of range,
      // so a value like 65600 cannot wrap back into range.
      uint32_t value = 0;
      while (at(i) >= '0' && at(i) <= '9') {
        if (value <= 0xFFFF) value = value * 10 + static_cast<uint32_t>(at(i) - '0');
        ++i;
      }
      // The clamp keeps an oversized number above 64: 65600 is stored as 65535 and ends as out of
      // range.
      options.buffer_kb = value > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(value);
      options.b_given = true;
    } else if (c == 'O' || c == 'o') {
      if (options.o_given) return Outcome::invalid;
      options.o_given = true;
      ++i;
    } else if (c == 'H' || c == 'h') {
      // Help may follow O but not B, and only spaces may come after it: "H O" is invalid.
      if (options.b_given) return Outcome::invalid;
      ++i;
      skip_spaces();
      return at(i) == '\r' ? Outcome::help : Outcome::invalid;
    } else {
      return Outcome::invalid;
    }
  }
}

std::string command_tail(const std::vector<std::string>& args) {
  std::string tail;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k) tail += ' ';
    tail += args[k];
  }
  return tail;
}

std::string status_report(uint16_t code_kb, uint16_t video_kb, uint16_t buffer_kb) {
  return "\r\nSTATUS:\r\n" + std::to_string(code_kb) + "k bytes code\r\n" +
         std::to_string(video_kb) + "k bytes video buffer\r\n" + std::to_string(buffer_kb) +
         "k bytes screen buffer\r\n";
}

}  // namespace scrbuf
