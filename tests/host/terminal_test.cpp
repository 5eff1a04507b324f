// The terminal's conventions as pure rules: what the terminal database and the environment
// make pchost send, and where the 80x25 screen goes at each terminal size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "keys.h"
#include "overlay.h"
#include "render.h"
#include "screen.h"
#include "termprofile.h"

namespace host {
namespace {

// The capabilities of three entries as ncurses has them.
TermFacts xterm() {
  TermFacts f;
  f.term = "xterm-256color";
  f.entry = true;
  f.colors = 256;
  f.bce = f.ccc = f.xt = true;
  f.cup = "\x1b[%i%p1%d;%p2%dH";
  f.hpa = "\x1b[%i%p1%dG";
  f.ech = "\x1b[%p1%dX";
  f.civis = "\x1b[?25l";
  f.cnorm = "\x1b[?12l\x1b[?25h";
  f.smcup = "\x1b[?1049h\x1b[22;0;0t";
  f.rmcup = "\x1b[?1049l\x1b[23;0;0t";
  f.smam = "\x1b[?7h";
  f.rmam = "\x1b[?7l";
  // Pairs of characters: the glyph's name in the VT100 set, then the character to send for it.
  // Here each stands for itself, so a horizontal line, q, is sent as q.
  f.acsc = "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  f.smacs = "\x1b(0";
  f.rmacs = "\x1b(B";
  // Takes the entry's number and then red, green and blue from 0 to 1000, each scaled to two hex
  // digits: 1000 gives 255, FF, and 667 gives 170, AA.
  f.initc =
      "\x1b]4;%p1%d;rgb:%p2%{255}%*%{1000}%/%2.2X/%p3%{255}%*%{1000}%/%2.2X/"
      "%p4%{255}%*%{1000}%/%2.2X\x1b\\";
  f.oc = "\x1b]104\x07";
  f.utf8_locale = true;
  return f;
}

TermFacts screen() {
  TermFacts f = xterm();
  f.term = "screen";
  f.colors = 8;
  f.bce = f.ccc = f.xt = false;
  f.initc = f.oc = f.ech = "";
  f.smcup = "\x1b[?1049h";
  f.rmcup = "\x1b[?1049l";
  f.smacs = "\x0e";
  f.rmacs = "\x0f";
  return f;
}

TermFacts vt100() {
  TermFacts f = screen();
  f.term = "vt100";
  f.colors = -1;
  // Without hpa there are no column moves within a row, and without smcup and rmcup there is no
  // alternate screen, so leaving has to clear the screen.
  f.hpa = f.civis = f.cnorm = f.smcup = f.rmcup = "";
  return f;
}

// An empty part is found in every string, so where an entry lacks a capability the checks below
// test just the rest of the sequence.
bool has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The cases fix how the depth is chosen: a forced value or a non-empty NO_COLOR goes before the
// palette; a palette that can be both set and reset gives c16; failing that comes direct colour,
// then the entry's number of colours.
TEST(TermProfile, ColoursPaletteAndSequencesFromTheFacts) {
  struct Case {
    const char* what;
    TermFacts facts;
    ColourDepth depth;
    bool palette, erase, column_moves, title;
  };
  auto with = [](TermFacts f, auto change) {
    change(f);
    return f;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"xterm: its 16 entries set to the PC's colours", xterm(), ColourDepth::c16, true, true,
       true, true},
      {"direct colour loses to the palette's shorter sequences",
       with(xterm(), [](TermFacts& f) { f.colorterm = "truecolor"; }), ColourDepth::c16, true,
       true, true, true},
      {"no palette to set: direct colour",
       with(xterm(), [](TermFacts& f) { f.ccc = false; f.colorterm = "24bit"; }),
       ColourDepth::direct, false, true, true, true},
      {"no palette to set: 256 colours", with(xterm(), [](TermFacts& f) { f.oc = ""; }),
       ColourDepth::c256, false, true, true, true},
      {"PCHOST_COLORS forces the sequences",
       with(xterm(), [](TermFacts& f) { f.forced_colours = "256"; }), ColourDepth::c256, false,
       true, true, true},
      {"NO_COLOR", with(xterm(), [](TermFacts& f) { f.no_color = "1"; }), ColourDepth::none,
       false, true, true, true},
      {"an empty NO_COLOR counts for nothing",
       with(xterm(), [](TermFacts& f) { f.no_color = ""; }), ColourDepth::c16, true, true, true,
       true},
      {"screen: 8 colours, spaces instead of erases, no title", screen(), ColourDepth::c8, false,
       false, true, false},
      {"vt100: no colours, no column moves", vt100(), ColourDepth::none, false, false, false,
       false},
  };
  // clang-format on
  for (const auto& c : cases) {
    TermProfile p;
    std::string missing;
    ASSERT_TRUE(term_profile(c.facts, p, missing)) << c.what;
    EXPECT_EQ(p.style.depth, c.depth) << c.what;
    EXPECT_EQ(p.palette, c.palette) << c.what;
    EXPECT_EQ(p.style.erase, c.erase) << c.what;
    EXPECT_EQ(p.style.column_moves, c.column_moves) << c.what;
    EXPECT_EQ(!p.title_start.empty(), c.title) << c.what;
    // The entry's own sequences take and give back the terminal.
    EXPECT_TRUE(has(p.enter, c.facts.smcup + c.facts.rmam)) << c.what;
    EXPECT_TRUE(has(p.leave, c.facts.cnorm + c.facts.smam)) << c.what;
    EXPECT_EQ(has(p.leave, "\x1b]104\x07"), c.palette) << c.what;
    EXPECT_TRUE(has(p.enter, c.facts.civis + p.clear)) << c.what;  // drawn on a clear screen
  }
  TermProfile p;
  std::string missing;
  ASSERT_TRUE(term_profile(xterm(), p, missing));
  // PC 4 is red, the terminal's entry 1; PC 14 yellow (FFFF55) its entry 11.
  EXPECT_TRUE(has(p.enter, "\x1b]4;1;rgb:AA/00/00\x1b\\")) << p.enter;
  // PC colour numbers have red and blue the other way round from the terminal's: 14 is binary
  // 1110, and exchanging bits 0 and 2 gives 1011, entry 11. In the same way PC 3, cyan, is entry 6
  // below.
  EXPECT_TRUE(has(p.enter, "\x1b]4;11;rgb:FF/FF/55\x1b\\")) << p.enter;
  EXPECT_TRUE(has(p.enter, "\x1b]4;6;rgb:00/AA/AA\x1b\\")) << p.enter;
  // xterm's smcup already saves the title; the leave sequence ends out of the alternate screen.
  EXPECT_FALSE(has(p.enter, "\x1b[22;2t"));
  // The switch back comes last, since what follows it would land on the user's own screen.
  EXPECT_TRUE(p.leave.ends_with("\x1b[?1049l\x1b[23;0;0t"));
  // Without an alternate screen the screen is cleared on leaving.
  ASSERT_TRUE(term_profile(vt100(), p, missing));
  EXPECT_TRUE(p.leave.ends_with("\x1b[H\x1b[2J"));
  // Before this call p still held xterm's profile, so the check also shows that term_profile
  // replaces old values.
  EXPECT_TRUE(p.style.cursor_on.empty());
}

TEST(TermProfile, TerminalsThatCannotShowThePc) {
  struct Case {
    TermFacts facts;
    std::string missing;
  };
  TermFacts dumb;
  dumb.term = "dumb";
  dumb.entry = true;
  TermFacts unknown;
  unknown.term = "nosuch";
  const std::vector<Case> cases = {
      {dumb, "TERM=dumb has no cursor addressing (terminfo cup)"},
      {unknown, "no terminfo entry for TERM=nosuch"},
      {TermFacts{}, "TERM is not set"},
  };
  for (const auto& c : cases) {
    TermProfile p;
    std::string missing;
    EXPECT_FALSE(term_profile(c.facts, p, missing));
    EXPECT_EQ(missing, c.missing);
  }
}

TEST(TermProfile, TheDatabaseIsRead) {
  const char* before = std::getenv("TERM");
  // Copied because setenv may make the pointer from getenv invalid. A null pointer cannot go into
  // a string, so unset becomes empty here, and the pointer is tested again below to tell the two
  // apart.
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TERM", "vt100", 1);
  const TermFacts vt = read_term_facts();
  ::setenv("TERM", "xterm-256color", 1);
  const TermFacts xt = read_term_facts();
  ::setenv("TERM", "dumb", 1);
  const TermFacts dumb = read_term_facts();
  if (before != nullptr) ::setenv("TERM", saved.c_str(), 1);
  else ::unsetenv("TERM");
  EXPECT_EQ(vt.cup, "\x1b[%i%p1%d;%p2%dH");  // its padding left out
  EXPECT_EQ(vt.clear, "\x1b[H\x1b[J");
  EXPECT_EQ(vt.colors, -1);
  EXPECT_EQ(xt.colors, 256);
  EXPECT_TRUE(xt.ccc && xt.bce);
  EXPECT_TRUE(dumb.entry);
  EXPECT_EQ(dumb.cup, "");
  EXPECT_EQ(xt.kmous, "\x1b[<");
  EXPECT_NE(xt.xm.find("1006"), std::string::npos);
  EXPECT_EQ(vt.kmous, "");
}

TEST(TermProfile, MouseReportsWhereTheDatabaseNamesThem) {
  TermFacts sgr = xterm();
  sgr.kmous = "\x1b[<";
  TermFacts xm = screen();
  xm.kmous = "\x1b[M";
  xm.xm = "\x1b[?1006;1000%?%p1%{1}%=%th%el%;";
  TermFacts other = vt100();
  other.term = "rxvt";
  other.kmous = "\x1b[M";
  TermFacts console = other;
  console.term = "linux";
  // tmux's and GNU screen's entries name only kmous, and neither answers the mode query.
  auto multiplexer = [&](const char* term, bool in_tmux) {
    TermFacts f = other;
    f.term = term;
    f.tmux = in_tmux;
    return f;
  };
  const struct {
    const char* what;
    TermFacts facts;
    MouseSupport want;
  } cases[] = {
      {"kmous of the SGR form", sgr, MouseSupport::sgr},
      {"XM naming 1006", xm, MouseSupport::sgr},
      {"another mouse: ask the terminal", other, MouseSupport::ask},
      {"tmux-256color", multiplexer("tmux-256color", false), MouseSupport::sgr},
      {"screen", multiplexer("screen", false), MouseSupport::sgr},
      {"screen-256color", multiplexer("screen-256color", false), MouseSupport::sgr},
      {"another TERM inside tmux", multiplexer("rxvt", true), MouseSupport::sgr},
      {"the Linux console is never asked", console, MouseSupport::none},
      {"no mouse", vt100(), MouseSupport::none},
  };
  for (const auto& c : cases) {
    TermProfile p;
    std::string missing;
    ASSERT_TRUE(term_profile(c.facts, p, missing)) << c.what << ": " << missing;
    EXPECT_EQ(p.mouse, c.want) << c.what;
  }
}

TEST(Glyphs, UnicodeAlternateSetOrAscii) {
  const GlyphTable utf8 = glyph_table(true, "");
  EXPECT_EQ(utf8.text[0xC9], "╔");
  EXPECT_FALSE(utf8.acs.any());
  const GlyphTable acs = glyph_table(false, xterm().acsc);
  struct Case {
    uint8_t byte;
    const char* text;
    bool acs;
  };
  // The set has single lines, so the double corner C9 and the double line CD become l and q, the
  // single forms. 82 is an accented e in the PC's character set and loses its accent; 00 and FF
  // are blanks.
  const std::vector<Case> cases = {
      {0xC9, "l", true},  {0xCD, "q", true},  {0xB3, "x", true},  {0xC5, "n", true},
      {0xB1, "a", true},  {0xDB, "#", false}, {'A', "A", false},  {0x82, "e", false},
      {0x10, ">", false}, {0xDC, "#", false}, {0x00, " ", false}, {0xFF, " ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acs.text[c.byte], c.text) << int(c.byte);
    EXPECT_EQ(acs.acs[c.byte], c.acs) << int(c.byte);
  }
  // xterm has no solid block or arrows in its set: ASCII stands in. A terminal without those
  // characters gets the ASCII look-alikes.
  const GlyphTable ascii = glyph_table(false, "");
  EXPECT_EQ(ascii.text[0xC9], "+");
  EXPECT_EQ(ascii.text[0xCD], "=");
  EXPECT_EQ(ascii.text[0xBA], "|");
  EXPECT_EQ(ascii.text[0x10], ">");
  EXPECT_FALSE(ascii.acs.any());
}

TEST(Colours, EightColoursAndNone) {
  struct Case {
    CellStyle from, to;
    ColourDepth depth;
    // False when the terminal's attributes cannot be relied on: the sequence then opens with a
    // reset, 0, and builds the style from there, where otherwise a difference is enough.
    bool known;
    std::string want;
  };
  // The first case traced: PC 14 is the bright form of 6, terminal colour 3, so 33; background 1
  // is terminal colour 4, so 44; brightness adds 1. Going on to 6 on 1 alters brightness alone,
  // hence 22. With no colours, 7 on 1 and 7 on 4 look the same and nothing is sent.
  const std::vector<Case> cases = {
      // Bright foregrounds are bold on 8 colours; bold off again with 22.
      {{}, {14, 1}, ColourDepth::c8, false, "0;33;44;1"},
      {{14, 1}, {6, 1}, ColourDepth::c8, true, "22"},
      {{7, 0}, {1, 0}, ColourDepth::c8, true, "34"},
      // No colours: intensity bold, dark on light reverse, the rest plain.
      {{}, {15, 1}, ColourDepth::none, false, "0;1"},
      {{}, {0, 7}, ColourDepth::none, false, "0;7"},
      {{}, {0, 3}, ColourDepth::none, false, "0;7"},
      {{}, {7, 0, false, true}, ColourDepth::none, false, "0;4"},
      {{15, 1}, {0, 7}, ColourDepth::none, true, "0;7"},  // off by a reset only
      {{7, 0}, {0, 7}, ColourDepth::none, true, "7"},
      {{7, 1}, {7, 4}, ColourDepth::none, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sgr_change(c.from, c.to, c.depth, c.known), c.want)
        << int(c.to.fg) << "/" << int(c.to.bg) << " depth " << int(c.depth);
}

using testframes::blank;
using testframes::put;

TEST(Renderer, AlternateCharacterSetAndNoColumnMoves) {
  TermProfile p;
  std::string missing;
  TermFacts f = vt100();
  f.utf8_locale = false;
  ASSERT_TRUE(term_profile(f, p, missing));
  TextRenderer r(p.style);
  Frame frame = blank();
  // A hidden cursor adds no final move or show sequence, so the whole output can be compared.
  frame.cursor_visible = false;
  std::string out;
  r.render(frame, out);
  put(frame, 2, 10, "\xC9\xCD\xBBOK\x82", 0x70);
  // The x is lower on the screen but expected first: it has the attribute already in force, while
  // 70 needs a switch to reverse.
  put(frame, 3, 12, "x", 0x07);
  out.clear();
  r.render(frame, out);
  // Into the set for the corners, out of it for the text; no CHA where the entry has no hpa.
  EXPECT_EQ(out, "\x1b[4;13Hx\x1b[3;11H\x1b[7m\x0elqk\x0fOKe") << out;
}

// A frame whose rows are all different but for the rows listed in `same`, each a copy of the
// row above it.
Frame rows_frame(const std::vector<int>& same, int cursor_row = -1) {
  Frame f = blank();
  for (int r = 0; r < kRows; ++r) put(f, r, 0, "row " + std::to_string(r + 1), 0x07);
  // Copies go in the order listed, so {3, 4} makes rows 2, 3 and 4 alike. The list must ascend for
  // that, and 0 has no row above it to copy. A row is kCols cells of two bytes.
  for (int r : same)
    std::copy(f.text.begin() + (r - 1) * kCols * 2, f.text.begin() + r * kCols * 2,
              f.text.begin() + r * kCols * 2);
  f.cursor_visible = cursor_row >= 0;
  f.cursor_row = std::max(cursor_row, 0);
  return f;
}

TEST(TextView, EachTerminalSize) {
  struct Case {
    const char* what;
    Frame frame;
    int cols, lines;
    bool fits;
    int top, left, count, dropped;  // dropped: the PC row left out, from 0; -1 none
  };
  // Spare cells are halved and rounded down: 40 lines leave 15, so top is 7, and 120 columns leave
  // 40, so left is 20. On 24 lines one row has to go, counted from 0: with copies at 3, 4 and 20
  // it is 3, and with copies at 3 and 20 and the cursor on 3 it is 20.
  const std::vector<Case> cases = {
      {"80x25: all of it", rows_frame({}), 80, 25, true, 0, 0, 25, -1},
      {"120x40: centred", rows_frame({}), 120, 40, true, 7, 20, 25, -1},
      {"81x26: odd spare cells go below and right", rows_frame({}), 81, 26, true, 0, 0, 25, -1},
      {"80x24: the first row that repeats the row above", rows_frame({3, 4, 20}), 80, 24, true, 0,
       0, 24, 3},
      {"80x24: never the cursor's row", rows_frame({3, 20}, 3), 80, 24, true, 0, 0, 24, 20},
      {"80x24: no repeated row, row 1 goes", rows_frame({}), 80, 24, true, 0, 0, 24, 0},
      {"80x24: no repeated row and the cursor on row 1, row 25 goes", rows_frame({}, 0), 80, 24,
       true, 0, 0, 24, 24},
      {"100x24: centred across", rows_frame({}), 100, 24, true, 0, 10, 24, 0},
      {"79x40: too narrow", rows_frame({}), 79, 40, false, 0, 0, 0, 0},
      {"70x20", rows_frame({}), 70, 20, false, 0, 0, 0, 0},
      {"80x23", rows_frame({}), 80, 23, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TextView v;
    ASSERT_EQ(text_view(c.frame, c.cols, c.lines, v), c.fits) << c.what;
    if (!c.fits) continue;
    EXPECT_EQ(v.top, c.top) << c.what;
    EXPECT_EQ(v.left, c.left) << c.what;
    ASSERT_EQ(v.count, c.count) << c.what;
    std::vector<int> shown;
    for (int i = 0; i < v.count; ++i) shown.push_back(v.rows[static_cast<size_t>(i)]);
    std::vector<int> want;
    for (int r = 0; r < kRows; ++r)
      if (r != c.dropped) want.push_back(r);
    EXPECT_EQ(shown, want) << c.what;
  }
}

// On 24 lines the rows after the one left out move up one; the renderer sends only what the
// terminal does not show yet, and the cursor where its row is now.
TEST(Renderer, TwentyFourLineView) {
  TextRenderer r(ColourDepth::c16, true);
  Frame f = rows_frame({3}, 10);
  f.cursor_col = 4;
  TextView v;
  ASSERT_TRUE(text_view(f, 80, 24, v));
  r.set_view(v);
  std::string out;
  r.render(f, out);
  EXPECT_NE(out.find("row 25"), std::string::npos) << out;
  EXPECT_EQ(out.find("row 3"), out.rfind("row 3")) << out;   // the copy is not shown
  EXPECT_TRUE(out.ends_with("\x1b[10;5H\x1b[?25h")) << out;  // PC row 11 on line 10
  // Row 5 is no longer a copy: row 1 goes instead, and every line shows another row.
  put(f, 3, 0, "XYZ", 0x07);
  ASSERT_TRUE(text_view(f, 80, 24, v));
  EXPECT_EQ(v.rows[0], 1);
  r.set_view(v);
  out.clear();
  r.render(f, out);
  EXPECT_NE(out.find("XYZ"), std::string::npos) << out;
  // The row left out is still above the cursor, so the cursor keeps its line; it was already
  // visible, so no show sequence follows.
  EXPECT_TRUE(out.ends_with("\x1b[10;5H")) << out;
}

TEST(Overlay, WordsWrapAtAnyWidth) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one two three", 80, {"one two three"}},
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 3, {"one", "two", "thr", "ee"}},
      {"  spaced   out  ", 6, {"spaced", "out"}},
      {"abc", 1, {"a", "b", "c"}},
      {"", 10, {}},
      // A path too long for a line is cut after a slash where one fits.
      {"Saved /home/u/pcsuite-1.png", 16, {"Saved /home/u/", "pcsuite-1.png"}},
      {"/a/verylongname", 8, {"/a/", "verylong", "name"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_words(c.text, c.width), c.want) << c.text << c.width;
  const std::string notice = too_small_notice(70, 20);
  for (int w : {70, 40, 13}) {
    std::string joined;
    for (const auto& l : wrap_words(notice, w)) {
      EXPECT_LE(l.size(), static_cast<size_t>(w));
      joined += (joined.empty() ? "" : " ") + l;
    }
    EXPECT_EQ(joined, notice) << w;  // broken at spaces only
  }
}

TEST(Overlay, PictureAtItsAspect) {
  struct Case {
    int cols, lines;
    // A cell's width over its height. At 0.5, 25 lines are as high as 50 columns are wide, and 4:3
    // of that is 66.7, rounded to 67. On 80x60 the width is the limit: 80 columns are as wide as
    // 40 lines are high, and three quarters of that is 30.
    double ratio;
    int w, h;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {80, 25, 0.5, 67, 25},   // cells twice as high as wide: 4:3 is 67 of 80 columns
      {120, 40, 0.5, 107, 40},
      {200, 40, 0.5, 107, 40},  // wide terminal: full height
      {80, 60, 0.5, 80, 30},    // tall terminal: full width
      {70, 20, 0.5, 53, 20},
      {80, 25, 1.0, 33, 25},
  };
  // clang-format on
  for (const auto& c : cases) {
    int w = 0, h = 0;
    picture_cells(c.cols, c.lines, c.ratio, w, h);
    EXPECT_EQ(w, c.w) << c.cols << "x" << c.lines;
    EXPECT_EQ(h, c.h) << c.cols << "x" << c.lines;
  }
}

TEST(Overlay, HostMenuKeys) {
  using C = HostMenu::Choice;
  using K = HostMenu::Key;
  HostMenu menu;
  EXPECT_EQ(menu.key(K::enter), C::back);  // it opens on Back: F12 Enter never powers off
  EXPECT_EQ(menu.key(K::down), C::none);   // round to the first
  EXPECT_EQ(menu.selected(), 0);
  EXPECT_EQ(menu.key(K::down), C::none);
  EXPECT_EQ(menu.key(K::enter), C::redraw);
  EXPECT_EQ(menu.key(K::other, 's'), C::screenshot);
  EXPECT_EQ(menu.selected(), 2);
  EXPECT_EQ(menu.selected_line(), 4);
  EXPECT_EQ(menu.key(K::other, 'F'), C::send_f12);
  EXPECT_EQ(menu.key(K::other, 'x'), C::none);
  EXPECT_EQ(menu.key(K::esc), C::back);
  EXPECT_EQ(menu.key(K::f12), C::back);
  const auto lines = menu.lines("Saved pcsuite-1.png");
  ASSERT_EQ(lines.size(), 9u);
  for (const auto& l : lines) EXPECT_EQ(l.size(), lines[0].size());
  EXPECT_NE(lines[8].find("Saved pcsuite-1.png"), std::string::npos);

  // Notes go under the items, the box as wide as the longest (76 at most, cut beyond).
  const std::string url = "Browser: http://127.0.0.1:8080/?t=" + std::string(32, 'a');
  const auto noted = HostMenu({url, std::string(100, 'x')}).lines("status");
  ASSERT_EQ(noted.size(), 12u);
  for (const auto& l : noted) EXPECT_EQ(l.size(), 76u);
  EXPECT_EQ(noted[8], " " + url + std::string(75 - url.size(), ' '));
  EXPECT_EQ(noted[9], " " + std::string(75, 'x'));
  EXPECT_NE(noted[11].find("status"), std::string::npos);
}

// Power off asks first, with No selected; each way of answering.
TEST(Overlay, HostMenuPowerOffAsks) {
  using C = HostMenu::Choice;
  using K = HostMenu::Key;
  struct Case {
    const char* what;
    std::vector<std::pair<K, char>> keys;  // after the menu opened
    C last;
    bool still_asking;
  };
  const Case cases[] = {
      {"P, then Y", {{K::other, 'p'}, {K::other, 'y'}}, C::power_off, false},
      {"Enter on it, then Up and Enter on Yes",
       {{K::down, 0}, {K::enter, 0}, {K::up, 0}, {K::enter, 0}},
       C::power_off,
       false},
      {"P, then Enter: No", {{K::other, 'P'}, {K::enter, 0}}, C::none, false},
      {"P, then N", {{K::other, 'P'}, {K::other, 'n'}}, C::none, false},
      {"P, then Esc", {{K::other, 'P'}, {K::esc, 0}}, C::none, false},
      {"P, then F12", {{K::other, 'P'}, {K::f12, 0}}, C::none, false},
      {"P, then another letter", {{K::other, 'P'}, {K::other, 's'}}, C::none, true},
  };
  for (const Case& c : cases) {
    HostMenu menu;
    C got = C::back;
    for (const auto& [k, ch] : c.keys) got = menu.key(k, ch);
    EXPECT_EQ(got, c.last) << c.what;
    EXPECT_EQ(menu.asking(), c.still_asking) << c.what;
  }
  HostMenu menu;
  EXPECT_EQ(menu.key(K::other, 'p'), C::none);
  const auto asked = menu.lines("Enter or a letter; Esc: back");
  EXPECT_EQ(asked[2].find(HostMenu::kPowerOffQuestion), 1u);
  EXPECT_EQ(asked[static_cast<size_t>(menu.selected_line())].find("N  No"), 2u);
  EXPECT_EQ(menu.key(K::esc), C::none);  // back to the items, on Power off
  EXPECT_EQ(menu.selected(), 0);
  EXPECT_EQ(menu.lines("")[2].find("P  Power off"), 2u);
}

// A status longer than the box widens it and wraps, so a screenshot's whole name shows.
TEST(Overlay, HostMenuStatusIsShownWhole) {
  const std::string saved = "Saved /home/someone/Pictures/pcsuite-20270101-233615.png";
  const auto lines = HostMenu().lines(saved);
  EXPECT_EQ(lines.back(), " " + saved + " ");
  const std::string error = "Cannot write " + std::string(60, 'd') + "/pcsuite-20270101-233615.png";
  const auto wrapped = HostMenu().lines(error);
  std::string joined;
  for (size_t i = 8; i < wrapped.size(); ++i) {
    EXPECT_EQ(wrapped[i].size(), 76u);
    joined += wrapped[i].substr(1, wrapped[i].find_last_not_of(' '));
  }
  for (const char* part : {"Cannot write", "pcsuite-20270101-233615.png"})
    EXPECT_NE(joined.find(part), std::string::npos) << joined;
}

TEST(Overlay, WindowTitle) {
  machine::Config c = machine::Config::defaults();
  c.drives[2].root = "/home/u/demo/site/";
  // Drive 2 is C, and the title takes the last folder of its root, ignoring the closing slash. The
  // flag picks the long dash over a plain hyphen.
  EXPECT_EQ(window_title(c, true), "pcsuite C: site — F12 host menu");
  c.boot_drive = 0;
  c.drives[0].root = "";
  EXPECT_EQ(window_title(c, false), "pcsuite A: - F12 host menu");
}

TEST(KeyNotation, PowerOff) {
  std::vector<ScriptItem> items;
  std::string error;
  ASSERT_TRUE(parse_keys("{Enter}{PowerOff}", items, error)) << error;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].kind, ScriptItem::Kind::power_off);
  items.clear();
  // PowerOff takes no argument, so a word after it makes the parse fail.
  EXPECT_FALSE(parse_keys("{PowerOff now}", items, error));
}

}  // namespace
}  // namespace host
