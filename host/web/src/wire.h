// What the page draws, and the binary frames that bring a page from one view to the next
// (the framing is described in docs/web.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keyqueue.h"
#include "keys.h"
#include "shot/shot.h"
#include "termkeys.h"
#include "web/web.h"

namespace web {

enum class Record : uint8_t {
  geometry = 1,
  looks = 2,
  cells = 3,
  cursor = 4,
  rows = 5,
  status = 6,
  bell = 7,
  attributes = 8,
  printouts = 9
};

struct View {
  uint8_t mode = 3;
  int width = 640, height = 400;  // the picture's pixels
  int columns = 80;               // text modes: 40 or 80; 0 in graphics modes
  // Text modes: for each attribute the foreground and background RGB and a flag byte
  // (bit 0 underline), as the screenshot draws it.
  std::array<uint8_t, 256 * 7> looks{};
  std::vector<uint8_t> cells;  // columns x 25 of character, attribute
  bool cursor_shown = false;
  int cursor_row = 0, cursor_col = 0;
  std::vector<uint8_t> rgb;  // graphics modes: width x height x 3
  bool operator==(const View&) const = default;
};

// The view of a screen; false with the reason when the mode cannot be drawn.
bool view_of(const shot::Screen& s, View& out, std::string& error);

// The frame that turns before into now (before null: a page that has nothing yet), "" when
// nothing changed. Runs of changed cells closer than a few cells are sent as one, as their
// attributes alone when no character of the run changed (a highlight bar that moves).
std::string encode_update(const View* before, const View& now);

// The status record for one page: whether it holds the keyboard, whether it may take it, and
// how many pages watch.
std::string encode_status(bool holds_keyboard, bool may_type, int pages);
std::string encode_bell();
// The printouts a page that may type can download, newest last: at most 16 are sent, each
// label cut to 255 bytes.
std::string encode_printouts(std::span<const Printout> printouts);

// What a page sends: one record a message, of at most this many bytes.
inline constexpr size_t kMaxInputMessage = 256;
// The most UTF-8 one text may have, over all its pieces: as many characters as the host holds
// keys typed ahead, of up to four bytes each.
inline constexpr size_t kMaxTextBytes = host::kTypeAheadKeys * 4;

struct Input {
  enum class Kind : uint8_t { key = 1, take = 2, power_off = 3, locks = 4, mouse = 5, text = 6 };
  Kind kind = Kind::key;
  host::KeyPair key;         // key
  uint8_t lock_bits = 0;     // locks: BIOS shift-flag bits 4-6 (Scroll, Num, Caps Lock)
  host::MouseEvent mouse{};  // mouse: a cell of the 80 x 25 screen
  std::string text;          // text: one piece of it, UTF-8 as sent (it may end inside a character)
  bool more = false;         // text: the next message goes on with it
};
// A key message names the key as the notation does ("Enter", "F7", "a") with a modifier, or
// is one character of code page 437 beyond ASCII ("é") without one; false for a message that
// is malformed or names no PC key. A text message is only framed here: its pieces are read
// whole by TextPieces.
bool decode_input(std::string_view msg, Input& out);

// The keys that type text as the terminal's paste does: each character as host::text_key types
// it, a line break (CR, LF or CR LF) Enter; other control characters (Esc, Backspace, Del)
// are left out and change nothing around them. False, with out untouched, for text that is
// not UTF-8.
bool text_keys(std::string_view utf8, std::vector<host::KeyPair>& out);

// The pieces of one text a page sends (a paste is longer than a message), gathered until its
// last: a text goes to the PC whole or not at all, since the head of a paste cut short can be
// a command that runs, and runs differently from the one pasted. One page's, on the server's
// thread; it holds kMaxTextBytes at most.
class TextPieces {
 public:
  // Adds a piece; true when it was the text's last and keys holds what types all of it.
  // A text past kMaxTextBytes, or not UTF-8, is dropped whole (false at its last piece).
  bool add(std::string_view piece, bool more, std::vector<host::KeyPair>& keys);

 private:
  std::string text_;
  bool too_long_ = false;
};

}  // namespace web
