#include "vtscreen.h"

#include <utf8proc.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <utility>

#include "machine/cp437.h"
#include "machine/library.h"

namespace host {

namespace {

// libvterm, loaded with the first Linux program on the PC's screen (machine/library.h).
struct Vterm {
  PCSUITE_LIBRARY_FUNCTION(vterm_new);
  PCSUITE_LIBRARY_FUNCTION(vterm_free);
  PCSUITE_LIBRARY_FUNCTION(vterm_set_utf8);
  PCSUITE_LIBRARY_FUNCTION(vterm_output_set_callback);
  PCSUITE_LIBRARY_FUNCTION(vterm_obtain_screen);
  PCSUITE_LIBRARY_FUNCTION(vterm_input_write);
  PCSUITE_LIBRARY_FUNCTION(vterm_keyboard_key);
  PCSUITE_LIBRARY_FUNCTION(vterm_keyboard_unichar);
  PCSUITE_LIBRARY_FUNCTION(vterm_mouse_button);
  PCSUITE_LIBRARY_FUNCTION(vterm_mouse_move);
  PCSUITE_LIBRARY_FUNCTION(vterm_screen_convert_color_to_rgb);
  PCSUITE_LIBRARY_FUNCTION(vterm_screen_enable_altscreen);
  PCSUITE_LIBRARY_FUNCTION(vterm_screen_get_cell);
  PCSUITE_LIBRARY_FUNCTION(vterm_screen_reset);
  PCSUITE_LIBRARY_FUNCTION(vterm_screen_set_callbacks);
};

const Vterm* vterm_lib(std::string& error) {
  static const machine::Loaded<Vterm> kLib("libvterm.so.0", [](auto& lib, Vterm& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, vterm_new) && PCSUITE_LIBRARY_BIND(lib, t, vterm_free) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_set_utf8) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_output_set_callback) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_obtain_screen) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_input_write) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_keyboard_key) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_keyboard_unichar) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_mouse_button) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_mouse_move) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_screen_convert_color_to_rgb) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_screen_enable_altscreen) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_screen_get_cell) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_screen_reset) &&
           PCSUITE_LIBRARY_BIND(lib, t, vterm_screen_set_callbacks);
  });
  return kLib.get(error);
}

// utf8proc, loaded with the first Linux program on the PC's screen (machine/library.h).
struct Utf8proc {
  PCSUITE_LIBRARY_FUNCTION(utf8proc_normalize_utf32);
  PCSUITE_LIBRARY_FUNCTION(utf8proc_decompose_char);
};

// The table; a VtScreen is made only once VtScreen::available() has found it.
const Vterm& vterm() {
  std::string unused;
  return *vterm_lib(unused);
}

const Utf8proc* utf8proc_lib(std::string& error) {
  static const machine::Loaded<Utf8proc> kLib("libutf8proc.so.2", [](auto& lib, Utf8proc& t) {
    return PCSUITE_LIBRARY_BIND(lib, t, utf8proc_normalize_utf32) &&
           PCSUITE_LIBRARY_BIND(lib, t, utf8proc_decompose_char);
  });
  return kLib.get(error);
}

