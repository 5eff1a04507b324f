/*
 * Checks the help panel drawn by windows::HELPWIN against expected screens, built as rows of
 * characters with matching rows of colour letters. Each case opens the panel twice: on a blank
 * screen, to compare its looks, and over a pattern, to see that closing it restores what was
 * there. HELPWIN holds the test's thread until its key arrives, so a Typist thread inspects the
 * screen and types meanwhile. The cases share one machine, so each must leave a blank screen and
 * no waiting keys for the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "pctest.h"
#include "testsupport/golden.h"
#include "toolkit/toolkit.h"
#include "typist.h"
#include "windows/windows.h"

namespace {

using wintest::Keys;
using wintest::kLegend;
using wintest::lines_of;
using wintest::test_colours;

// The glyph is a string because the frame characters take several bytes in UTF-8: 78 of "═" are 78
// columns but 234 bytes.
std::string repeat(const char* glyph, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}
const std::string kTop = "╔" + repeat("═", 78) + "╗", kRule = "╟" + repeat("─", 78) + "╢",
                  kBottom = "╚" + repeat("═", 78) + "╝";
// The width is 1 + 2 + 76 + 1 = 80 columns. The padding counts bytes, so the text must have one
// byte a character and at most 76 of them; a longer one would make the unsigned subtraction wrap.
std::string row(const std::string& text) {  // a framed row with a text of plain characters
  return "║  " + text + std::string(76 - text.size(), ' ') + "║";
}
// Colour letters for a row made by row(): the text starts after three frame cells, as the border
// and two spaces have the frame colour. attr('T', 4) gives FFF, TTTT and 73 more F. The letters
// get their attribute values from kLegend.
std::string attr(char a, size_t n) {
  return "FFF" + std::string(n, a) + std::string(76 - n, 'F') + "F";
}
const std::string kFrameAttr(80, 'F');
const std::string kInstruction = "Press the [F1] key to resume work.";

class HelpWindow : public pctest::OnMachine {};

TEST_F(HelpWindow, ShowsUntilF1AndPutsTheScreenBack) {
  // The bytes 0x18 and 0x19 show as arrows. The expected rows for these two lines are typed out in
  // full, because row() would count the three UTF-8 bytes of an arrow as three columns.
  const std::vector<std::string> menu_help =
      lines_of({"    [\x18]      - Previous Option", "    [\x19]      - Next Option",
                "    [Home]   - First Option", "    [End]    - Last Option",
                "    [Enter]  - Select Option"});
  const std::string title = "MENU: Use the following keys to select one of the options.";
  std::vector<std::string> seven = menu_help;
  seven.push_back("");
  seven.push_back("Exit to DOS will end this session.");
  std::vector<std::string> many;
  for (int i = 1; i <= 22; ++i) many.push_back("help " + std::to_string(i));
  const std::string long_line(90, 'x');

  // clang-format off
  golden::Screen five{13, 0,
                      {kTop, row(title), kRule,
                       "║      [↑]      - Previous Option                                              ║",
                       "║      [↓]      - Next Option                                                  ║",
                       row("    [Home]   - First Option"), row("    [End]    - Last Option"),
                       row("    [Enter]  - Select Option"), kRule, row(kInstruction), kBottom},
                      {kFrameAttr, attr('T', title.size()), kFrameAttr, attr('H', 30),
                       attr('H', 26), attr('H', 27), attr('H', 26), attr('H', 28), kFrameAttr,
                       attr('T', kInstruction.size()), kFrameAttr}};
  // clang-format on
  golden::Screen seven_rows = five;
  seven_rows.first_row = 11;
  // Index 8 is the lower rule: three rows of border, title and rule come before it, then five help
  // lines. The two extra lines go in just above it.
  seven_rows.text.insert(seven_rows.text.begin() + 8,
                         {row(""), row("Exit to DOS will end this session.")});
  seven_rows.attrs.insert(seven_rows.attrs.begin() + 8, {kFrameAttr, attr('H', 34)});
  golden::Screen many_rows{
      0, 0, {kTop, row("Many"), kRule}, {kFrameAttr, attr('T', 4), kFrameAttr}};
  // Of the 22 lines given, 19 are expected: the borders, title, two rules and instruction take 6
  // of the 25 rows.
  for (int i = 1; i <= 19; ++i) {
    const std::string l = "help " + std::to_string(i);
    many_rows.text.push_back(row(l));
    many_rows.attrs.push_back(attr('H', l.size()));
  }
  many_rows.text.insert(many_rows.text.end(), {kRule, row(kInstruction), kBottom});
  many_rows.attrs.insert(many_rows.attrs.end(),
                         {kFrameAttr, attr('T', kInstruction.size()), kFrameAttr});

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int16_t count;
    std::string title;
    // These count from 1, while first_row in the expected screen counts from 0, so row 14 goes
    // with first_row 13.
    int16_t column, row;
    golden::Screen want;
  };
  // clang-format off
  const Case cases[] = {
      {"five lines from row 14", menu_help, 5, title, 1, 14, five},
      {"seven lines from row 12", seven, 7, title, 1, 12, seven_rows},
      {"count 0", lines_of({}), 0, "Empty", 1, 10,
       {9, 0, {kTop, row("Empty"), kRule, kRule, row(kInstruction), kBottom},
        {kFrameAttr, attr('T', 5), kFrameAttr, kFrameAttr, attr('T', kInstruction.size()),
         kFrameAttr}}},
      // Beyond the screen: kept on it, whole.
      {"a row too low moves up", menu_help, 5, title, 1, 22, [&] {
         auto g = five;
         // The panel is 11 rows high, so the lowest first row that keeps it whole is 25 - 11 = 14.
         g.first_row = 14;
         return g;
       }()},
      {"a column other than 1", menu_help, 5, title, 9, 14, five},
      {"more lines than fit", lines_of(many), 22, "Many", 1, 1, many_rows},
      {"texts longer than the panel", lines_of({long_line}), 1, long_line, 1, 5,
       {4, 0,
        {kTop, row(long_line.substr(0, 76)), kRule, row(long_line.substr(0, 76)), kRule,
         row(kInstruction), kBottom},
        {kFrameAttr, attr('T', 76), kFrameAttr, attr('H', 76), kFrameAttr,
         attr('T', kInstruction.size()), kFrameAttr}}},
  };
  // clang-format on
  const auto colours = test_colours();
  // Pairs of character and scan code. Esc, Enter, Shift-F1 and F2 must be passed over, F1 (scan
  // code 59) closes the panel, and the x behind it shows whether reading stopped there.
  const Keys keys{{27, 0}, {13, 0}, {0, 84} /* Shift-F1 */, {0, 60}, {0, 59}, {'x', 0}};
  for (const auto& c : cases) {
    // On a blank screen the panel matches its golden while it waits.
    {
      // The inner block matters: leaving it joins the typing thread. HELPWIN can return on F1
      // before the x has been pushed, so counting the waiting keys without the join could find 0.
      wintest::Typist typist(
          m(), [&] { EXPECT_TRUE(golden::matches(tm(), c.want, kLegend)) << c.name; }, keys);
      windows::HELPWIN(c.column, c.row, c.lines, c.count, c.title, colours);
    }
    EXPECT_EQ(m().keyboard().keys_waiting(), 1) << c.name;  // only up to F1 was read
    // Takes out the leftover x, so that the second call starts with no keys waiting.
    uint8_t a = 0, s = 0;
    m().keyboard().pop(a, s);
    for (int r = 0; r < 25; ++r) ASSERT_EQ(golden::text_row(tm(), r), "") << c.name << " row " << r;

    // Over a pattern: nothing outside the panel changes, and F1 puts every cell back.
    tm().fill_pattern();
    const auto before = wintest::cells(m());
    {
      wintest::Typist typist(
          m(),
          [&] {
            // The rectangle is 80 columns wide, so what is counted here are changes in the rows
            // above and below the panel.
            EXPECT_EQ(wintest::changed_outside(before, wintest::cells(m()), c.want.first_row, 0, 80,
                                               static_cast<int>(c.want.text.size())),
                      0)
                << c.name;
          },
          {{0, 59}});
      windows::HELPWIN(c.column, c.row, c.lines, c.count, c.title, colours);
    }
    EXPECT_TRUE(wintest::cells(m()) == before) << c.name;
    // The next case starts by comparing against a blank screen, so the pattern must go.
    tm().fill_screen(' ', 7);
  }
}

}  // namespace
