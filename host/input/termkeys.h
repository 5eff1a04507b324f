// Terminal input bytes to PC key pairs: a pure parser, fed whatever read() returned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keyqueue.h"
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
  // paste: a bracketed paste, whole, as the keys that type it; paste_too_long: one with more
  // keys than may wait, of which nothing is kept (paste_size says how many it had).
  enum class Kind : uint8_t { key, host_key, mouse, mode_report, paste, paste_too_long };
  Kind kind = Kind::key;
  KeyPair key;
  MouseEvent mouse{};
  int mode = 0, mode_state = 0;
  std::vector<KeyPair> paste{};
  size_t paste_size = 0;
  bool operator==(const TermEvent&) const = default;
};

// The host key: F12 alone opens the host menu. The suite's programs use F1-F10 only, and
// a terminal sends F12 as a sequence no PC key shares.
inline constexpr std::string_view kHostKeyName = "F12";

// Bracketed paste (mode 2004): the terminal brackets pasted text with these.
inline constexpr std::string_view kPasteStart = "\x1b[200~";
inline constexpr std::string_view kPasteEnd = "\x1b[201~";

class TermDecoder {
 public:
  // paste_limit: the most keys a paste may have (more is paste_too_long).
  explicit TermDecoder(size_t paste_limit = kTypeAheadKeys) : paste_limit_(paste_limit) {}

  // Decodes as much as is complete; an escape sequence or UTF-8 character cut short by the
  // end of the bytes is kept for the next call. Mouse reports that are malformed are
  // dropped whole, and so is one cut short when flushed: no key ever starts like one.
  // Between kPasteStart and kPasteEnd bytes are text, never keys of their own: characters
  // type themselves, a line end (CR, LF or CR LF) is Enter, a tab Tab, and other control
  // bytes (ESC among them, so no pasted sequence is an F-key or the host key) are left out,
  // as xterm leaves them out of a paste. The paste is one event once its end has come.
  void feed(std::string_view bytes, std::vector<TermEvent>& out);
  // Something is held back: a lone ESC may be the Esc key or the start of a sequence, or a
  // paste has not ended yet.
  bool pending() const { return !pending_.empty() || in_paste_; }
  // How long to wait for more bytes before flush(), in ms; -1 when nothing is held back.
  // A paste may come in pieces over a slow line, so it gets longer than a lone ESC.
  int pending_ms() const { return in_paste_ ? 1000 : pending_.empty() ? -1 : 25; }
  // No more bytes came in time: what is held back is typed as it stands (ESC is Esc), and a
  // paste whose end never came ends here.
  void flush(std::vector<TermEvent>& out);

 private:
  // Decodes one item at the front of s; 0 when s holds only the start of one.
  size_t decode_one(std::string_view s, bool final, std::vector<TermEvent>& out);
  size_t decode_escape(std::string_view s, bool final, std::vector<TermEvent>& out);
  size_t decode_pasted(std::string_view s, bool final, std::vector<TermEvent>& out);
  void pasted(KeyPair k);
  void end_paste(std::vector<TermEvent>& out);
  std::string pending_;
  size_t paste_limit_;
  bool in_paste_ = false;
  bool paste_after_cr_ = false;  // the CR of a CR LF was Enter already
  std::vector<KeyPair> paste_;
  size_t paste_size_ = 0;
};

}  // namespace host
