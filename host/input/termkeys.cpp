#include "termkeys.h"

#include <charconv>
#include <utility>

#include "machine/cp437.h"

namespace host {
namespace {

void key(std::vector<TermEvent>& out, KeyPair p) { out.push_back({TermEvent::Kind::key, p}); }

void named(std::vector<TermEvent>& out, std::string_view name, Modifier mod) {
  KeyPair p;
  if (named_key(name, mod, p) || named_key(name, Modifier::none, p)) key(out, p);
}

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4). Ctrl wins over Alt over Shift:
// the PC keyboard has one pair per key and modifier.
Modifier modifier(int param) {
  const int bits = param > 1 ? param - 1 : 0;
  if (bits & 4) return Modifier::ctrl;
  if (bits & 2) return Modifier::alt;
  if (bits & 1) return Modifier::shift;
  return Modifier::none;
}

std::vector<int> params_of(std::string_view p) {
  std::vector<int> out;
  size_t i = 0;
  while (i <= p.size()) {
    const size_t semi = std::min(p.find(';', i), p.size());
    int v = 0;
    std::from_chars(p.data() + i, p.data() + semi, v);
    out.push_back(v);
    i = semi + 1;
  }
  return out;
}

// Parameters that are all decimal numbers of at most four digits; false for anything else.
bool strict_params(std::string_view p, std::vector<int>& out) {
  out.clear();
  size_t i = 0;
  for (;;) {
    const size_t semi = std::min(p.find(';', i), p.size());
    if (semi == i || semi - i > 4) return false;
    int v = 0;
    const auto [end, ec] = std::from_chars(p.data() + i, p.data() + semi, v);
    if (ec != std::errc() || end != p.data() + semi) return false;
    out.push_back(v);
    if (semi == p.size()) return true;
    i = semi + 1;
  }
}

// SGR mouse report: "<" button ; column ; row, final M (press, motion, wheel) or m (release).
// Button bits: 0-1 the button, 2-4 Shift, Alt, Ctrl (ignored), 5 motion, 6 wheel.
void sgr_mouse(std::string_view body, char fin, std::vector<TermEvent>& out) {
  std::vector<int> p;
  if ((fin != 'M' && fin != 'm') || !strict_params(body.substr(1), p) || p.size() != 3 ||
      p[1] < 1 || p[2] < 1)
    return;
  MouseEvent e;
  e.column = p[1] - 1;
  e.row = p[2] - 1;
  const int b = p[0];
  const int which = b & 3;
  if (b & 64) {
    if (fin != 'M' || which > 1) return;  // horizontal wheels have nothing to turn here
    e.action = MouseEvent::Action::wheel;
    e.wheel = which == 0 ? -1 : 1;
  } else if (b & 32) {
    e.action = MouseEvent::Action::move;
  } else {
    if (which == 3) return;
    e.action = fin == 'M' ? MouseEvent::Action::press : MouseEvent::Action::release;
    e.button = static_cast<uint8_t>(which);
  }
  TermEvent t;
  t.kind = TermEvent::Kind::mouse;
  t.mouse = e;
  out.push_back(t);
}

// DECRPM, the answer to a mode query: "?" mode ; state "$", final y.
void mode_report(std::string_view body, std::vector<TermEvent>& out) {
  std::vector<int> p;
  if (body.size() < 3 || body.back() != '$' || !strict_params(body.substr(1, body.size() - 2), p) ||
      p.size() != 2)
    return;
  TermEvent t;
  t.kind = TermEvent::Kind::mode_report;
  t.mode = p[0];
  t.mode_state = p[1];
  out.push_back(t);
}

bool is_alt_base(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '=';
}

}  // namespace

void TermDecoder::feed(std::string_view bytes, std::vector<TermEvent>& out) {
  pending_.append(bytes);
  std::string_view s = pending_;
  size_t used = 0;
  while (used < s.size()) {
    const size_t n = decode_one(s.substr(used), false, out);
    if (n == 0) break;
    used += n;
  }
  pending_.erase(0, used);
}

