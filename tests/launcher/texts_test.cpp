/*
 * Pins down the exact texts and key codes the launcher shows or accepts: dates, numbers, the key
 * table, message boxes and the key line. Inputs with several variants run through small case
 * tables, and a failing row of the key or warning tables prints its index or shift value. Message
 * boxes come back as Lines, which are read from index 1, so the last line stands at the index
 * line_count returns.
 */
#include <gtest/gtest.h>

#include "core/texts.h"

namespace launcher {
namespace {

TEST(Texts, DateText) {
  struct Case {
    const char* current;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{"03-05-1991", "March 5, 1991"},
                                         {"12-25-1990", "December 25, 1990"},
                                         {"01-01-2000", "January 1, 2000"},
                                         {"10-31-2024", "October 31, 2024"}}) {
    EXPECT_EQ(date_text_from_current_date(c.current), c.expected);
  }
  // "March 5, 1991" is exactly 13 characters, so this rules out padding and a leading zero in the
  // day.
  EXPECT_EQ(date_text_from_current_date("03-05-1991").size(), 13U);
}

// Packs a date as DOS does: years since 1980 from bit 9 up, month in bits 5 to 8, day in the low
// five. March 5, 1991 gives 11 * 512 + 3 * 32 + 5 = 5733. Nothing is range-checked, which lets the
// tests pass months 0, 13 and 15; 2107 is the last year that fits, at 127.
uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

TEST(Texts, ReleaseDate) {
  EXPECT_EQ(release_date_text(dos_date(1991, 3, 5)), "March 5, 1991");
  EXPECT_EQ(release_date_text(dos_date(2107, 12, 31)), "December 31, 2107");
  EXPECT_EQ(release_date_text(dos_date(1980, 0, 1)), "Unknown");
  EXPECT_EQ(release_date_text(dos_date(1990, 13, 1)), "Unknown");
  EXPECT_EQ(release_date_text(dos_date(1990, 15, 1)), "Unknown");
  EXPECT_EQ(release_date_text(std::nullopt), "Unknown");
}

TEST(Texts, NumberText) {
  struct Case {
    float value;
    const char* expected;
  };
  // A number that isn't negative gets a space where the minus sign would stand. 3.4F is not
  // exactly 3.4, so the text has to be rounded to float precision, and 1e7F must come out in plain
  // digits without an exponent.
  for (const Case& c : std::vector<Case>{{3.4F, " 3.4"},
                                         {12.0F, " 12"},
                                         {1234.5F, " 1234.5"},
                                         {-0.5F, "-0.5"},
                                         {0.0F, " 0"},
                                         {1e7F, " 10000000"}}) {
    EXPECT_EQ(number_text(c.value), c.expected);
  }
}

TEST(Texts, KeyTable) {
  const auto t = default_key_table();
  EXPECT_EQ(t[0], "\xFF\r\xFF\t");
  // Each key is 0xFF followed by its code, and some codes are themselves a NUL and one more byte.
  // Those strings need the explicit length 3, since the literal would otherwise end at the NUL.
  EXPECT_EQ(t[1], std::string("\xFF\0\x49", 3));
  EXPECT_EQ(t[27], "\xFF\x1B");
  EXPECT_EQ(t[30], std::string("\xFF\0;", 3));
  EXPECT_EQ(t[37], std::string("\xFF\0P", 3));
  for (int k : {10, 15, 20, 31, 33, 35, 40}) EXPECT_EQ(t[static_cast<std::size_t>(k)], "") << k;
  // Esc only in set 27, Space in 29 and 34
  for (std::size_t k = 0; k < t.size(); ++k) {
    // Comparing with k == 27 checks both ways: the key must be in that set and absent from the
    // others.
    EXPECT_EQ(t[k].find("\xFF\x1B") != std::string::npos, k == 27) << k;
    EXPECT_EQ(t[k].find("\xFF ") != std::string::npos, k == 29 || k == 34) << k;
  }
}

TEST(Texts, KeyboardWarning) {
  struct Case {
    int shift;
    std::size_t count;
    // Line numbers with their expected text; just the listed lines are compared, the count covers
    // the rest.
    std::vector<std::pair<std::size_t, std::string>> lines;
  };
  // clang-format off
  const std::vector<Case> cases{
      {0, 0, {}},
      {16, 0, {}},    // SCROLL LOCK
      {3, 0, {}},     // both shift keys
      {64, 7, {{1, "KEYBOARD WARNING:"}, {3, "The CAPS LOCK key is currently on.  We recommend that"},
               {5, "to enter data in upper and lower case."}, {6, ""}, {7, "Strike the [Enter] key to continue."}}},
      {32, 11, {{3, "The NUM LOCK key is currently on.  To properly use this"},
                {9, "       the shift key simultaneously."}, {11, "Strike the [Enter] key to continue."}}},
      {96 | 16, 15, {{3, "The CAPS LOCK key is currently on.  We recommend that"},
                     {7, "The NUM LOCK key is currently on.  To properly use this"},
                     {12, "NOTE:  You can still use the numeric key pad by holding"}, {14, ""}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const Lines l = keyboard_warning_lines(c.shift);
    EXPECT_EQ(static_cast<std::size_t>(line_count(l)), c.count) << c.shift;
    for (const auto& [n, text] : c.lines) {
      ASSERT_LT(n, l.size());
      EXPECT_EQ(l[n], text) << c.shift << " line " << n;
    }
  }
}

TEST(Texts, BoxLines) {
  const Lines info = information_lines("3.40", "March 5, 1991");
  ASSERT_EQ(line_count(info), 7);
  EXPECT_EQ(info[3], "   Version Number: 3.40");
  EXPECT_EQ(info[5], "     Release Date: March 5, 1991");
  EXPECT_EQ(info[7], "Press the [Enter] key to continue.");
  const Lines exit = exit_lines();
  ASSERT_EQ(line_count(exit), 4);
  EXPECT_EQ(exit[1], "Are you sure you want to exit to DOS?");
  EXPECT_EQ(exit[4], "Strike the [Esc] key to abort.");
  EXPECT_EQ(line_count(menu_help_lines(false)), 5);
  const Lines help = menu_help_lines(true);
  // True adds two lines to the five: a blank one and the note about leaving to DOS.
  ASSERT_EQ(line_count(help), 7);
  EXPECT_EQ(help[1], "    [\x18]      - Previous Option");
  EXPECT_EQ(help[6], "");
  EXPECT_EQ(help[7], "Exit to DOS will end this session.");
  EXPECT_EQ(abort_lines()[3], "The screen system buffer is not active.");
  EXPECT_EQ(no_modules_lines()[3], "No simplified modules can be found.");
}

TEST(Texts, KeyLine) {
  const std::string k = main_menu_key_line();
  ASSERT_EQ(k.size(), 80U);
  EXPECT_EQ(k.substr(0, 25), "[F1]Help  [F2]Information");
  // The gap pushes the right-hand group to the edge: 25 + 33 + 22 = 80 columns.
  EXPECT_EQ(k.substr(25, 33), std::string(33, ' '));
  EXPECT_EQ(k.substr(58), "[\x18\x19]Select  [PgUp]Exit");
}

}  // namespace
}  // namespace launcher