// ANSI colour n (black, red, green, yellow, blue, magenta, cyan, white) is PC colour
// kAnsiToPc[n]: the PC counts blue, green, red in its bits.
constexpr std::array<uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// What the box-drawing block has beyond code page 437 (heavy, dashed, rounded, half lines,
// diagonals), as the PC's single lines. The corners, tees and crosses come in runs of
// variants (light, heavy, mixed) that share one shape, each run from its light form on.
char32_t box_drawing_nearest(char32_t u) {
  struct Run {
    char32_t first, last, as;
  };
  static constexpr std::array<Run, 23> kRuns = {{
      {0x2500, 0x2501, 0x2500}, {0x2502, 0x2503, 0x2502}, {0x2504, 0x2505, 0x2500},
      {0x2506, 0x2507, 0x2502}, {0x2508, 0x2509, 0x2500}, {0x250A, 0x250B, 0x2502},
      {0x250C, 0x250F, 0x250C}, {0x2510, 0x2513, 0x2510}, {0x2514, 0x2517, 0x2514},
      {0x2518, 0x251B, 0x2518}, {0x251C, 0x2523, 0x251C}, {0x2524, 0x252B, 0x2524},
      {0x252C, 0x2533, 0x252C}, {0x2534, 0x253B, 0x2534}, {0x253C, 0x254B, 0x253C},
      {0x254C, 0x254D, 0x2500}, {0x254E, 0x254F, 0x2502}, {0x256D, 0x256D, 0x250C},
      {0x256E, 0x256E, 0x2510}, {0x256F, 0x256F, 0x2518}, {0x2570, 0x2570, 0x2514},
      {0x2574, 0x257F, 0},  // half lines: even ones across, odd ones down
      {0x2571, 0x2573, 0},  // diagonals
  }};
  for (const Run& r : kRuns) {
    if (u < r.first || u > r.last) continue;
    if (r.as != 0) return r.as;
    if (r.first == 0x2574) return (u & 1) == 0 ? 0x2500 : 0x2502;
    return u == 0x2571 ? U'/' : u == 0x2572 ? U'\\' : U'X';
  }
  return 0;
}

// Partial blocks as the nearest whole or half block, quadrants as a half or a shade, and
// Braille (graphs drawn in dots) as a shade as dense as its dots.
char32_t block_nearest(char32_t u) {
  if (u >= 0x2581 && u <= 0x2587) return u <= 0x2582 ? U'_' : u <= 0x2585 ? 0x2584 : 0x2588;
  if (u >= 0x2589 && u <= 0x258F) return u <= 0x258A ? 0x2588 : u <= 0x258D ? 0x258C : 0x2502;
  switch (u) {
    case 0x2594: return 0x2580;  // upper 1/8
    case 0x2595: return 0x2502;  // right 1/8
    case 0x2596:
    case 0x2597: return 0x2584;
    case 0x2598:
    case 0x259D: return 0x2580;
    case 0x259A:
    case 0x259E: return 0x2592;
    case 0x2599:
    case 0x259B:
    case 0x259C:
    case 0x259F: return 0x2588;
    default: break;
  }
  if (u >= 0x2800 && u <= 0x28FF) {
    const int dots = std::popcount(static_cast<unsigned>(u - 0x2800));
    return dots == 0 ? U' ' : dots <= 3 ? 0x2591 : dots <= 5 ? 0x2592 : 0x2593;
  }
  return 0;
}

// Punctuation, arrows and shapes a program draws with, as ASCII or the PC's own, and the
// letters of their own (no accent to take off) that read as a plain one.
char32_t symbol_nearest(char32_t u) {
  struct Near {
    char32_t from, to;
  };
  static constexpr std::array<Near, 47> kNear = {{
      {0x00D8, 'O'},    {0x00F8, 'o'},    {0x0110, 'D'},    {0x0111, 'd'},    {0x0126, 'H'},
      {0x0127, 'h'},    {0x0131, 'i'},    {0x0141, 'L'},    {0x0142, 'l'},    {0x0152, 'O'},
      {0x0153, 'o'},    {0x2010, '-'},    {0x2011, '-'},    {0x2012, '-'},    {0x2013, '-'},
      {0x2014, '-'},    {0x2015, '-'},    {0x2018, '\''},   {0x2019, '\''},   {0x201A, '\''},
      {0x201B, '\''},   {0x201C, '"'},    {0x201D, '"'},    {0x201E, '"'},    {0x201F, '"'},
      {0x2020, '+'},    {0x2026, '.'},    {0x2030, '%'},    {0x2032, '\''},   {0x2033, '"'},
      {0x2039, '<'},    {0x203A, '>'},    {0x20AC, 'E'},    {0x2212, '-'},    {0x21D0, 0x2190},
      {0x21D2, 0x2192}, {0x25B6, 0x25BA}, {0x25B8, 0x25BA}, {0x25C0, 0x25C4}, {0x25C2, 0x25C4},
      {0x25B4, 0x25B2}, {0x25BE, 0x25BC}, {0x25CF, 0x2022}, {0x25C6, 0x2666}, {0x2713, 0x221A},
      {0x2714, 0x221A}, {0x2717, 'x'},
  }};
  for (const Near& n : kNear)
    if (n.from == u) return n.to;
  return 0;
}