void TermDecoder::flush(std::vector<TermEvent>& out) {
  std::string_view s = pending_;
  size_t used = 0;
  while (used < s.size()) used += decode_one(s.substr(used), true, out);
  pending_.clear();
  if (in_paste_) end_paste(out);
}

void TermDecoder::pasted(KeyPair k) {
  if (++paste_size_ <= paste_limit_) paste_.push_back(k);
}

void TermDecoder::end_paste(std::vector<TermEvent>& out) {
  TermEvent e;
  e.paste_size = paste_size_;
  if (paste_size_ > paste_limit_) {
    e.kind = TermEvent::Kind::paste_too_long;
  } else {
    e.kind = TermEvent::Kind::paste;
    e.paste = std::move(paste_);
  }
  if (paste_size_ > 0) out.push_back(std::move(e));
  in_paste_ = paste_after_cr_ = false;
  paste_ = {};
  paste_size_ = 0;
}

size_t TermDecoder::decode_pasted(std::string_view s, bool final, std::vector<TermEvent>& out) {
  const auto b = static_cast<uint8_t>(s[0]);
  if (b == 0x1B) {
    if (s.starts_with(kPasteEnd)) {
      end_paste(out);
      return kPasteEnd.size();
    }
    if (!final && kPasteEnd.starts_with(s)) return 0;  // its end, perhaps, cut short
    return 1;
  }
  // A control byte left out changes nothing around it: CR, BEL, LF is still one Enter.
  if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b == 0x7F) return 1;
  const size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (s.size() < need && !final) return 0;
  const bool after_cr = std::exchange(paste_after_cr_, false);
  KeyPair k;
  if (b == '\r' || (b == '\n' && !after_cr)) {
    pasted({13, 0x1C});
    paste_after_cr_ = b == '\r';
    return 1;
  }
  if (b == '\n') return 1;  // the LF of a CR LF
  if (b < 0x80) {
    if (text_key(b, k)) pasted(k);
    return 1;
  }
  if (s.size() < need) return s.size();  // cut short by the end
  size_t i = 0;
  char32_t u = 0;
  if (machine::utf8_next(s, i, u) && text_key(u, k)) pasted(k);
  return i;
}

size_t TermDecoder::decode_one(std::string_view s, bool final, std::vector<TermEvent>& out) {
  if (in_paste_) return decode_pasted(s, final, out);
  const auto b = static_cast<uint8_t>(s[0]);
  if (b == 0x1B) return decode_escape(s, final, out);
  switch (b) {
    case 0x00: key(out, {0, 0x03}); return 1;  // Ctrl-Space or Ctrl-2
    case 0x08:
    case 0x7F: key(out, {8, 0x0E}); return 1;  // Backspace either way
    case 0x09: key(out, {9, 0x0F}); return 1;
    case 0x0A: key(out, {10, 0x24}); return 1;  // Ctrl-J
    case 0x0D: key(out, {13, 0x1C}); return 1;
    case 0x1C: key(out, {0x1C, 0x2B}); return 1;
    case 0x1D: key(out, {0x1D, 0x1B}); return 1;
    case 0x1E: key(out, {0x1E, 0x07}); return 1;
    case 0x1F: key(out, {0x1F, 0x0C}); return 1;
    default: break;
  }
  if (b < 0x20) {
    named(out, std::string(1, static_cast<char>('a' + b - 1)), Modifier::ctrl);
    return 1;
  }
  if (b < 0x80) {
    KeyPair p;
    if (ascii_key(b, p)) key(out, p);
    return 1;
  }
  // UTF-8: a character of code page 437 is typed as an Alt+keypad code would type it.
  size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (s.size() < need) return final ? s.size() : 0;
  size_t i = 0;
  char32_t u = 0;
  uint8_t code = 0;
  if (machine::utf8_next(s, i, u) && machine::cp437_from_unicode(u, code)) key(out, {code, 0});
  return i;
}

