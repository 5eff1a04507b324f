/*
 * Converts between a key's written form, the ASCII and scan pair the BIOS stores, and the steps of
 * a script. parse_keys walks a script and passes each braced body to parse_braced, which tries the
 * step words first and then parse_key_name, which splits off a modifier and ends in named_key. The
 * way back, key_name, searches by calling named_key on candidate names, so both directions rest on
 * the same tables. All tables are constant and nothing is kept between calls; results leave
 * through reference parameters, which count only when the function returns true.
 */
#include "keys.h"

#include <array>
#include <cctype>
#include <charconv>

#include "machine/cp437.h"
#include "screen.h"

namespace host {
namespace {

struct Named {
  std::string_view name;
  // named_key indexes this with the numeric value of Modifier, so the order here and the order of
  // the enumerators must change together.
  std::array<KeyPair, 4> pairs;  // none, shift, ctrl, alt
};

// A zero ASCII byte says the key types no character, and the scan code alone tells which key it
// was.
constexpr KeyPair ext(int scan) { return {0, static_cast<uint8_t>(scan)}; }
constexpr KeyPair k(int ascii, int scan) {
  return {static_cast<uint8_t>(ascii), static_cast<uint8_t>(scan)};
}

// Shift with a cursor key gives what the plain key gives: the grey keys of an enhanced
// keyboard report the same pair through int 16h function 0.
constexpr std::array<Named, 17> kNamed = {{
    {"enter", {k(13, 0x1C), k(13, 0x1C), k(10, 0x1C), ext(0x1C)}},
    {"esc", {k(27, 0x01), k(27, 0x01), k(27, 0x01), ext(0x01)}},
    {"tab", {k(9, 0x0F), ext(0x0F), ext(0x94), ext(0xA5)}},
    {"backspace", {k(8, 0x0E), k(8, 0x0E), k(0x7F, 0x0E), ext(0x0E)}},
    {"space", {k(32, 0x39), k(32, 0x39), k(32, 0x39), k(32, 0x39)}},
    {"home", {ext(71), ext(71), ext(119), ext(0x97)}},
    {"up", {ext(72), ext(72), ext(0x8D), ext(0x98)}},
    {"pgup", {ext(73), ext(73), ext(0x84), ext(0x99)}},
    {"left", {ext(75), ext(75), ext(115), ext(0x9B)}},
    {"right", {ext(77), ext(77), ext(116), ext(0x9D)}},
    {"end", {ext(79), ext(79), ext(117), ext(0x9F)}},
    {"down", {ext(80), ext(80), ext(0x91), ext(0xA0)}},
    {"pgdn", {ext(81), ext(81), ext(118), ext(0xA1)}},
    {"ins", {ext(82), ext(82), ext(0x92), ext(0xA2)}},
    {"del", {ext(83), ext(83), ext(0x93), ext(0xA3)}},
    {"f11", {ext(0x85), ext(0x87), ext(0x89), ext(0x8B)}},
    {"f12", {ext(0x86), ext(0x88), ext(0x8A), ext(0x8C)}},
}};

// Both sides are lower case because named_key lowers the name before comparing. No target is
// itself an alias, so one pass over the table settles a name.
struct Alias {
  std::string_view from, to;
};
constexpr std::array<Alias, 10> kAliases = {{
    {"return", "enter"},
    {"escape", "esc"},
    {"bs", "backspace"},
    {"pageup", "pgup"},
    {"pagedown", "pgdn"},
    {"insert", "ins"},
    {"delete", "del"},
    {"spacebar", "space"},
    {"pgdown", "pgdn"},
    {"bksp", "backspace"},
}};

// US layout: scan code of each printable ASCII character, and whether it needs Shift.
struct Printable {
  // 0 when no key types the character; callers test this before using the pair.
  uint8_t scan;
  char unshifted;  // the character of the same key without Shift
};

// Each row string lists neighbouring keys whose scan codes run on without a gap, so a scan code is
// the row's first code plus the index. The shifted string must match its row position for
// position: '@' is at index 1 of the digit row, which gives 0x02 + 1 = 0x03 and '2' as the
// unshifted character.
Printable printable(uint8_t c) {
  static constexpr std::string_view kRowDigits = "1234567890-=";
  static constexpr std::string_view kRowDigitsShift = "!@#$%^&*()_+";
  static constexpr std::string_view kRowQ = "qwertyuiop[]";
  static constexpr std::string_view kRowQShift = "QWERTYUIOP{}";
  static constexpr std::string_view kRowA = "asdfghjkl;'`";
  static constexpr std::string_view kRowAShift = "ASDFGHJKL:\"~";
  static constexpr std::string_view kRowZ = "zxcvbnm,./";
  static constexpr std::string_view kRowZShift = "ZXCVBNM<>?";
  const char ch = static_cast<char>(c);
  auto in = [&](std::string_view row, std::string_view shifted, uint8_t first, Printable& p) {
    if (auto i = row.find(ch); i != std::string_view::npos) {
      p = {static_cast<uint8_t>(first + i), row[i]};
      return true;
    }
    if (auto i = shifted.find(ch); i != std::string_view::npos) {
      // The character is taken from the unshifted row although the match was in the shifted one,
      // so named_key can treat '_' and '-' as the same key.
      p = {static_cast<uint8_t>(first + i), row[i]};
      return true;
    }
    return false;
  };
  Printable p{0, 0};
  if (in(kRowDigits, kRowDigitsShift, 0x02, p) || in(kRowQ, kRowQShift, 0x10, p) ||
      in(kRowA, kRowAShift, 0x1E, p) || in(kRowZ, kRowZShift, 0x2C, p))
    return p;
  // The backquote ends its row at 0x29 and this key is 0x2B, so it cannot simply be appended to
  // that row string.
  if (ch == '\\' || ch == '|') return {0x2B, '\\'};
  if (ch == ' ') return {0x39, ' '};
  return {0, 0};
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool ascii_key(uint8_t c, KeyPair& out) {
  switch (c) {
    case 8: out = k(8, 0x0E); return true;
    case 9: out = k(9, 0x0F); return true;
    case 13: out = k(13, 0x1C); return true;
    case 27: out = k(27, 0x01); return true;
    default: break;
  }
  if (c < 32 || c > 126) return false;
  const Printable p = printable(c);
  if (p.scan == 0) return false;
  out = {c, p.scan};
  return true;
}

bool text_key(char32_t u, KeyPair& out) {
  if (u == 0xA0) u = ' ';  // as copied from many a page
  // ascii_key would also accept backspace, CR and Esc, so only the tab and the printable range are
  // handed to it. The other codes below 0x80 are refused by the next test.
  if (u == '\t' || (u >= 0x20 && u < 0x7F)) return ascii_key(static_cast<uint8_t>(u), out);
  uint8_t c = 0;
  if (u < 0x80 || !machine::cp437_from_unicode(u, c) || c < 0x80) return false;
  out = {c, 0};
  return true;
}

// A single character is looked up in the keyboard layout and keeps its case. A longer name is
// lowered, replaced if it is an alias, tried as F1 to F10 by arithmetic, and last sought in
// kNamed. When nothing matches, out is left as it was.
bool named_key(std::string_view name_in, Modifier mod, KeyPair& out) {
  const auto mi = static_cast<size_t>(mod);
  if (name_in.size() == 1) {
    const auto c = static_cast<uint8_t>(name_in[0]);
    const Printable p = printable(c);
    // The blank has its own table entry, the same pair under each modifier. The recursion ends at
    // once, since "space" is longer than one character.
    if (c == ' ') return named_key("space", mod, out);
    if (p.scan == 0) return false;
    const bool letter = std::isalpha(c) != 0;
    const bool digit = std::isdigit(c) != 0;
    switch (mod) {
      case Modifier::none: return ascii_key(c, out);
      case Modifier::shift:
        if (letter) {
          out = {static_cast<uint8_t>(std::toupper(c)), p.scan};
          return true;
        }
        return ascii_key(c, out);
      case Modifier::ctrl:
        if (letter) {
          // Control codes number the letters from 1 in either case: Ctrl-C is 'c' - 'a' + 1 = 3,
          // with the scan code 0x2E of the C key.
          out = {static_cast<uint8_t>(std::tolower(c) - 'a' + 1), p.scan};
          return true;
        }
        // Choosing by the unshifted character makes both characters of a key work, so Ctrl-@ gives
        // what Ctrl-2 gives.
        switch (p.unshifted) {
          case '2': out = ext(0x03); return true;
          case '6': out = k(0x1E, 0x07); return true;
          case '-': out = k(0x1F, 0x0C); return true;
          case '[': out = k(0x1B, 0x1A); return true;
          case ']': out = k(0x1D, 0x1B); return true;
          case '\\': out = k(0x1C, 0x2B); return true;
          default: return false;
        }
      case Modifier::alt:
        if (letter) {
          out = ext(p.scan);
          return true;
        }
        if (digit) {
          // The codes follow the keyboard row, where 0 comes after 9: '1' gives 0x78, '9' gives
          // 0x80 and '0' gives 0x81. The minus and equals keys below continue with 0x82 and 0x83.
          out = ext(c == '0' ? 0x81 : 0x78 + (c - '1'));
          return true;
        }
        if (p.unshifted == '-') {
          out = ext(0x82);
          return true;
        }
        if (p.unshifted == '=') {
          out = ext(0x83);
          return true;
        }
        return false;
    }
    return false;
  }
  std::string name = lower(name_in);
  for (const Alias& a : kAliases)
    if (name == a.from) name = std::string(a.to);
  if (name.size() >= 2 && name[0] == 'f') {
    int n = 0;
    const char* first = name.data() + 1;
    const char* last = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(first, last, n);
    // The digits must reach the end of the name, so "f5x" is not taken for F5. F11 and F12 fail
    // the range test and are found in kNamed, because their codes do not continue these runs.
    if (ec == std::errc() && ptr == last && n >= 1 && n <= 10) {
      static constexpr std::array<int, 4> kBase = {59, 84, 94, 104};
      // Each modifier has its own run of ten codes, so Shift-F3 is 84 + 3 - 1 = 86.
      out = ext(kBase[mi] + n - 1);
      return true;
    }
  }
  for (const Named& n : kNamed) {
    if (n.name == name) {
      out = n.pairs[mi];
      return true;
    }
  }
  return false;
}

bool parse_key_name(std::string_view name, KeyPair& out) {
  Modifier mod = Modifier::none;
  if (name.size() > 2) {
    // The search starts at index 1 so that a leading '-' or '+' is never a separator, and it stops
    // at the first one found. "Ctrl--" therefore splits into Ctrl and the minus key. Only one
    // modifier is taken off: "Ctrl-Alt-X" leaves "Alt-X", which named_key does not know.
    const auto sep = name.find_first_of("-+", 1);
    if (sep != std::string_view::npos && sep + 1 < name.size()) {
      const std::string m = lower(name.substr(0, sep));
      if (m == "shift") mod = Modifier::shift;
      else if (m == "ctrl" || m == "control") mod = Modifier::ctrl;
      else if (m == "alt") mod = Modifier::alt;
      else return false;
      name = name.substr(sep + 1);
    }
  }
  return named_key(name, mod, out);
}

namespace {

// Reads decimal, or hexadecimal after 0x, and succeeds only if the whole text is used: blanks or
// trailing letters fail, as does a value too large for int. A minus sign is accepted, so callers
// check the range themselves. v may have been changed even when the result is false.
bool parse_number(std::string_view s, int& v) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    return ec == std::errc() && p == s.data() + s.size();
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The steps of a script that type no key of their own: each takes what follows its word
// (rest) and appends its item, or says what is wrong with the whole braced text (body).
using StepParser = bool (*)(std::string_view body, std::string_view rest,
                            std::vector<ScriptItem>& out, std::string& error);

bool parse_wait(std::string_view body, std::string_view rest, std::vector<ScriptItem>& out,
                std::string& error) {
  ScriptItem w{ScriptItem::Kind::wait, {}, {}};
  if (!rest.empty()) {
    int ms = -1;
    // The length test guarantees at least one character before "ms" and keeps the substr calls in
    // range. The unit is lower case and joined to the number: both "250 ms" and "250MS" are
    // refused.
    if (rest.size() < 3 || rest.substr(rest.size() - 2) != "ms" ||
        !parse_number(rest.substr(0, rest.size() - 2), ms) || ms < 0) {
      error = "{Wait} takes nothing or a time such as 250ms: {" + std::string(body) + "}";
      return false;
    }
    w.ms = static_cast<uint32_t>(ms);
  }
  out.push_back(w);
  return true;
}

bool parse_power_off(std::string_view body, std::string_view rest, std::vector<ScriptItem>& out,
                     std::string& error) {
  if (!rest.empty()) {
    error = "unknown key {" + std::string(body) + "}";
    return false;
  }
  out.push_back({ScriptItem::Kind::power_off, {}, {}});
  return true;
}

bool parse_dump(std::string_view /*body*/, std::string_view rest, std::vector<ScriptItem>& out,
                std::string& error) {
  if (rest.empty()) {
    error = "{Dump} needs a file name";
    return false;
  }
  // The name keeps its case and inner blanks, as parse_braced lowers only the first word. It
  // cannot contain '}', because parse_keys ends the body at the first one.
  out.push_back({ScriptItem::Kind::dump, {}, std::string(rest)});
  return true;
}

bool parse_shot(std::string_view /*body*/, std::string_view rest, std::vector<ScriptItem>& out,
                std::string& error) {
  if (!screenshot_name_ok(rest)) {
    error = "{Shot} needs a file name ending in .png or .html";
    return false;
  }
  out.push_back({ScriptItem::Kind::shot, {}, std::string(rest)});
  return true;
}

bool parse_click(std::string_view body, std::string_view rest, std::vector<ScriptItem>& out,
                 std::string& error) {
  const auto comma = rest.find(',');
  int r = 0, c = 0;
  // Each side is trimmed because parse_number refuses blanks, which lets "{Click 5, 10}" through.
  // A second comma stays in the column text and makes it fail.
  if (comma == std::string_view::npos || !parse_number(trim(rest.substr(0, comma)), r) ||
      !parse_number(trim(rest.substr(comma + 1)), c) || r < 1 || r > 25 || c < 1 || c > 80) {
    error = "{Click R,C} needs a row 1-25 and a column 1-80: {" + std::string(body) + "}";
    return false;
  }
  ScriptItem item{ScriptItem::Kind::click, {}, {}};
  item.row = r;
  item.column = c;
  out.push_back(item);
  return true;
}

bool parse_wheel(std::string_view body, std::string_view rest, std::vector<ScriptItem>& out,
                 std::string& error) {
  int n = 0;
  // The sign is required and is read apart from the number, since from_chars does not accept '+'.
  // A second sign, as in "+-5", yields a negative count and fails the range test.
  if (rest.size() < 2 || (rest[0] != '+' && rest[0] != '-') || !parse_number(rest.substr(1), n) ||
      n < 1 || n > 10000) {
    error = "{Wheel +N} or {Wheel -N} needs a count 1-10000: {" + std::string(body) + "}";
    return false;
  }
  ScriptItem item{ScriptItem::Kind::wheel, {}, {}};
  item.steps = rest[0] == '-' ? -n : n;
  out.push_back(item);
  return true;
}

bool parse_pair(std::string_view body, std::string_view rest, std::vector<ScriptItem>& out,
                std::string& error) {
  const auto sp = rest.find_first_of(" \t");
  int a = -1, s = -1;
  // The range is checked before k narrows both numbers to bytes, which would otherwise wrap
  // silently. Hexadecimal works too: {Key 0 0x3B} is ASCII 0 with scan 59, the pair of F1.
  if (sp == std::string_view::npos || !parse_number(rest.substr(0, sp), a) ||
      !parse_number(trim(rest.substr(sp)), s) || a < 0 || a > 255 || s < 0 || s > 255) {
    error = "{Key ASCII SCAN} needs two numbers 0-255: {" + std::string(body) + "}";
    return false;
  }
  out.push_back({ScriptItem::Kind::key, k(a, s), {}});
  return true;
}

struct Step {
  std::string_view word;  // as the documents write it; matched in any case
  StepParser parse;
};
// parse_braced searches this table before the key names, so a word added here would hide a key of
// the same name.
constexpr std::array<Step, 7> kSteps = {{
    {"Wait", parse_wait},
    {"PowerOff", parse_power_off},
    {"Dump", parse_dump},
    {"Shot", parse_shot},
    {"Click", parse_click},
    {"Wheel", parse_wheel},
    {"Key", parse_pair},
}};
// Built from kSteps at compile time, so the words notation_words reports cannot drift from those
// the parser accepts.
constexpr auto kStepWords = [] {
  std::array<std::string_view, kSteps.size()> words{};
  for (size_t i = 0; i < kSteps.size(); ++i) words[i] = kSteps[i].word;
  return words;
}();

bool parse_braced(std::string_view body, std::vector<ScriptItem>& out, std::string& error) {
  body = trim(body);
  const auto sp = body.find_first_of(" \t");
  // Without a blank sp is npos, and substr then takes the whole body as the head.
  const std::string_view head = body.substr(0, sp);
  const std::string_view rest = sp == std::string_view::npos ? "" : trim(body.substr(sp));
  const std::string h = lower(head);
  for (const Step& step : kSteps)
    if (h == lower(step.word)) return step.parse(body, rest, out, error);
  KeyPair p;
  if (!parse_key_name(head, p)) {
    error = "unknown key {" + std::string(body) + "}";
    return false;
  }
  int count = 1;
  // A count of 0 is valid and types nothing. The upper limit bounds how many items one short
  // braced text can append, as each repeat becomes an item of its own.
  if (!rest.empty() && (!parse_number(rest, count) || count < 0 || count > 10000)) {
    error = "bad count in {" + std::string(body) + "}";
    return false;
  }
  for (int i = 0; i < count; ++i) out.push_back({ScriptItem::Kind::key, p, {}});
  return true;
}

// The keys key_notation writes by name, in the order it tries them, and the modifiers it puts
// before a name.
constexpr std::array<std::string_view, 27> kKeyNames = {
    "Enter", "Esc", "Tab",  "Backspace", "Space", "Home", "Up",  "PgUp", "Left",
    "Right", "End", "Down", "PgDn",      "Ins",   "Del",  "F1",  "F2",   "F3",
    "F4",    "F5",  "F6",   "F7",        "F8",    "F9",   "F10", "F11",  "F12"};
// Indexed by the value of Modifier, with the empty string standing for none.
constexpr std::array<std::string_view, 4> kModifiers = {"", "Shift-", "Ctrl-", "Alt-"};

}  // namespace

// Tries each name with each modifier until named_key yields the same pair. The order decides
// between equals: Home and Shift-Home share a pair, and the plain one is found first. The name
// returned views constant text, so it stays valid after the call.
bool key_name(KeyPair k, std::string_view& name, Modifier& mod) {
  auto gives = [&](std::string_view n) {
    for (size_t m = 0; m < kModifiers.size(); ++m) {
      KeyPair p;
      if (named_key(n, static_cast<Modifier>(m), p) && p == k) {
        name = n;
        mod = static_cast<Modifier>(m);
        return true;
      }
    }
    return false;
  };
  for (std::string_view n : kKeyNames)
    if (gives(n)) return true;
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-=[]\\";
  for (size_t i = 0; i < kChars.size(); ++i)
    if (gives(kChars.substr(i, 1))) return true;
  return false;
}

std::string key_notation(KeyPair k) {
  KeyPair p;
  // A character stands for itself only if its scan code is the one ascii_key gives. The pair 53,
  // 76 has the ASCII code of '5' but not its scan code, so it becomes {Key 53 76}. A literal '{'
  // is doubled because parse_keys takes a single one as the start of a braced name.
  if (k.ascii >= 32 && k.ascii <= 126 && ascii_key(k.ascii, p) && p == k)
    return k.ascii == '{' ? "{{" : std::string(1, static_cast<char>(k.ascii));
  std::string_view name;
  Modifier mod = Modifier::none;
  if (key_name(k, name, mod))
    return "{" + std::string(kModifiers[static_cast<size_t>(mod)]) + std::string(name) + "}";
  return "{Key " + std::to_string(k.ascii) + " " + std::to_string(k.scan) + "}";
}

bool parse_keys(std::string_view text, std::vector<ScriptItem>& out, std::string& error) {
  // Items collect here and reach out only after the whole text has parsed, which is what leaves
  // out untouched on an error.
  std::vector<ScriptItem> items;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '{') {
      // Tested before the search for a closing brace, so "{{Enter}" types the seven characters
      // {Enter} and does not press the key.
      if (i + 1 < text.size() && text[i + 1] == '{') {
        items.push_back({ScriptItem::Kind::key, k('{', 0x1A), {}});
        i += 2;
        continue;
      }
      const auto close = text.find('}', i + 1);
      if (close == std::string_view::npos) {
        // Positions in messages count bytes from 1, not characters.
        error = "unclosed { at position " + std::to_string(i + 1);
        return false;
      }
      if (!parse_braced(text.substr(i + 1, close - i - 1), items, error)) return false;
      i = close + 1;
      continue;
    }
    if (c == '\r' || c == '\n') {  // line breaks only lay a script out; Enter is {Enter}
      ++i;
      continue;
    }
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      KeyPair p;
      if (ascii_key(b, p)) {
        items.push_back({ScriptItem::Kind::key, p, {}});
      } else if (b >= 1 && b <= 26) {
        // A raw control byte becomes Ctrl with its letter: byte 3 takes the scan code of 'c',
        // giving the same pair as {Ctrl-C}. Backspace, tab and Esc were already taken by
        // ascii_key, and CR and LF were skipped above as layout.
        items.push_back(
            {ScriptItem::Kind::key, k(b, printable(static_cast<uint8_t>('a' + b - 1)).scan), {}});
      } else {
        error = "character " + std::to_string(b) + " at position " + std::to_string(i + 1) +
                " is no key";
        return false;
      }
      ++i;
      continue;
    }
    char32_t u = 0;
    // utf8_next moves i past the character, so its start is kept for the message.
    const size_t at = i;
    uint8_t code = 0;
    if (!machine::utf8_next(text, i, u) || !machine::cp437_from_unicode(u, code)) {
      error = "character at position " + std::to_string(at + 1) + " is not in code page 437";
      return false;
    }
    items.push_back({ScriptItem::Kind::key, k(code, 0), {}});
  }
  out.insert(out.end(), items.begin(), items.end());
  return true;
}

// The spans point into constant tables and stay valid for the life of the program. subspan(1)
// drops the empty modifier, which is no word of the notation.
NotationWords notation_words() { return {kKeyNames, std::span(kModifiers).subspan(1), kStepWords}; }

}  // namespace host
