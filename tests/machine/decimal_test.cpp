// parse_decimal reads what std::from_chars reads, without the maths library.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "machine/decimal.h"

namespace {

TEST(Decimal, ReadsWhatFromCharsReads) {
  const std::vector<std::string> cases = {"0",        "1",
                                          "-1",       "12.5",
                                          ".5",       "5.",
                                          "1e3",      "1E-3",
                                          "-2.5e+2",  "1e",
                                          "1e+",      "1.5x",
                                          "007",      "123456789012345678901234567890",
                                          "0.1",      "3.14159265358979323846",
                                          "1e308",    "1e309",
                                          "-1e309",   "1e-400",
                                          "4.9e-324", "2e-310",
                                          "inf",      "-INF",
                                          "Infinity", "infinit",
                                          "nan",      "NaN(123)",
                                          "nan(",     "+1",
                                          " 1",       "",
                                          "-",        ".",
                                          "e5",       "0x1A",
                                          "1,5",      "--1",
                                          "1..2"};
  for (const std::string& c : cases) {
    SCOPED_TRACE("\"" + c + "\"");
    double want = -7, got = -7;
    const auto w = std::from_chars(c.data(), c.data() + c.size(), want);
    const auto g = machine::parse_decimal(c.data(), c.data() + c.size(), got);
    EXPECT_EQ(g.ptr - c.data(), w.ptr - c.data());
    EXPECT_EQ(static_cast<int>(g.ec), static_cast<int>(w.ec));
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got));
    else EXPECT_EQ(got, want);  // the same double, bit for bit, or untouched alike
  }
}

}  // namespace
