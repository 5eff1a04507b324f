// Terminal input bytes to PC key pairs: a pure parser, fed whatever read() returned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

namespace host {

// What the pointing device did, as a terminal reports it (SGR mouse mode 1006).
struct MouseEvent {
  enum class Action : uint8_t { press, release, move, wheel };
  Action action = Action::press;
  uint8_t button = 0;       // press and release: 0 left, 1 middle, 2 right
  int row = 0, column = 0;  // the terminal cell, from 0
  int wheel = 0;            // wheel: steps, positive toward the user
  bool operator==(const MouseEvent&) const = default;
};

struct TermEvent {
  // mode_report: the terminal's answer to a mode query (DECRQM): mode, and its state
  // (0 not recognised, 1 set, 2 reset, 3 permanently set, 4 permanently reset).
  enum class Kind : uint8_t { key, host_key, mouse, mode_report };
  Kind kind = Kind::key;
  KeyPair key;
  MouseEvent mouse{};
  int mode = 0, mode_state = 0;
  bool operator==(const TermEvent&) const = default;
};

// The host key: F12 alone opens the host menu. The suite's programs use F1-F10 only, and
// a terminal sends F12 as a sequence no PC key shares.
inline constexpr std::string_view kHostKeyName = "F12";

class TermDecoder {
 public:
  // Decodes as much as is complete; an escape sequence or UTF-8 character cut short by the
  // end of the bytes is kept for the next call. Mouse reports that are malformed are
  // dropped whole, and so is one cut short when flushed: no key ever starts like one.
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
