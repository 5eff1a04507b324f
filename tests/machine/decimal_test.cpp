// parse_decimal reads what std::from_chars reads, without the maths library.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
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

// Every float's shortest fixed text is to_chars's: the edges, and a spread of bit patterns.
TEST(Decimal, WritesWhatToCharsWrites) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               0.1f,
                               0.5f,
                               2.5f,
                               3.14159f,
                               1e10f,
                               1e-10f,
                               123456.789f,
                               16777217.0f,
                               1e38f,
                               3.4028235e38f,
                               1e-45f,
                               1.17549435e-38f,
                               6.02e23f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  for (uint32_t bits = 1; bits < 0xFF800000u; bits += 0x0012345u)
    values.push_back(std::bit_cast<float>(bits));
  for (const float v : values) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    ASSERT_EQ(r.ec, std::errc{});
    EXPECT_EQ(machine::shortest_fixed(v), std::string(buf, r.ptr)) << std::bit_cast<uint32_t>(v);
  }
}

TEST(Decimal, RoundsAsNearbyintAndTrunc) {
  for (const double v :
       {0.0, -0.0, 0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, 1e15 + 0.5,
        4503599627370495.5, 4503599627370497.0, 1e300, -1e300, 7.3, -7.7, 32767.5}) {
    EXPECT_EQ(std::bit_cast<uint64_t>(machine::nearest_even(v)),
              std::bit_cast<uint64_t>(std::nearbyint(v)))
        << v;
    EXPECT_EQ(std::bit_cast<uint64_t>(machine::toward_zero(v)),
              std::bit_cast<uint64_t>(std::trunc(v)))
        << v;
  }
}

}  // namespace
