/*
 * Turns a captured screen into a View, encodes the difference between two Views as binary records,
 * and decodes the messages a page sends back. Each outgoing record starts with its Record byte,
 * and 16-bit numbers go low byte first. encode_update keeps no state of its own, so its caller
 * must hold the View the page had last. decode_input checks only the framing of a text; TextPieces
 * gathers the pieces and has text_keys turn the whole into keys.
 */
#include "wire.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "machine/cp437.h"

namespace web {

namespace {

constexpr int kTextRows = 25;
constexpr size_t kJoin = 4;  // unchanged cells between two runs below which one run is sent

// Keeps only the low 16 bits: 640 (0x0280) goes out as the bytes 80 02.
void put16(std::string& out, size_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put_geometry(std::string& out, const View& v) {
  out += static_cast<char>(Record::geometry);
  put16(out, static_cast<size_t>(v.width));
  put16(out, static_cast<size_t>(v.height));
  out += static_cast<char>(v.columns);
  out += static_cast<char>(v.mode);
}

void put_cursor(std::string& out, const View& v) {
  out += static_cast<char>(Record::cursor);
  out += static_cast<char>(v.cursor_shown ? 1 : 0);
  out += static_cast<char>(v.cursor_row);
  out += static_cast<char>(v.cursor_col);
}

}  // namespace

// The view is built in a local and moved into out at the end, so a false return leaves out as it
// was.
bool view_of(const shot::Screen& s, View& out, std::string& error) {
  View v;
  v.mode = s.mode;
  if (shot::text_mode(s.mode)) {
    // Any width but 40 counts as 80, so a text view holds exactly 2000 or 4000 bytes of cells.
    v.columns = s.columns == 40 ? 40 : 80;
    if (s.text.size() < static_cast<size_t>(v.columns * kTextRows * 2)) {
      error = "the text screen is incomplete";
      return false;
    }
    v.cells.assign(s.text.begin(), s.text.begin() + v.columns * kTextRows * 2);
    // Seven bytes for each attribute: attribute 2 fills bytes 14 to 20, with the foreground at 14,
    // the background at 17 and the flag at 20.
    for (size_t a = 0; a < 256; ++a) {
      const shot::CellLook lk = shot::cell_look(s, static_cast<uint8_t>(a));
      for (size_t i = 0; i < 3; ++i) {
        v.looks[a * 7 + i] = lk.fg[i];
        v.looks[a * 7 + 3 + i] = lk.bg[i];
      }
      v.looks[a * 7 + 6] = lk.underline ? 1 : 0;
    }
    v.cursor_shown = s.cursor_shown;
    v.cursor_row = s.cursor_row;
    v.cursor_col = s.cursor_col;
  } else {
    shot::Image img;
    if (!shot::render(s, img, error)) return false;
    // Zero columns marks graphics for encode_update; the default of 80 would send it down the text
    // path.
    v.columns = 0;
    v.width = img.width;
    v.height = img.height;
    v.rgb = std::move(img.rgb);
  }
  out = std::move(v);
  return true;
}

std::string encode_update(const View* before, const View& now) {
  std::string out;
  // The null test comes first, so the terms after it and the lambdas below may dereference before.
  // After a change of size, columns or mode everything counts as changed, since old and new no
  // longer match by position.
  const bool fresh = before == nullptr || before->width != now.width ||
                     before->height != now.height || before->columns != now.columns ||
                     before->mode != now.mode;
  if (fresh) put_geometry(out, now);
  if (now.columns != 0) {
    if (fresh || before->looks != now.looks) {
      out += static_cast<char>(Record::looks);
      out.append(reinterpret_cast<const char*>(now.looks.data()), now.looks.size());
    }
    const size_t n = now.cells.size() / 2;
    auto changed = [&](size_t i) {
      return fresh || before->cells[i * 2] != now.cells[i * 2] ||
             before->cells[i * 2 + 1] != now.cells[i * 2 + 1];
    };
    for (size_t i = 0; i < n;) {
      if (!changed(i)) {
        ++i;
        continue;
      }
      size_t end = i + 1;  // one past the last changed cell of the run
      // end moves while the loop runs, so the window starts again after each changed cell. With
      // cells 10 and 14 changed, j reaches 14 and one run covers both; with 10 and 15, four
      // unchanged cells lie between and two runs are sent. A run of its own costs five more bytes
      // of header.
      for (size_t j = end; j < n && j < end + kJoin; ++j)
        if (changed(j)) end = j + 1;
      bool same_text = !fresh;
      for (size_t j = i; same_text && j < end; ++j)
        same_text = before->cells[j * 2] == now.cells[j * 2];
      out += static_cast<char>(same_text ? Record::attributes : Record::cells);
      put16(out, i);
      put16(out, end - i);
      for (size_t j = i; j < end; ++j) {
        if (!same_text) out += static_cast<char>(now.cells[j * 2]);
        out += static_cast<char>(now.cells[j * 2 + 1]);
      }
      i = end;
    }
    if (fresh || before->cursor_shown != now.cursor_shown || before->cursor_row != now.cursor_row ||
        before->cursor_col != now.cursor_col)
      put_cursor(out, now);
    return out;
  }
  const size_t stride = static_cast<size_t>(now.width) * 3;
  auto changed = [&](size_t y) {
    return fresh ||
           std::string_view(reinterpret_cast<const char*>(before->rgb.data() + y * stride),
                            stride) !=
               std::string_view(reinterpret_cast<const char*>(now.rgb.data() + y * stride), stride);
  };
  const auto rows = static_cast<size_t>(now.height);
  // Only adjacent changed rows share a record: changes in rows 3, 4 and 6 give one record of two
  // rows from 3 and another of one row from 6.
  for (size_t y = 0; y < rows;) {
    if (!changed(y)) {
      ++y;
      continue;
    }
    size_t end = y + 1;
    while (end < rows && changed(end)) ++end;
    out += static_cast<char>(Record::rows);
    put16(out, y);
    put16(out, end - y);
    out.append(reinterpret_cast<const char*>(now.rgb.data() + y * stride), (end - y) * stride);
    y = end;
  }
  return out;
}

std::string encode_status(bool holds_keyboard, bool may_type, int pages) {
  std::string out;
  out += static_cast<char>(Record::status);
  out += static_cast<char>((holds_keyboard ? 1 : 0) | (may_type ? 2 : 0));
  // Held to 0..65535 because put16 would wrap: 65536 pages would read as 0.
  put16(out, static_cast<size_t>(pages < 0 ? 0 : pages > 65535 ? 65535 : pages));
  return out;
}

std::string encode_bell() { return std::string(1, static_cast<char>(Record::bell)); }

std::string encode_printouts(std::span<const Printout> printouts) {
  constexpr std::size_t kMost = 16;
  if (printouts.size() > kMost) printouts = printouts.last(kMost);
  std::string out;
  out += static_cast<char>(Record::printouts);
  out += static_cast<char>(printouts.size());
  for (const Printout& p : printouts) {
    put16(out, static_cast<size_t>(std::clamp(p.id, 0, 65535)));
    const std::string_view label = std::string_view(p.label).substr(0, 255);
    out += static_cast<char>(label.size());
    out += label;
  }
  return out;
}

// Lengths are checked before the bytes they cover are read, and out is written only once the whole
// message has passed, so a refused message leaves it alone.
bool decode_input(std::string_view msg, Input& out) {
  if (msg.empty()) return false;
  Input in;
  switch (static_cast<uint8_t>(msg[0])) {
    case 1: {
      if (msg.size() < 3 || static_cast<uint8_t>(msg[1]) > 3) return false;
      const auto mod = static_cast<host::Modifier>(msg[1]);
      const std::string_view name = msg.substr(2);
      in.kind = Input::Kind::key;
      if (static_cast<uint8_t>(name[0]) >= 0x80) {
        // A character beyond ASCII arrives as the BIOS stores an Alt+keypad code: its code-page
        // byte, scan 0, as the key notation types it.
        size_t at = 0;
        char32_t u = 0;
        // utf8_next moves at past the first character; if at is then short of the end, a second
        // one follows and the message is refused.
        if (mod != host::Modifier::none || !machine::utf8_next(name, at, u) || at != name.size() ||
            !machine::cp437_from_unicode(u, in.key.ascii))
          return false;
        in.key.scan = 0;
        break;
      }
      if (!host::named_key(name, mod, in.key)) return false;
      break;
    }
    case 2:
      if (msg.size() != 1) return false;
      in.kind = Input::Kind::take;
      break;
    case 3:
      if (msg.size() != 1) return false;
      in.kind = Input::Kind::power_off;
      break;
    case 4:
      if (msg.size() != 2 || (static_cast<uint8_t>(msg[1]) & ~0x70u) != 0) return false;
      in.kind = Input::Kind::locks;
      in.lock_bits = static_cast<uint8_t>(msg[1]);
      break;
    case 5: {
      // action, button, row, column, wheel steps (signed)
      if (msg.size() != 6) return false;
      const auto action = static_cast<uint8_t>(msg[1]), button = static_cast<uint8_t>(msg[2]),
                 row = static_cast<uint8_t>(msg[3]), column = static_cast<uint8_t>(msg[4]);
      const auto wheel = static_cast<int8_t>(msg[5]);
      const auto a = static_cast<host::MouseEvent::Action>(action);
      // The wheel action must carry a count other than zero, and every other action zero. The
      // count is signed: a last byte of 0xFF is -1.
      if (action > 3 || button > 2 || row >= 25 || column >= 80 ||
          (a == host::MouseEvent::Action::wheel) != (wheel != 0))
        return false;
      in.kind = Input::Kind::mouse;
      in.mouse = {a, button, row, column, wheel};
      break;
    }
    case 6:
      // flags (bit 0: the text goes on in the next message), then a piece of UTF-8
      if (msg.size() < 2 || (static_cast<uint8_t>(msg[1]) & ~0x01u) != 0) return false;
      in.kind = Input::Kind::text;
      in.more = (msg[1] & 1) != 0;
      in.text = msg.substr(2);
      break;
    default: return false;
  }
  out = std::move(in);
  return true;
}

bool text_keys(std::string_view utf8, std::vector<host::KeyPair>& out) {
  std::vector<host::KeyPair> keys;
  keys.reserve(utf8.size());
  bool after_cr = false;
  for (size_t i = 0; i < utf8.size();) {
    char32_t u = 0;
    if (!machine::utf8_next(utf8, i, u)) return false;
    // A control character left out changes nothing around it: CR, BEL, LF is one Enter, as in
    // the terminal's paste.
    if ((u < 0x20 && u != '\r' && u != '\n' && u != '\t') || u == 0x7F) continue;
    // The exchange runs only for an LF. CR LF LF gives two Enters: the CR types one, the first LF
    // is swallowed and clears the mark, and the second LF types another.
    const bool lf_of_cr_lf = u == '\n' && std::exchange(after_cr, false);
    after_cr = u == '\r';
    host::KeyPair k;
    if (u == '\r' || u == '\n') {
      if (!lf_of_cr_lf) keys.push_back({13, 0x1C});
    } else if (host::text_key(u, k)) {
      keys.push_back(k);
    }
  }
  out = std::move(keys);
  return true;
}

// keys is left alone until the piece whose more is false; that piece also resets the object for
// the next text, whatever the outcome.
bool TextPieces::add(std::string_view piece, bool more, std::vector<host::KeyPair>& keys) {
  if (!too_long_) {
    if (text_.size() + piece.size() > kMaxTextBytes) {
      // Later pieces of this text are ignored up to its last, so that its tail is not taken for a
      // new text. The swap gives the memory back, which clear() need not do.
      too_long_ = true;
      std::string().swap(text_);
    } else {
      text_ += piece;
    }
  }
  if (more) return false;
  const bool whole = !too_long_ && text_keys(text_, keys);
  std::string().swap(text_);  // a paste's memory goes back once it is typed
  too_long_ = false;
  return whole;
}

}  // namespace web
