/*
 * Table tests for toolkit routines that rewrite a string in place: XNUM lays out a number for
 * printing, the BASPAD family strips blanks from the ends. As the argument itself is changed, the
 * table cases run on a copy and keep the input for the failure message.
 */
#include <gtest/gtest.h>

#include <string>

#include "toolkit/toolkit.h"

namespace {

TEST(Xnum, Formats) {
  struct Case {
    std::string value;
    int16_t decimals, percent;
    std::string want;
  };
  // Extra decimals are cut, so .25 with one decimal gives .2, and no zero is put before the point.
  // An empty value stays empty even when a percent sign is asked for.
  const Case cases[] = {
      {" 3.4", 2, 0, "3.40"},
      {" 3.4", 0, 0, "3"},
      {" 1234.5", 2, 0, "1,234.50"},
      {"-1234", 0, 1, "-1,234%"},
      {"", 2, 1, ""},
      {" .25", 1, 1, ".2%"},
      {" 12", 2, 0, "12.00"},
      {" 999", 0, 0, "999"},
      {" 1000000", 0, 0, "1,000,000"},
      {" 3.14159", 3, 0, "3.141"},  // cut, not rounded
      // Results that a 16-character work area could not hold come back whole.
      {" 1234567890.5", 4, 1, "1,234,567,890.5000%"},
      {" 1", 20, 0, "1.00000000000000000000"},
  };
  for (const auto& c : cases) {
    std::string v = c.value;
    toolkit::XNUM(v, c.decimals, c.percent);
    EXPECT_EQ(v, c.want) << "[" << c.value << "] " << c.decimals << " " << c.percent;
  }
}

TEST(Baspad, TrimsSpacesAndNuls) {
  using Trim = void (*)(std::string&);
  struct Case {
    const char* routine;
    Trim trim;
    std::string in, want;
  };
  // The length is given because the NUL at the end would otherwise be lost: 2 blanks, 4 characters
  // and 1 NUL make 7.
  const std::string field("  AB C\0", 7);
  const Case cases[] = {
      {"BASPAD", toolkit::BASPAD, field, "AB C"},
      {"BASPADL", toolkit::BASPADL, field, std::string("AB C\0", 5)},
      {"BASPADR", toolkit::BASPADR, field, "  AB C"},
      {"BASPAD", toolkit::BASPAD, std::string(32, '\0'), ""},
      {"BASPADL", toolkit::BASPADL, std::string(32, '\0'), ""},
      {"BASPADR", toolkit::BASPADR, std::string(32, '\0'), ""},
      {"BASPAD", toolkit::BASPAD, "", ""},
      {"BASPAD", toolkit::BASPAD, "   ", ""},
      {"BASPAD", toolkit::BASPAD, "x", "x"},
      {"BASPAD", toolkit::BASPAD, std::string("\0\0 Ledger \0", 11), "Ledger"},
      {"BASPAD", toolkit::BASPAD, "\tTab\t", "\tTab\t"},  // only spaces and NULs are blank
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    c.trim(s);
    EXPECT_EQ(s, c.want) << c.routine << " of " << c.in.size() << " bytes";
  }
}

// 40005 characters go in and 40001 must come out, past the 32767 that a signed 16-bit position can
// hold.
TEST(Baspad, TextLongerThanSixteenBitPositions) {
  std::string s = "  " + std::string(40000, 'a') + "b  ";
  toolkit::BASPAD(s);
  EXPECT_EQ(s.size(), 40001u);
  EXPECT_EQ(s.back(), 'b');
  EXPECT_EQ(s.front(), 'a');
}

}  // namespace