size_t TermDecoder::decode_escape(std::string_view s, bool final, std::vector<TermEvent>& out) {
  if (s.size() == 1) {
    if (!final) return 0;
    key(out, {27, 0x01});
    return 1;
  }
  const char c1 = s[1];
  if (c1 == '[' || c1 == 'O') {
    // CSI or SS3: parameter bytes, then one final byte.
    size_t i = 2;
    if (c1 == '[' && i < s.size() && s[i] == '[') {  // Linux console F1-F5: ESC [ [ A..E
      if (i + 1 >= s.size()) {
        if (!final) return 0;
        key(out, {27, 0x01});
        return 1;
      }
      const char f = s[i + 1];
      if (f >= 'A' && f <= 'E') named(out, "F" + std::to_string(f - 'A' + 1), Modifier::none);
      return i + 2;
    }
    while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x20 && static_cast<uint8_t>(s[i]) <= 0x3F)
      ++i;
    if (i >= s.size()) {
      if (!final) return 0;
      if (c1 == '[' && i > 2 && s[2] == '<') return i;  // a mouse report cut short
      key(out, {27, 0x01});  // ESC [ cut short: Esc, and the rest as typed
      return 1;
    }
    const char fin = s[i];
    const std::string_view body = s.substr(2, i - 2);
    const size_t len = i + 1;
    if (c1 == '[' && !body.empty() && body[0] == '<') {
      // Broken off by a control byte (another sequence's ESC): that byte starts afresh.
      if (static_cast<uint8_t>(fin) < 0x20) return i;
      sgr_mouse(body, fin, out);
      return len;
    }
    if (c1 == '[' && !body.empty() && body[0] == '?' && fin == 'y') {
      mode_report(body, out);
      return len;
    }
    if (!body.empty() && (body[0] == '?' || body[0] == '<' || body[0] == '>'))
      return len;  // other terminal reports, not keys
    const std::vector<int> p = params_of(body);
    if (c1 == '[' && fin == '~' && body == "200") {
      in_paste_ = true;
      return len;
    }
    const Modifier mod = modifier(p.size() > 1 ? p[1] : (c1 == 'O' ? p[0] : 1));
    switch (fin) {
      case 'A': named(out, "up", mod); return len;
      case 'B': named(out, "down", mod); return len;
      case 'C': named(out, "right", mod); return len;
      case 'D': named(out, "left", mod); return len;
      case 'H': named(out, "home", mod); return len;
      case 'F': named(out, "end", mod); return len;
      case 'E': return len;  // keypad 5
      case 'Z': key(out, {0, 0x0F}); return len;
      case 'M': key(out, {13, 0x1C}); return len;  // keypad Enter
      case 'P': named(out, "f1", mod); return len;
      case 'Q': named(out, "f2", mod); return len;
      case 'R': named(out, "f3", mod); return len;
      case 'S': named(out, "f4", mod); return len;
      case '~': break;
      default: return len;
    }
    const int n = p.empty() ? 0 : p[0];
    switch (n) {
      case 1:
      case 7: named(out, "home", mod); break;
      case 2: named(out, "ins", mod); break;
      case 3: named(out, "del", mod); break;
      case 4:
      case 8: named(out, "end", mod); break;
      case 5: named(out, "pgup", mod); break;
      case 6: named(out, "pgdn", mod); break;
      case 11:
      case 12:
      case 13:
      case 14:
      case 15: named(out, "f" + std::to_string(n - 10), mod); break;
      case 17:
      case 18:
      case 19:
      case 20:
      case 21: named(out, "f" + std::to_string(n - 11), mod); break;
      case 23: named(out, "f11", mod); break;
      case 24:
        if (mod == Modifier::none) out.push_back({TermEvent::Kind::host_key, {}});
        else named(out, "f12", mod);
        break;
      default: break;
    }
    return len;
  }
  // ESC and a character: Alt with that key, as terminals send Meta.
  if (is_alt_base(c1)) {
    named(out, std::string(1, static_cast<char>(c1 >= 'A' && c1 <= 'Z' ? c1 - 'A' + 'a' : c1)),
          Modifier::alt);
    return 2;
  }
  if (c1 == 0x7F || c1 == 0x08) {
    key(out, {0, 0x0E});
    return 2;
  }
  if (c1 == '\r') {
    key(out, {0, 0x1C});
    return 2;
  }
  if (c1 == '\t') {
    key(out, {0, 0xA5});
    return 2;
  }
  key(out, {27, 0x01});
  return 1;
}

}  // namespace host
