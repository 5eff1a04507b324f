// Terminal input bytes to PC key pairs: a pure parser, fed whatever read() returned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

namespace host {

struct TermEvent {
  enum class Kind : uint8_t { key, power_off };
  Kind kind = Kind::key;
  KeyPair key;
  bool operator==(const TermEvent&) const = default;
};

// The host key: F12 alone powers the machine off. The suite's programs use F1-F10 only, and
// a terminal sends F12 as a sequence no PC key shares.
inline constexpr std::string_view kHostKeyName = "F12";

class TermDecoder {
 public:
  // Decodes as much as is complete; an escape sequence or UTF-8 character cut short by the
  // end of the bytes is kept for the next call.
  void feed(std::string_view bytes, std::vector<TermEvent>& out);
  // Something is held back: a lone ESC may be the Esc key or the start of a sequence.
  bool pending() const { return !pending_.empty(); }
  // No more bytes came in time: what is held back is typed as it stands (ESC is Esc).
  void flush(std::vector<TermEvent>& out);

 private:
  // Decodes one item at the front of s; 0 when s holds only the start of one.
  size_t decode_one(std::string_view s, bool final, std::vector<TermEvent>& out);
  size_t decode_escape(std::string_view s, bool final, std::vector<TermEvent>& out);
  std::string pending_;
};

}  // namespace host