bool cp437_of(char32_t u, uint8_t& out) {
  if (u == 0 || u == 0xA0) {  // a no-break space: 255 is never written, it shows as a blank
    out = ' ';
    return true;
  }
  return machine::cp437_from_unicode(u, out);
}

}  // namespace

uint8_t cp437_nearest(std::span<const char32_t> chars) {
  if (chars.empty() || chars[0] == 0) return ' ';
  std::string unused;
  const Utf8proc* up = utf8proc_lib(unused);  // without it, no composing and no decomposing
  uint8_t out = 0;
  char32_t u = chars[0];
  if (chars.size() > 1 && up != nullptr) {
    // A letter and its combining accents: composed, it may be one of the PC's (e and U+0301 is é).
    std::array<utf8proc_int32_t, 8> buf{};
    const size_t n = std::min(chars.size(), buf.size());
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<utf8proc_int32_t>(chars[i]);
    const utf8proc_ssize_t len = up->utf8proc_normalize_utf32(
        buf.data(), static_cast<utf8proc_ssize_t>(n),
        static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    if (len >= 1) u = static_cast<char32_t>(buf[0]);
  }
  if (cp437_of(u, out)) return out;
  for (auto nearest : {box_drawing_nearest, block_nearest, symbol_nearest}) {
    const char32_t n = nearest(u);
    if (n != 0 && cp437_of(n, out)) return out;
  }
  // Its compatibility decomposition with the accents taken off: ő is o, Ａ is A, ﬁ is f.
  if (up == nullptr) return '?';
  std::array<utf8proc_int32_t, 8> dec{};
  const utf8proc_ssize_t len = up->utf8proc_decompose_char(
      static_cast<utf8proc_int32_t>(u), dec.data(), static_cast<utf8proc_ssize_t>(dec.size()),
      static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT | UTF8PROC_STRIPMARK),
      nullptr);
  if (len >= 1 && len <= static_cast<utf8proc_ssize_t>(dec.size()) &&
      static_cast<char32_t>(dec[0]) != u && cp437_of(static_cast<char32_t>(dec[0]), out))
    return out;
  return '?';
}

uint8_t nearest_pc_colour(uint32_t rgb, bool background) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF),
            b = static_cast<int>(rgb & 0xFF);
  uint8_t best = 0;
  long best_d = std::numeric_limits<long>::max();
  for (int c = 0; c < (background ? 8 : 16); ++c) {
    const uint32_t p = pc_rgb(c);
    const int pr = static_cast<int>((p >> 16) & 0xFF), pg = static_cast<int>((p >> 8) & 0xFF),
              pb = static_cast<int>(p & 0xFF);
    // The "redmean" weighting: closer to what the eye sees than a plain distance, at no cost.
    const long mean = (r + pr) / 2, dr = r - pr, dg = g - pg, db = b - pb;
    const long d = (((512 + mean) * dr * dr) >> 8) + 4 * dg * dg + (((767 - mean) * db * db) >> 8);
    if (d < best_d) {
      best_d = d;
      best = static_cast<uint8_t>(c);
    }
  }
  return best;
}

