// A Linux program's terminal on the PC's screen, without a process: what escape sequences make
// of the cells and attributes, and what PC keys and the mouse send back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vtscreen.h"

namespace host {
namespace {

// Feeds byte strings to a VtScreen and compares what comes back with fixed expectations. One
// direction goes in through feed() and is read from the text cells, the cursor and the bell count.
// The other goes in through key() and mouse(), or as a query in the fed bytes, and is collected
// with take_output(). Modes set by fed sequences change that second direction, so the order of
// feeds and events within a test matters. Shown pairs a cell's character with its attribute so
// that both are compared, and printed on failure, as one value.
struct Shown {
  uint8_t ch, attr;
  bool operator==(const Shown&) const = default;
};

// Cells lie row after row, two bytes each, character first. Row 4, column 9 is therefore read at
// (4 * kCols + 9) * 2 and the byte after it. Nothing checks the range: row and col count from 0
// and must lie on the screen.
Shown at(const VtScreen& vt, int row, int col) {
  const auto text = vt.text();
  const auto i = static_cast<size_t>((row * kCols + col) * 2);
  return {text[i], text[i + 1]};
}

// Trailing blanks are cut so that rows compare with short literals. On a blank row
// find_last_not_of gives npos, and npos + 1 wraps to 0, which makes the result empty.
std::string row_text(const VtScreen& vt, int row) {
  std::string s;
  for (int c = 0; c < kCols; ++c) s += static_cast<char>(at(vt, row, c).ch);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  // The casts to int matter: a uint8_t would be printed as a raw character, unreadable for codes
  // such as 0xDA.
  return os << "char " << static_cast<int>(s.ch) << " attr " << std::hex
            << static_cast<int>(s.attr);
}

// In the colour cases the attribute holds the foreground in bits 0-2, intensity in bit 3, the
// background in bits 4-6 and blink in bit 7. Bold reversed red is 0x48: red (4) moves to the
// background, black (0) comes to the front and the intensity bit (8) stays there. A background has
// no intensity bit, so bright red behind the default 7 gives 0x47.
TEST(VtScreen, CellsAndAttributes) {
  struct Case {
    const char* what;
    std::string bytes;
    // Counted from 0, while escape sequences count from 1: ESC[5;10H writes at row 4, column 9.
    int row, col;
    Shown want;
    bool mono = false;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"plain text in the default colours", "A", 0, 0, {'A', 0x07}},
      {"ANSI red is the PC's red (4)", "\x1b[31mR", 0, 0, {'R', 0x04}},
      {"bold is the intensity bit", "\x1b[1;31mR", 0, 0, {'R', 0x0C}},
      {"yellow on blue: PC brown (6) on blue (1)", "\x1b[33;44mY", 0, 0, {'Y', 0x16}},
      {"a bright foreground", "\x1b[93mY", 0, 0, {'Y', 0x0E}},
      {"a bright background is its dark one", "\x1b[101mX", 0, 0, {'X', 0x47}},
      {"256 colours: the nearest of the 16", "\x1b[38;5;226mX", 0, 0, {'X', 0x0E}},
      {"a direct colour that is the PC's blue", "\x1b[38;2;0;0;170mX", 0, 0, {'X', 0x01}},
      {"a direct background: the nearest of 8", "\x1b[48;2;255;255;255mX", 0, 0, {'X', 0x77}},
      {"reverse", "\x1b[7mX", 0, 0, {'X', 0x70}},
      {"reverse of red", "\x1b[7;31mX", 0, 0, {'X', 0x40}},
      {"bold reverse: the intensity stays in front", "\x1b[1;7;31mX", 0, 0, {'X', 0x48}},
      {"underline in the default colour is cyan", "\x1b[4mU", 0, 0, {'U', 0x03}},
      {"underline keeps a colour of its own", "\x1b[4;35mU", 0, 0, {'U', 0x05}},
      {"italics in the default colour are green", "\x1b[3mI", 0, 0, {'I', 0x02}},
      {"blink is bit 7", "\x1b[5mB", 0, 0, {'B', 0x87}},
      {"SGR 0 ends it all", "\x1b[1;4;7;31m\x1b[0mN", 0, 0, {'N', 0x07}},
      {"the whole screen reversed", "\x1b[?5hX", 0, 0, {'X', 0x70}},
      {"mono: underline is 01h", "\x1b[4mU", 0, 0, {'U', 0x01}, true},
      {"mono: reverse is 70h", "\x1b[7mR", 0, 0, {'R', 0x70}, true},
      {"mono: bold is 0Fh", "\x1b[1mB", 0, 0, {'B', 0x0F}, true},
      {"mono: colours are dropped", "\x1b[31;44mC", 0, 0, {'C', 0x07}, true},
      {"DEC line drawing: a corner", "\x1b(0lqk\x1b(B", 0, 0, {0xDA, 0x07}},
      {"DEC line drawing: a line", "\x1b(0lqk\x1b(B", 0, 1, {0xC4, 0x07}},
      {"UTF-8 line drawing, double", "\xe2\x95\x91", 0, 0, {0xBA, 0x07}},
      {"a heavy line as a single one", "\xe2\x94\x81", 0, 0, {0xC4, 0x07}},
      {"a rounded corner as a square one", "\xe2\x95\xad", 0, 0, {0xDA, 0x07}},
      {"a full block", "\xe2\x96\x88", 0, 0, {0xDB, 0x07}},
      {"Braille dots as a shade", "\xe2\xa0\xbf", 0, 0, {0xB2, 0x07}},
      {"an accented letter of code page 437", "\xc3\xa9", 0, 0, {0x82, 0x07}},
      {"a letter and a combining accent", "e\xcc\x81", 0, 0, {0x82, 0x07}},
      {"an accented letter the PC lacks", "\xc5\x91", 0, 0, {'o', 0x07}},
      {"a letter of its own the PC lacks", "\xc5\x81", 0, 0, {'L', 0x07}},
      {"a typographic quote", "\xe2\x80\x9c", 0, 0, {'"', 0x07}},
      {"a full-width letter", "\xef\xbc\xa1", 0, 0, {'A', 0x07}},
      {"a character without a near one", "\xce\xbb", 0, 0, {'?', 0x07}},
      {"a wide character without one", "\xe4\xb8\xad" "X", 0, 0, {'?', 0x07}},
      {"its second cell is blank", "\xe4\xb8\xad" "X", 0, 1, {' ', 0x07}},
      {"and what follows it is after it", "\xe4\xb8\xad" "X", 0, 2, {'X', 0x07}},
      {"a cursor move", "\x1b[5;10HX", 4, 9, {'X', 0x07}},
      {"a clear", "ABC\x1b[2J", 0, 0, {' ', 0x07}},
      {"a clear to the end of the line", "ABC\x1b[1;2H\x1b[K", 0, 1, {' ', 0x07}},
      {"what is before it stays", "ABC\x1b[1;2H\x1b[K", 0, 0, {'A', 0x07}},
      {"an erase in a background colour", "\x1b[44m\x1b[2J", 3, 3, {' ', 0x17}},
      {"the alternate screen leaves the main one as it was", "main\x1b[?1049h" "alt\x1b[?1049l", 0, 0, {'m', 0x07}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // A new screen for each case, since colours, character sets and modes such as ?5h would
    // otherwise carry over into the next one.
    VtScreen vt(c.mono);
    vt.feed(c.bytes);
    EXPECT_EQ(at(vt, c.row, c.col), c.want) << c.what;
  }
}

TEST(VtScreen, ScrollingAndTheCursor) {
  VtScreen vt;
  for (int i = 1; i <= 26; ++i) vt.feed(std::to_string(i) + "\r\n");
  EXPECT_EQ(row_text(vt, 0), "3");  // 26 lines and the line after them: two went up
  EXPECT_EQ(row_text(vt, 23), "26");
  EXPECT_EQ(row_text(vt, 24), "");
  EXPECT_EQ(vt.cursor_row(), 24);
  EXPECT_EQ(vt.cursor_col(), 0);
  // A scroll region, as less and top set one: only its rows move.
  vt.feed("\x1b[2J\x1b[HTOP\x1b[3;5r\x1b[3;1Ha\r\nb\r\nc\r\nd");
  // The region ESC[3;5r covers rows 2 to 4 counted from 0. a, b and c fill it, and the line feed
  // after c pushes a out, leaving b, c and d. TOP lies above the region and must not move.
  EXPECT_EQ(row_text(vt, 0), "TOP");
  EXPECT_EQ(row_text(vt, 2), "b");
  EXPECT_EQ(row_text(vt, 4), "d");
  // The region is reset to the whole screen first. The position set here, row 9 and column 19, is
  // also where the Z below must land, as neither the bells nor the cursor modes move the cursor.
  vt.feed("\x1b[r\x1b[10;20H\x1b[?25l");
  EXPECT_EQ(vt.cursor_row(), 9);
  EXPECT_EQ(vt.cursor_col(), 19);
  EXPECT_FALSE(vt.cursor_visible());
  vt.feed("\x1b[?25h\a\a");
  EXPECT_TRUE(vt.cursor_visible());
  EXPECT_EQ(vt.take_bells(), 2);
  // Taking the bells resets the count, so a second call finds none.
  EXPECT_EQ(vt.take_bells(), 0);
  // A sequence cut between two writes is read whole.
  vt.feed("\x1b[1;3");
  // The two pieces join into ESC[1;31m, bold red: 4 + 8 = 0x0C. If the parser lost its state
  // between feeds, this piece would appear as the text 1mZ.
  vt.feed("1mZ");
  EXPECT_EQ(at(vt, 9, 19), (Shown{'Z', 0x0C}));
}

TEST(VtScreen, KeysAsAnXtermSendsThem) {
  struct Case {
    // Character first, then scan code, and both are needed: scan 0x0F is Tab with character 9 but
    // Shift-Tab with 0, and character 13 is the main Enter with scan 0x1C but the keypad's with
    // 0xE0.
    KeyPair key;
    std::string normal, application;  // cursor keys and keypad in their application modes
  };
  // clang-format off
  const std::vector<Case> cases = {
      {{'a', 0x1E}, "a", "a"},
      {{'A', 0x1E}, "A", "A"},
      {{13, 0x1C}, "\r", "\r"},
      {{27, 0x01}, "\x1b", "\x1b"},
      {{9, 0x0F}, "\t", "\t"},
      {{0, 0x0F}, "\x1b[Z", "\x1b[Z"},                  // Shift-Tab
      {{8, 0x0E}, "\x7f", "\x7f"},                      // Backspace is DEL
      {{0x7F, 0x0E}, "\x08", "\x08"},                   // Ctrl-Backspace
      {{3, 0x2E}, "\x03", "\x03"},                      // Ctrl-C
      {{9, 0x17}, "\t", "\t"},                          // Ctrl-I
      {{10, 0x1C}, "\n", "\n"},                         // Ctrl-Enter
      {{0, 0x03}, std::string(1, '\0'), std::string(1, '\0')},  // Ctrl-2
      {{0, 72}, "\x1b[A", "\x1bOA"},
      {{0, 80}, "\x1b[B", "\x1bOB"},
      {{0, 77}, "\x1b[C", "\x1bOC"},
      {{0, 75}, "\x1b[D", "\x1bOD"},
      {{0xE0, 72}, "\x1b[A", "\x1bOA"},                 // the grey Up
      {{0, 71}, "\x1b[H", "\x1bOH"},
      {{0, 79}, "\x1b[F", "\x1bOF"},
      {{0, 0x8D}, "\x1b[1;5A", "\x1b[1;5A"},            // Ctrl-Up
      {{0, 73}, "\x1b[5~", "\x1b[5~"},
      {{0, 81}, "\x1b[6~", "\x1b[6~"},
      {{0, 82}, "\x1b[2~", "\x1b[2~"},
      {{0, 83}, "\x1b[3~", "\x1b[3~"},
      {{0, 59}, "\x1bOP", "\x1bOP"},                    // F1
      {{0, 63}, "\x1b[15~", "\x1b[15~"},                // F5
      {{0, 0x86}, "\x1b[24~", "\x1b[24~"},              // F12
      {{0, 84}, "\x1b[1;2P", "\x1b[1;2P"},              // Shift-F1
      {{0, 0x2D}, "\x1bx", "\x1bx"},                    // Alt-X
      {{0, 0x78}, "\x1b" "1", "\x1b" "1"},              // Alt-1
      {{0x82, 0}, "\xc3\xa9", "\xc3\xa9"},              // é
      {{'7', 0x47}, "7", "\x1bOw"},                     // the keypad's 7
      {{13, 0xE0}, "\r", "\x1bOM"},                     // the keypad's Enter
  };
  // clang-format on
  for (const Case& c : cases) {
    // A new screen starts in the normal modes; the application modes set below must not reach the
    // next key.
    VtScreen vt;
    EXPECT_TRUE(vt.key(c.key));
    EXPECT_EQ(vt.take_output(), c.normal) << key_notation(c.key);
    // Two separate modes: ?1h turns Up from ESC[A into ESC O A, and ESC = turns the keypad's 7
    // into ESC O w. Ctrl-Up keeps its form, as its modifier (5) needs the longer sequence.
    vt.feed("\x1b[?1h\x1b=");  // DECCKM and DECKPAM, as less and top set them
    EXPECT_TRUE(vt.key(c.key));
    EXPECT_EQ(vt.take_output(), c.application) << key_notation(c.key) << " in application mode";
  }
  VtScreen vt;
  EXPECT_FALSE(vt.key({0, 0x4C}));  // the keypad's 5 without Num Lock sends nothing
  EXPECT_EQ(vt.take_output(), "");
}

TEST(VtScreen, TheMouseOnlyWhenAsked) {
  VtScreen vt;
  // The position is row 4, column 9 from 0; reports give the column first and count from 1, hence
  // 10;5.
  const MouseEvent press{MouseEvent::Action::press, 0, 4, 9, 0};
  const MouseEvent release{MouseEvent::Action::release, 0, 4, 9, 0};
  vt.mouse(press);
  EXPECT_FALSE(vt.mouse_wanted());
  EXPECT_EQ(vt.take_output(), "");
  vt.feed("\x1b[?1000h\x1b[?1006h");  // clicks, in the SGR form
  EXPECT_TRUE(vt.mouse_wanted());
  vt.mouse(press);
  vt.mouse(release);
  vt.mouse({MouseEvent::Action::wheel, 0, 4, 9, 1});
  // Output gathers in order until taken. M ends a press and m a release; the wheel's button is 64
  // plus 1 for this direction.
  EXPECT_EQ(vt.take_output(), "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[<65;10;5M");
  vt.feed("\x1b[?1006l");  // the old form: bytes of 32 + the value
  vt.mouse(press);
  // Button 0 is 32 (0x20), column 10 is 42 (0x2A) and row 5 is 37 (0x25). Dropping ?1006 changes
  // only the form; clicks stay on until ?1000l.
  EXPECT_EQ(vt.take_output(), "\x1b[M\x20\x2a\x25");
  vt.feed("\x1b[?1000l");
  vt.mouse(press);
  EXPECT_EQ(vt.take_output(), "");
}

TEST(VtScreen, AnswersTheProgramsQueries) {
  VtScreen vt;
  vt.feed("\x1b[5;7H\x1b[6n");  // where is the cursor
  // The reply counts from 1 like the move, so the same 5;7 returns, through the output that also
  // carries keys.
  EXPECT_EQ(vt.take_output(), "\x1b[5;7R");
}

}  // namespace
}  // namespace host
