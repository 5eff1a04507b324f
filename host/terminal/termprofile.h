// How pchost talks to the terminal it runs in, decided from what the terminal database and
// the environment say: a pure rule, so each case is testable without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "environment.h"
#include "render.h"

namespace host {

// What terminfo says about TERM, and the environment variables that matter.
struct TermFacts {
  std::string term;    // TERM ("" when unset)
  bool entry = false;  // terminfo has an entry for it
  int colors = -1;     // terminfo colors
  bool bce = false, xt = false, ccc = false;
  // Capability strings, "" where the entry has none.
  std::string cup, hpa, ech, civis, cnorm, smcup, rmcup, smam, rmam, acsc, smacs, rmacs;
  std::string initc, oc, clear, sgr0;
  std::string kmous, xm;  // the mouse's key and the extended XM (mouse reporting) strings
  std::string be, bd;     // the extended BE and BD: bracketed paste on and off
  bool tmux = false;      // TMUX is set: inside tmux, whatever TERM says
  std::string colorterm, no_color, forced_colours;  // COLORTERM, NO_COLOR, PCHOST_COLORS
  bool utf8_locale = false;                         // the locale's codeset is UTF-8
};

// Gathers the facts of the terminal env names (TERM) and of env itself: this process's own, or
// a client's that passed its terminal in. Any thread.
TermFacts read_term_facts(const Environment& env = Environment::own());
// The facts of the terminal type term as the terminal database has it, in a locale whose
// codeset is UTF-8 or not, with nothing of the environment: a terminal other than this
// process's own (a recording's). Any thread.
TermFacts term_facts(const std::string& term, bool utf8_locale);

// What each screen byte is sent as. utf8: code page 437 glyphs; otherwise line drawing through acsc
// (pairs of a VT100 character and what the terminal draws it with) where the terminal has it, and
// ASCII for the rest.
GlyphTable glyph_table(bool utf8, std::string_view acsc);

enum class MouseSupport : uint8_t { none, sgr, ask };

struct TermProfile {
  RenderStyle style;
  // Set the terminal's 16 palette entries to the PC's colours (restored at exit).
  bool palette = false;
  // Sent on taking the terminal and on giving it back (also from signal handlers). They
  // turn bracketed paste on and off where the entry has BE and BD, or inside tmux.
  std::string enter, leave;
  // The cursor shown and autowrap on (cnorm, smam), as a shell expects the terminal: part of
  // leave, and sent on its own where a program that had the terminal may have changed them.
  std::string shell_modes;
  // Attributes off (and the normal character set), then the screen cleared.
  std::string clear;
  // Mouse reports: sgr when XM names mode 1006 or kmous is the SGR report's prefix, and in
  // tmux and GNU screen (TERM tmux* or screen*, or TMUX set), whose entries name only kmous
  // and which do not answer the mode query, though both take 1006; so reporting goes on at
  // once. ask when kmous names another mouse (the terminal may answer a mode query for
  // 1006); none without a mouse, and on the Linux console, which would print the query's
  // last byte.
  MouseSupport mouse = MouseSupport::none;
  // The window title: start and end of the sequence around it, "" when it cannot be set.
  std::string title_start, title_end;
};

// The profile for facts; false with what is missing when the terminal cannot show the PC.
bool term_profile(const TermFacts& facts, TermProfile& out, std::string& missing);

}  // namespace host