struct VtScreen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool mono = false;
  std::string out;
  VTermPos cursor{0, 0};
  bool cursor_visible = true;
  int mouse_mode = VTERM_PROP_MOUSE_NONE;
  int bells = 0;

  uint8_t colour(VTermColor c, bool background) const {
    if (VTERM_COLOR_IS_INDEXED(&c) && c.indexed.idx < 16) {
      const uint8_t pc = kAnsiToPc[c.indexed.idx & 7];
      return background ? pc : static_cast<uint8_t>(pc | (c.indexed.idx & 8));
    }
    vterm().vterm_screen_convert_color_to_rgb(screen, &c);
    return nearest_pc_colour(static_cast<uint32_t>(c.rgb.red) << 16 |
                                 static_cast<uint32_t>(c.rgb.green) << 8 | c.rgb.blue,
                             background);
  }

  uint8_t attribute(const VTermScreenCell& c) const {
    // libvterm has turned the whole screen's reverse video (DECSCNM) into the cells' already.
    const bool reverse = c.attrs.reverse != 0;
    uint8_t a = 0;
    if (mono) {
      a = reverse ? 0x70 : c.attrs.underline != 0 ? 0x01 : 0x07;
      if (c.attrs.bold) a |= 0x08;
    } else {
      const bool default_fg = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
      uint8_t fg = default_fg ? 7 : colour(c.fg, false);
      const uint8_t bg = VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : colour(c.bg, true);
      if (default_fg && c.attrs.italic) fg = 2;
      else if (default_fg && c.attrs.underline != 0) fg = 3;
      if (c.attrs.bold) fg |= 8;
      a = reverse ? static_cast<uint8_t>((fg & 8) | bg | (fg & 7) << 4)
                  : static_cast<uint8_t>(fg | bg << 4);
    }
    if (c.attrs.blink) a |= 0x80;
    return a;
  }

  static int on_movecursor(VTermPos pos, VTermPos /*old*/, int visible, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->cursor = pos;
    self->cursor_visible = visible != 0;
    return 1;
  }
  static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Impl*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursor_visible = val->boolean != 0; break;
      case VTERM_PROP_MOUSE: self->mouse_mode = val->number; break;
      default: break;
    }
    return 1;  // libvterm keeps a property only when it is accepted
  }
  static int on_bell(void* user) {
    ++static_cast<Impl*>(user)->bells;
    return 1;
  }
  static void on_output(const char* s, size_t len, void* user) {
    static_cast<Impl*>(user)->out.append(s, len);
  }
};

bool VtScreen::available(std::string& error) { return vterm_lib(error) != nullptr; }

VtScreen::VtScreen(bool mono) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.mono = mono;
  impl.vt = vterm().vterm_new(kRows, kCols);
  vterm().vterm_set_utf8(impl.vt, 1);
  vterm().vterm_output_set_callback(impl.vt, &Impl::on_output, &impl);
  impl.screen = vterm().vterm_obtain_screen(impl.vt);
  static const VTermScreenCallbacks kCallbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = &Impl::on_movecursor,
      .settermprop = &Impl::on_settermprop,
      .bell = &Impl::on_bell,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr,
  };
  vterm().vterm_screen_set_callbacks(impl.screen, &kCallbacks, &impl);
  vterm().vterm_screen_enable_altscreen(impl.screen, 1);
  vterm().vterm_screen_reset(impl.screen, 1);
}

VtScreen::~VtScreen() { vterm().vterm_free(impl_->vt); }

void VtScreen::feed(std::string_view bytes) {
  vterm().vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

std::array<uint8_t, kTextBytes> VtScreen::text() const {
  std::array<uint8_t, kTextBytes> page{};
  VTermScreenCell cell{};
  bool wide_before = false;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      vterm().vterm_screen_get_cell(impl_->screen, VTermPos{r, c}, &cell);
      const auto at = static_cast<size_t>((r * kCols + c) * 2);
      // The second half of a character two cells wide holds no character of its own.
      const bool second_half = wide_before || cell.chars[0] == std::numeric_limits<uint32_t>::max();
      size_t n = 0;
      std::array<char32_t, VTERM_MAX_CHARS_PER_CELL> chars{};
      while (!second_half && n < chars.size() && cell.chars[n] != 0) {
        chars[n] = cell.chars[n];
        ++n;
      }
      page[at] = second_half ? ' ' : cp437_nearest(std::span(chars.data(), n));
      page[at + 1] = impl_->attribute(cell);
      wide_before = !second_half && cell.width == 2;
    }
    wide_before = false;
  }
  return page;
}

