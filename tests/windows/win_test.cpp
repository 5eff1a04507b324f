/*
 * Checks the framed text windows: where they land, what they draw, which keys end them and that
 * the screen beneath comes back. WIN draws and returns, and its window stays until WINCLOSE.
 * MESSAGES and MSGASK wait for a key and restore the screen themselves, so a Typist thread
 * inspects the box and types while the call is held. OMP draws its notice and returns without
 * waiting. Column and row go in and come back counted from 1, with 0 asking for centring, while
 * the expected screens count from 0.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/video.h"
#include "pcservices/runtime.h"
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

class Windows : public pctest::OnMachine {};

TEST_F(Windows, Placement) {
  // The expected window for 24 lines on a 25-row screen. Two borders and two blank rows take 4,
  // which leaves room for 21 lines.
  std::vector<std::string> tall_text{R"(╔═══════╗)", R"(║       ║)"};
  std::vector<std::string> tall_attr{"FFFFFFFFF", "FFFFFFFFF"};
  std::vector<std::string> tall_lines;
  for (int i = 1; i <= 24; ++i) {
    // The leading zero keeps each line at three characters, so the window is 3 + 6 = 9 columns
    // wide whichever lines are kept.
    const std::string l = (i < 10 ? "L0" : "L") + std::to_string(i);
    tall_lines.push_back(l);
    if (i <= 21) {
      tall_text.push_back("║  " + l + "  ║");
      tall_attr.push_back("FFFTTTFFF");
    }
  }
  tall_text.insert(tall_text.end(), {R"(║       ║)", R"(╚═══════╝)"});
  tall_attr.insert(tall_attr.end(), {"FFFFFFFFF", "FFFFFFFFF"});

  std::string ninety;
  for (int i = 0; i < 9; ++i) ninety += "abcdefghi" + std::to_string(i);
  // Of the 90 characters 74 fit: the borders and the two spaces on either side take 6 of the 80
  // columns.
  const std::string cut = ninety.substr(0, 74);

  // clang-format off
  const std::vector<std::string> one{
      R"(╔═════════════════════╗)",
      R"(║                     ║)",
      R"(║  One Moment Please  ║)",
      R"(║                     ║)",
      R"(╚═════════════════════╝)",
  };
  // clang-format on
  const std::vector<std::string> one_attr{
      "FFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFF", "FFFTTTTTTTTTTTTTTTTTFFF",
      "FFFFFFFFFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFFFFFFFFF",
  };

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int16_t count;
    int16_t column, row;            // in
    // The centred cases expect column (81 - width) / 2 and row (25 - height) / 2 in whole numbers,
    // but at least 1. For a width of 23 and a height of 5 that is 58 / 2 = 29 and 20 / 2 = 10. A
    // window past the edge is moved back until it just fits: 80 - 23 + 1 = 58 and 25 - 5 + 1 = 21.
    int16_t want_column, want_row;  // out
    // The longest line plus 6 and the number of lines plus 4, for frame and margins, as far as the
    // screen allows. A count beyond the lines given still makes the window taller, with blank rows
    // for the absent lines.
    int width, height;
    std::vector<std::string> text, attrs;
  };
  // clang-format off
  const Case cases[] = {
      {"one line of 17, centred", lines_of({"One Moment Please"}), 1, 0, 0, 29, 10, 23, 5, one,
       one_attr},
      {"three lines, the longest 36", lines_of({"The quick brown fox jumps over dogs.", "short",
                                             "A line of medium length"}),
       3, 0, 0, 19, 9, 42, 7,
       {
           R"(╔════════════════════════════════════════╗)",
           R"(║                                        ║)",
           R"(║  The quick brown fox jumps over dogs.  ║)",
           R"(║  short                                 ║)",
           R"(║  A line of medium length               ║)",
           R"(║                                        ║)",
           R"(╚════════════════════════════════════════╝)",
       },
       {
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTFFF",
           "FFFTTTTTFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFTTTTTTTTTTTTTTTTTTTTTTTFFFFFFFFFFFFFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
       }},
      {"four lines: glyphs, an empty line", lines_of({"Line with arrows \x18 and \x19, rule \xC4\xC4\xCD\xCD", "",
                                                   "Thirty-six characters exactly here..", "end"}),
       4, 0, 0, 19, 8, 42, 8,
       {
           R"(╔════════════════════════════════════════╗)",
           R"(║                                        ║)",
           R"(║  Line with arrows ↑ and ↓, rule ──══   ║)",
           R"(║                                        ║)",
           R"(║  Thirty-six characters exactly here..  ║)",
           R"(║  end                                   ║)",
           R"(║                                        ║)",
           R"(╚════════════════════════════════════════╝)",
       },
       {
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTFFF",
           "FFFTTTFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
           "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
       }},
      {"count 0", lines_of({"never shown"}), 0, 0, 0, 37, 10, 6, 4,
       {R"(╔════╗)", R"(║    ║)", R"(║    ║)", R"(╚════╝)"},
       {"FFFFFF", "FFFFFF", "FFFFFF", "FFFFFF"}},
      {"row 0 and column 10", lines_of({"One Moment Please"}), 1, 10, 0, 10, 10, 23, 5, one,
       one_attr},
      {"column 5 and row 3", lines_of({"One Moment Please"}), 1, 5, 3, 5, 3, 23, 5, one, one_attr},
      // Beyond the screen: moved back onto it, cut to fit with the frame whole.
      {"past the right and bottom edges", lines_of({"One Moment Please"}), 1, 70, 23, 58, 21, 23, 5,
       one, one_attr},
      {"more lines than the screen holds", lines_of(tall_lines), 24, 0, 0, 36, 1, 9, 25, tall_text,
       tall_attr},
      {"a line wider than the screen", lines_of({ninety}), 1, 0, 0, 1, 10, 80, 5,
       {"╔" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "═"; return s; }() + "╗",
        "║" + std::string(78, ' ') + "║", "║  " + cut + "  ║", "║" + std::string(78, ' ') + "║",
        "╚" + [] { std::string s; for (int i = 0; i < 78; ++i) s += "═"; return s; }() + "╝"},
       {std::string(80, 'F'), std::string(80, 'F'), "FFF" + std::string(74, 'T') + "FFF",
        std::string(80, 'F'), std::string(80, 'F')}},
      {"a count beyond the lines given", {"", "only"}, 3, 0, 0, 35, 9, 10, 7,
       {R"(╔════════╗)", R"(║        ║)", R"(║  only  ║)", R"(║        ║)", R"(║        ║)",
        R"(║        ║)", R"(╚════════╝)"},
       {"FFFFFFFFFF", "FFFFFFFFFF", "FFFTTTTFFF", "FFFFFFFFFF", "FFFFFFFFFF", "FFFFFFFFFF",
        "FFFFFFFFFF"}},
  };
  // clang-format on
  const auto colours = test_colours();
  for (const auto& c : cases) {
    // On a blank screen: the golden.
    int16_t column = c.column, row = c.row;
    // WIN overwrites column and row with the place it used, hence the copies: the table row must
    // keep the request for the second round.
    windows::WIN(column, row, c.lines, c.count, colours);
    EXPECT_EQ(column, c.want_column) << c.name;
    EXPECT_EQ(row, c.want_row) << c.name;
    EXPECT_TRUE(
        golden::matches(tm(), {c.want_row - 1, c.want_column - 1, c.text, c.attrs}, kLegend))
        << c.name;
    windows::WINCLOSE();
    for (int r = 0; r < 25; ++r) ASSERT_EQ(golden::text_row(tm(), r), "") << c.name << " row " << r;

    // Over a pattern: nothing outside the window changes, and closing puts every cell back.
    tm().fill_pattern();
    const auto before = wintest::cells(m());
    // The request again, and not the place returned by the first call, so that centring and moving
    // back are also done over the pattern.
    column = c.column;
    row = c.row;
    windows::WIN(column, row, c.lines, c.count, colours);
    // Column and row now hold the place WIN reported, so the rectangle left out is the one the
    // window says it covers.
    EXPECT_EQ(wintest::changed_outside(before, wintest::cells(m()), row - 1, column - 1, c.width,
                                       c.height),
              0)
        << c.name;
    windows::WINCLOSE();
    EXPECT_TRUE(wintest::cells(m()) == before) << c.name;
    // The next case compares its closed window with a blank screen, so the pattern must not stay.
    tm().fill_screen(' ', 7);
  }
}

// Four lines, the longest of 44 characters, make a box of 50 by 8. Centred, it lands at column 31
// / 2 = 15 and row 17 / 2 = 8.
const std::vector<std::string> kDiskettePrompt =
    lines_of({"Please insert the Start Diskette in drive A:", "",
              "Strike the [Enter] key to continue.", "Strike the [Esc] key to abort."});

TEST_F(Windows, MessageBoxesWaitForTheirKeys) {
  struct Case {
    const char* name;
    bool ask;  // MSGASK rather than MESSAGES
    std::vector<std::string> lines;
    Keys keys;
    // Compared for MSGASK alone, where it is the character code of the key that ended the box: 27
    // for Esc, 13 for Enter. MESSAGES gives no answer, so its 0 is not used.
    int16_t want_answer;
    int16_t want_column, want_row;
    int width, height;
    // Keys typed after the one that ends the box must stay in the keyboard. In the last case Tab
    // is passed over, Enter ends the box and Esc is left, which makes 1.
    int keys_left;
  };
  // clang-format off
  const Case cases[] = {
      {"MESSAGES ignores all but Enter", false, lines_of({"Saved."}),
       {{27, 0}, {0, 59}, {0, 72}, {0, 80}, {'y', 0}, {13, 0}, {'x', 0}}, 0, 34, 10, 12, 5, 1},
      {"MSGASK: Esc", true, kDiskettePrompt, {{'y', 0}, {0, 59}, {27, 0}}, 27, 15, 8, 50, 8, 0},
      {"MSGASK: Enter", true, kDiskettePrompt, {{9, 0}, {13, 0}, {27, 0}}, 13, 15, 8, 50, 8, 1},
  };
  // clang-format on
  const auto colours = test_colours();
  for (const auto& c : cases) {
    tm().fill_pattern();
    const auto before = wintest::cells(m());
    int16_t column = 0, row = 0, answer = -5;
    // Element 0 of the array is not a line, so five elements make a count of 4.
    const int16_t count = static_cast<int16_t>(c.lines.size() - 1);
    {
      // The checks run on the typing thread and refer to locals of this test. The block's end
      // joins that thread before the keys are counted below, as some may be pushed after the box
      // has closed.
      wintest::Typist typist(
          m(),
          [&] {
            const auto now = wintest::cells(m());
            // A cell is two bytes, the character first. For the "Saved." box at row 10, column 34,
            // the top left corner is at (9 * 80 + 33) * 2 = 1506 and must hold 0xC9, the code for
            // ╔. The bottom right one is at row 13, column 44, counted from 0, and must hold 0xBC,
            // the code for ╝.
            const int r0 = c.want_row - 1, c0 = c.want_column - 1;
            EXPECT_EQ(now[static_cast<size_t>((r0 * 80 + c0) * 2)], 0xC9) << c.name;
            const int r1 = r0 + c.height - 1, c1 = c0 + c.width - 1;
            EXPECT_EQ(now[static_cast<size_t>((r1 * 80 + c1) * 2)], 0xBC) << c.name;
            EXPECT_EQ(wintest::changed_outside(before, now, r0, c0, c.width, c.height), 0)
                << c.name;
            // While a box waits, the cursor must be hidden and stand in the top left corner of the
            // screen.
            EXPECT_FALSE(m().video().cursor_visible()) << c.name;
            EXPECT_EQ(m().video().cursor_row(), 0) << c.name;
            EXPECT_EQ(m().video().cursor_col(), 0) << c.name;
          },
          c.keys);
      if (c.ask) windows::MSGASK(column, row, c.lines, count, colours, answer);
      else windows::MESSAGES(column, row, c.lines, count, colours);
    }
    if (c.ask) {
      EXPECT_EQ(answer, c.want_answer) << c.name;
    }
    EXPECT_EQ(column, c.want_column) << c.name;
    EXPECT_EQ(row, c.want_row) << c.name;
    // No WINCLOSE comes before this: the message boxes have to put the screen back before they
    // return.
    EXPECT_TRUE(wintest::cells(m()) == before) << c.name;
    EXPECT_EQ(m().keyboard().keys_waiting(), c.keys_left) << c.name;
    // Empties the keyboard, or the next box would read a leftover key before its own. A leftover
    // Esc, for one, would end an MSGASK.
    while (m().keyboard().keys_waiting() > 0) {
      uint8_t a = 0, s = 0;
      m().keyboard().pop(a, s);
    }
  }
}

TEST_F(Windows, WaitNoticeStaysOnTheScreen) {
  // A key is ready before the call, so if OMP did read one, it would return and fail the count
  // below instead of hanging the test.
  tm().key('k', 0);
  windows::OMP(test_colours());
  EXPECT_TRUE(golden::matches(tm(),
                              {9,
                               28,
                               {
                                   R"(╔═════════════════════╗)",
                                   R"(║                     ║)",
                                   R"(║  One Moment Please  ║)",
                                   R"(║                     ║)",
                                   R"(╚═════════════════════╝)",
                               },
                               {
                                   "FFFFFFFFFFFFFFFFFFFFFFF",
                                   "FFFFFFFFFFFFFFFFFFFFFFF",
                                   "FFFTTTTTTTTTTTTTTTTTFFF",
                                   "FFFFFFFFFFFFFFFFFFFFFFF",
                                   "FFFFFFFFFFFFFFFFFFFFFFF",
                               }},
                              kLegend));
  EXPECT_EQ(m().keyboard().keys_waiting(), 1);  // it does not wait
}

class WindowsDeathTest : public pctest::OnMachine {};

TEST_F(WindowsDeathTest, AltF10InAMessageBoxEndsTheProgram) {
  // The fast style runs the box in a forked child that carries on from the present state, with the
  // pattern and the key already in place.
  GTEST_FLAG_SET(death_test_style, "fast");
  tm().fill_pattern();
  // Scan code 113 is Alt-F10. It is typed beforehand and not by a Typist, because a forked child
  // keeps just the thread that forked.
  tm().key(0, 113);
  auto box = [] {
    int16_t column = 0, row = 0;
    const int16_t count = 1;
    windows::MESSAGES(column, row, lines_of({"Saved."}), count, test_colours());
    // Reached when MESSAGES returns normally. Code 3 then fails the check for code 0, so a box
    // that merely closes is not taken for one that ended the program.
    std::_Exit(3);
  };
  EXPECT_EXIT(box(), ::testing::ExitedWithCode(0), "");
  // Read in the parent, which filled the screen with the pattern itself, so blank rows here mean
  // that the clearing done in the child reaches the screen the parent sees.
  for (int r = 0; r < 25; ++r) EXPECT_EQ(tm().row(r), std::string(80, ' ')) << r;
}

}  // namespace
