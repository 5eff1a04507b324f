#include "termprofile.h"

#include <utility>

#include "machine/cp437.h"
#include "terminfo.h"

namespace host {
namespace {

// A look-alike in ASCII for each screen byte: letters without their accents, lines as + - |,
// shades and blocks as #.
// clang-format off
constexpr std::string_view kAscii =
    " oo*****\x2aoomfdd*><|!PS_|^v><L-^v"
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
    "aiounNao?--24!<>"
    "###|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBTpSsutFTOd8fen"
    "=+><()/~o..Vn2# ";
// clang-format on
static_assert(kAscii.size() == 256);

// The VT100 line-drawing character each code page 437 byte is drawn with; double lines as
// single ones, which is all that set has.
struct AcsGroup {
  char vt100;
  std::string_view bytes;
};
// clang-format off
constexpr AcsGroup kAcs[] = {
    {'q', "\xC4\xCD"},         {'x', "\xB3\xBA"},         {'l', "\xDA\xC9\xD5\xD6"},
    {'k', "\xBF\xBB\xB8\xB7"}, {'m', "\xC0\xC8\xD4\xD3"}, {'j', "\xD9\xBC\xBE\xBD"},
    {'t', "\xC3\xCC\xC6\xC7"}, {'u', "\xB4\xB9\xB5\xB6"}, {'w', "\xC2\xCB\xD1\xD2"},
    {'v', "\xC1\xCA\xCF\xD0"}, {'n', "\xC5\xCE\xD8\xD7"}, {'a', "\xB0\xB1\xB2"},
    {'0', "\xDB"},             {'f', "\xF8"},             {'g', "\xF1"},
    {'~', "\xF9\xFA\x07"},     {'y', "\xF3"},             {'z', "\xF2"},
    {'{', "\xE3"},             {'}', "\x9C"},             {'`', "\x04"},
    {'+', "\x10\x1A"},         {',', "\x11\x1B"},         {'-', "\x1E\x18"},
    {'.', "\x1F\x19"},
};
// clang-format on

// The terminal's palette entry the short sequences show PC colour pc with: PC colours are BGR.
int ansi_entry(int pc) { return ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2) | (pc & 8); }

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

GlyphTable glyph_table(bool utf8, std::string_view acsc) {
  GlyphTable t;
  for (int i = 0; i < 256; ++i) {
    const auto b = static_cast<uint8_t>(i);
    t.text[b] = utf8 ? std::string(machine::cp437_utf8(b)) : std::string(1, kAscii[b]);
  }
  if (utf8) return t;
  for (const AcsGroup& g : kAcs) {
    for (size_t i = 0; i + 1 < acsc.size(); i += 2) {
      if (acsc[i] != g.vt100) continue;
      for (const char c : g.bytes) {
        const auto b = static_cast<uint8_t>(c);
        t.text[b] = std::string(1, acsc[i + 1]);
        t.acs[b] = true;
      }
      break;
    }
  }
  return t;
}

bool term_profile(const TermFacts& f, TermProfile& out, std::string& missing) {
  if (f.term.empty()) {
    missing = "TERM is not set";
    return false;
  }
  if (!f.entry) {
    missing = "no terminfo entry for TERM=" + f.term;
    return false;
  }
  if (f.cup.empty()) {
    missing = "TERM=" + f.term + " has no cursor addressing (terminfo cup)";
    return false;
  }
  out = TermProfile{};
  RenderStyle& s = out.style;
  const std::string_view forced = f.forced_colours;
  if (!f.no_color.empty() || forced == "none") s.depth = ColourDepth::none;
  else if (forced == "8") s.depth = ColourDepth::c8;
  else if (forced == "16") s.depth = ColourDepth::c16;
  else if (forced == "256") s.depth = ColourDepth::c256;
  else if (forced == "direct") s.depth = ColourDepth::direct;
  else if (f.colorterm == "truecolor" || f.colorterm == "24bit" || f.colors >= (1 << 24))
    s.depth = ColourDepth::direct;
  else if (f.colors >= 256) s.depth = ColourDepth::c256;
  else if (f.colors >= 16) s.depth = ColourDepth::c16;
  else if (f.colors >= 8) s.depth = ColourDepth::c8;
  else s.depth = ColourDepth::none;
  // The PC has 16 colours: where the terminal's 16 can be set to them, their short
  // sequences show the exact colours.
  const bool wide = s.depth == ColourDepth::c256 || s.depth == ColourDepth::direct;
  if (((wide && forced.empty()) || forced == "palette") && f.ccc && f.colors >= 16 &&
      !f.initc.empty() && !f.oc.empty()) {
    out.palette = true;
    s.depth = ColourDepth::c16;
  } else if (forced == "palette") {
    s.depth = f.colors >= 16  ? ColourDepth::c16
              : f.colors >= 8 ? ColourDepth::c8
                              : ColourDepth::none;
  }
  s.erase = f.bce && !f.ech.empty();
  s.column_moves = !f.hpa.empty();
  if (!f.utf8_locale) {
    const bool acs = !f.smacs.empty() && !f.rmacs.empty();
    s.glyphs = std::make_shared<const GlyphTable>(glyph_table(false, acs ? f.acsc : ""));
    if (acs) {
      s.smacs = f.smacs;
      s.rmacs = f.rmacs;
    }
  }
  s.cursor_on = f.cnorm;
  s.cursor_off = f.civis;

  const bool multiplexer = f.tmux || f.term.starts_with("tmux") || f.term.starts_with("screen");
  if (contains(f.xm, "1006") || f.kmous == "\x1b[<" || multiplexer) out.mouse = MouseSupport::sgr;
  else if (!f.kmous.empty() && !f.term.starts_with("linux")) out.mouse = MouseSupport::ask;

  // Title: set only where it can be given back, through the xterm title stack.
  std::string save_title, restore_title;
  if (f.xt) {
    out.title_start = "\x1b]2;";
    out.title_end = "\x07";
    if (!contains(f.smcup, "\x1b[22;")) save_title = "\x1b[22;2t";
    if (!contains(f.rmcup, "\x1b[23;")) restore_title = "\x1b[23;2t";
  }
  // Autowrap and new-line mode off: the renderer counts on the cursor staying on its row
  // after the last column and on a line feed keeping the column.
  const std::string sgr0 = f.sgr0.empty() ? "\x1b[0m" : f.sgr0;
  out.clear = sgr0 + s.rmacs + (f.clear.empty() ? "\x1b[H\x1b[2J" : f.clear);
  // Pasted text comes bracketed, so that it arrives whole and none of it is taken for keys.
  std::string paste_on = f.be, paste_off = f.bd;
  if ((paste_on.empty() || paste_off.empty()) && f.tmux) {
    paste_on = "\x1b[?2004h";
    paste_off = "\x1b[?2004l";
  }
  if (paste_on.empty() || paste_off.empty()) paste_on = paste_off = "";
  out.enter = save_title + f.smcup + f.rmam + "\x1b[20l" + f.civis + paste_on + out.clear;
  // tmux's and screen's entries name no smam although both take DECAWM: a program that
  // turned autowrap off there would leave it off in the shell.
  out.shell_modes = f.cnorm + (!f.smam.empty() ? f.smam : multiplexer ? "\x1b[?7h" : "");
  out.leave = paste_off + sgr0 + s.rmacs + out.shell_modes;
  if (out.palette) {
    std::string set;
    for (int i = 0; i < 16; ++i) {
      // initc takes the colour in parts of 1000, as terminfo defines it.
      const uint32_t rgb = pc_rgb(i);
      auto part = [](uint32_t v) { return static_cast<int>((v * 1000 + 254) / 255); };
      set += expand_capability(
          f.initc, {ansi_entry(i), part(rgb >> 16), part((rgb >> 8) & 255), part(rgb & 255)});
    }
    out.enter += set;
    out.leave += f.oc;
  }
  out.leave += f.rmcup.empty() ? out.clear : f.rmcup;
  out.leave += restore_title;
  return true;
}

}  // namespace host