int VtScreen::cursor_row() const { return impl_->cursor.row; }
int VtScreen::cursor_col() const { return std::min(impl_->cursor.col, kCols - 1); }
bool VtScreen::cursor_visible() const { return impl_->cursor_visible; }

int VtScreen::take_bells() { return std::exchange(impl_->bells, 0); }

namespace {

VTermModifier vterm_modifier(Modifier m) {
  switch (m) {
    case Modifier::none: return VTERM_MOD_NONE;
    case Modifier::shift: return VTERM_MOD_SHIFT;
    case Modifier::ctrl: return VTERM_MOD_CTRL;
    case Modifier::alt: return VTERM_MOD_ALT;
  }
  return VTERM_MOD_NONE;
}

// The keypad's keys with Num Lock on: the character and the keypad's own scan code. With the
// application keypad mode a program set, libvterm sends them as keypad keys, not characters.
VTermKey keypad_key(KeyPair k) {
  struct Pad {
    uint8_t ascii, scan;
    VTermKey key;
  };
  static constexpr std::array<Pad, 16> kPad = {{
      {'7', 0x47, VTERM_KEY_KP_7},
      {'8', 0x48, VTERM_KEY_KP_8},
      {'9', 0x49, VTERM_KEY_KP_9},
      {'-', 0x4A, VTERM_KEY_KP_MINUS},
      {'4', 0x4B, VTERM_KEY_KP_4},
      {'5', 0x4C, VTERM_KEY_KP_5},
      {'6', 0x4D, VTERM_KEY_KP_6},
      {'+', 0x4E, VTERM_KEY_KP_PLUS},
      {'1', 0x4F, VTERM_KEY_KP_1},
      {'2', 0x50, VTERM_KEY_KP_2},
      {'3', 0x51, VTERM_KEY_KP_3},
      {'0', 0x52, VTERM_KEY_KP_0},
      {'.', 0x53, VTERM_KEY_KP_PERIOD},
      {'*', 0x37, VTERM_KEY_KP_MULT},
      {'/', 0xE0, VTERM_KEY_KP_DIVIDE},
      {13, 0xE0, VTERM_KEY_KP_ENTER},
  }};
  for (const Pad& p : kPad)
    if (p.ascii == k.ascii && p.scan == k.scan) return p.key;
  return VTERM_KEY_NONE;
}

VTermKey named_vterm_key(std::string_view name) {
  struct Named {
    std::string_view name;
    VTermKey key;
  };
  static constexpr std::array<Named, 14> kKeys = {{
      {"Enter", VTERM_KEY_ENTER},
      {"Esc", VTERM_KEY_ESCAPE},
      {"Tab", VTERM_KEY_TAB},
      {"Backspace", VTERM_KEY_BACKSPACE},
      {"Home", VTERM_KEY_HOME},
      {"Up", VTERM_KEY_UP},
      {"PgUp", VTERM_KEY_PAGEUP},
      {"Left", VTERM_KEY_LEFT},
      {"Right", VTERM_KEY_RIGHT},
      {"End", VTERM_KEY_END},
      {"Down", VTERM_KEY_DOWN},
      {"PgDn", VTERM_KEY_PAGEDOWN},
      {"Ins", VTERM_KEY_INS},
      {"Del", VTERM_KEY_DEL},
  }};
  for (const Named& n : kKeys)
    if (n.name == name) return n.key;
  if (name.size() >= 2 && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) n = n * 10 + (c - '0');
    return static_cast<VTermKey>(VTERM_KEY_FUNCTION(n));
  }
  return VTERM_KEY_NONE;
}

}  // namespace

