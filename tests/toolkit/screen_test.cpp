/*
 * Checks the toolkit's screen routines on a booted machine by calling them and then reading back
 * the cells, attributes and cursor position they leave. Each pass first fills the whole screen, so
 * the result does not depend on the pass before. The clear routine is checked cell by cell, the
 * heading and footer routines against whole expected screens. A footer is drawn on top of headings
 * already there, so the two are checked together.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "machine/video.h"
#include "pctest.h"
#include "testsupport/golden.h"
#include "toolkit/toolkit.h"

namespace {

class ScreenRoutines : public pctest::OnMachine {};

TEST_F(ScreenRoutines, ClearInEntryFive) {
  for (int16_t attr :
       std::initializer_list<int16_t>{7, 30, 112, 158 /* blinking yellow on blue */}) {
    tm().fill_pattern();
    // Only entry 5 differs from the defaults, so a clear that took its attribute from another
    // entry would fail. 158 is 128 + 30, the second value with the blink bit set.
    auto colours = toolkit::default_colours(true);
    colours[5] = attr;
    toolkit::SCNCLR(colours);
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) {
        ASSERT_EQ(tm().ch(r, c), ' ') << attr << " at " << r << "," << c;
        ASSERT_EQ(tm().attr(r, c), attr) << attr << " at " << r << "," << c;
      }
    EXPECT_EQ(m().video().cursor_row(), 0);
    EXPECT_EQ(m().video().cursor_col(), 0);
  }
}

TEST_F(ScreenRoutines, HeadingsAndKeyLine) {
  // Exactly 80 columns: 25 of text, 33 blanks and 22 of text. With "++" added the expected row
  // stays the same, because the excess is cut and does not wrap.
  const std::string key_line =
      "[F1]Help  [F2]Information" + std::string(33, ' ') + "[\x18\x19]Select  [PgUp]Exit";
  const std::string all_h(80, 'h'), all_k(80, 'k');
  struct Case {
    const char* name;
    std::string line1, line2, foot;
    golden::Screen want;
    int cursor_row;
  };
  // clang-format off
  const std::string eighty = "0123456789" "abcdefghij" "0123456789" "ABCDEFGHIJ"
                             "0123456789" "klmnopqrst" "0123456789" "KLMNOPQRST";
  // Headings are centred with the odd blank on the right: "MAIN MENU" has 9 characters, (80 - 9) /
  // 2 gives 35 blanks before it. Both heading rows are coloured over their full width even when
  // the text is empty.
  const Case cases[] = {
      {"main menu", "Module Selection", "MAIN MENU", "",
       {0, 0,
        {"                                Module Selection",
         "                                   MAIN MENU"},
        {all_h, all_h}},
       1},
      {"empty and full", "", eighty, "",
       {0, 0, {"", eighty}, {all_h, all_h}}, 1},
      {"longer than a row", eighty + "XYZ", "odd", "",
       {0, 0, {eighty, "                                      odd"}, {all_h, all_h}}, 1},
      {"key line", "", "", key_line,
       {0, 0,
        {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
         "", "", "",
         "[F1]Help  [F2]Information                                 [↑↓]Select  [PgUp]Exit"},
        {all_h, all_h, "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
         "", "", "", "", all_k}},
       24},
      {"key line longer than a row", "", "", key_line + "++",
       {0, 0,
        {"", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
         "", "", "",
         "[F1]Help  [F2]Information                                 [↑↓]Select  [PgUp]Exit"},
        {all_h, all_h, "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
         "", "", "", "", all_k}},
       24},
  };
  // clang-format on
  const auto colours = toolkit::default_colours(true);
  const golden::Legend legend{{'.', 7}, {'h', 11}, {'k', 14}};
  for (const auto& c : cases) {
    tm().fill_screen(' ', 7);
    toolkit::SCNHEAD(c.line1, c.line2, colours);
    EXPECT_EQ(m().video().cursor_row(), 1) << c.name;
    if (!c.foot.empty()) toolkit::SCNFOOT(c.foot, colours);
    EXPECT_TRUE(golden::matches(tm(), c.want, legend)) << c.name;
    EXPECT_EQ(m().video().cursor_row(), c.cursor_row) << c.name;
    EXPECT_EQ(m().video().cursor_col(), 0) << c.name;
  }
}

}  // namespace