bool VtScreen::key(KeyPair k) {
  VTerm* vt = impl_->vt;
  // An enhanced keyboard's grey keys (the cursor block beside the keypad) report E0h where
  // the others report 0: the same keys to a terminal.
  if (k.ascii == 0xE0 && k.scan != 0 && keypad_key(k) == VTERM_KEY_NONE) k.ascii = 0;
  if (const VTermKey pad = keypad_key(k); pad != VTERM_KEY_NONE) {
    const size_t before = impl_->out.size();
    vterm().vterm_keyboard_key(vt, pad, VTERM_MOD_NONE);
    // libvterm sends LF for the keypad's Enter outside the application keypad mode, where
    // xterm sends CR, as for the other Enter.
    if (pad == VTERM_KEY_KP_ENTER && impl_->out.substr(before) == "\n") impl_->out.back() = '\r';
    return true;
  }
  if (k.ascii >= 32 && k.ascii < 127) {
    vterm().vterm_keyboard_unichar(vt, k.ascii, VTERM_MOD_NONE);
    return true;
  }
  std::string_view name;
  Modifier mod = Modifier::none;
  const bool named = key_name(k, name, mod);
  if (named && mod == Modifier::ctrl && name == "Backspace") {
    vterm().vterm_keyboard_unichar(vt, 0x08, VTERM_MOD_NONE);
    return true;
  }
  if (named && (k.ascii == 0 || mod == Modifier::none)) {
    if (const VTermKey key = named_vterm_key(name); key != VTERM_KEY_NONE) {
      vterm().vterm_keyboard_key(vt, key, vterm_modifier(mod));
      return true;
    }
    if (name.size() == 1 && mod == Modifier::alt) {  // with a letter, digit or punctuation
      const auto c = static_cast<unsigned char>(name[0]);
      vterm().vterm_keyboard_unichar(vt, static_cast<uint32_t>(std::tolower(c)),
                                     vterm_modifier(mod));
      return true;
    }
  }
  // A control character (Ctrl with a letter or punctuation) goes as itself, Ctrl-2 as NUL.
  if (k.ascii < 32 || k.ascii == 127) {
    if (k.ascii == 0 && !(named && name == "2")) return false;
    vterm().vterm_keyboard_unichar(vt, k.ascii, VTERM_MOD_NONE);
    return true;
  }
  vterm().vterm_keyboard_unichar(vt, machine::cp437_glyph(k.ascii), VTERM_MOD_NONE);
  return true;
}

void VtScreen::mouse(const MouseEvent& e) {
  // libvterm 0.1 reports a button whatever the program asked for: it is asked only when wanted.
  if (!mouse_wanted()) return;
  VTerm* vt = impl_->vt;
  const int row = std::clamp(e.row, 0, kRows - 1), col = std::clamp(e.column, 0, kCols - 1);
  vterm().vterm_mouse_move(vt, row, col, VTERM_MOD_NONE);
  switch (e.action) {
    case MouseEvent::Action::press:
    case MouseEvent::Action::release:
      // libvterm numbers the buttons 1 left, 2 middle, 3 right.
      vterm().vterm_mouse_button(vt, std::min<int>(e.button, 2) + 1,
                                 e.action == MouseEvent::Action::press, VTERM_MOD_NONE);
      break;
    case MouseEvent::Action::wheel:
      // Buttons 4 and 5 are the wheel away from the user and toward.
      for (int i = 0; i < std::min(std::abs(e.wheel), 64); ++i)
        vterm().vterm_mouse_button(vt, e.wheel > 0 ? 5 : 4, true, VTERM_MOD_NONE);
      break;
    case MouseEvent::Action::move: break;
  }
}

bool VtScreen::mouse_wanted() const { return impl_->mouse_mode != VTERM_PROP_MOUSE_NONE; }

std::string VtScreen::take_output() { return std::exchange(impl_->out, {}); }

}  // namespace host
