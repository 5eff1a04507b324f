#include "machine/decimal.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace machine {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text at p begins with word, in any case.
bool starts_with_word(const char* p, const char* last, const char* word) {
  for (; *word != '\0'; ++p, ++word) {
    if (p == last || (*p | 0x20) != *word) return false;
  }
  return true;
}

// Where the number at p ends by from_chars' grammar; p when there is none.
const char* number_end(const char* p, const char* last) {
  const char* q = p;
  if (q < last && *q == '-') ++q;
  if (starts_with_word(q, last, "infinity")) return q + 8;
  if (starts_with_word(q, last, "inf")) return q + 3;
  if (starts_with_word(q, last, "nan")) {
    q += 3;
    if (q < last && *q == '(') {
      const char* r = q + 1;
      while (r < last && (digit(*r) || ((*r | 0x20) >= 'a' && (*r | 0x20) <= 'z') || *r == '_'))
        ++r;
      if (r < last && *r == ')') q = r + 1;
    }
    return q;
  }
  size_t digits = 0;
  for (; q < last && digit(*q); ++q) ++digits;
  if (q < last && *q == '.')
    for (++q; q < last && digit(*q); ++q) ++digits;
  if (digits == 0) return p;
  if (q < last && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    if (e < last && (*e == '+' || *e == '-')) ++e;
    if (e < last && digit(*e)) {
      while (e < last && digit(*e)) ++e;
      q = e;
    }
  }
  return q;
}

// The C locale, made once: strtod_l reads a point as the decimal point, whatever locale the
// program has set.
locale_t c_numbers() {
  static const locale_t kC = ::newlocale(LC_NUMERIC_MASK, "C", nullptr);
  return kC;
}

}  // namespace

std::from_chars_result parse_decimal(const char* first, const char* last, double& value) {
  const char* end = number_end(first, last);
  if (end == first) return {first, std::errc::invalid_argument};
  const std::string text(first, end);
  errno = 0;
  const double v = ::strtod_l(text.c_str(), nullptr, c_numbers());
  // strtod says ERANGE for a result too small to be normal as well; from_chars only when the
  // number overflows or vanishes to zero.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (errno == ERANGE && (v == 0 || v == kInf || v == -kInf))
    return {end, std::errc::result_out_of_range};
  value = v;
  return {end, std::errc{}};
}

std::string shortest_fixed(float value) {
  if (value != value) return std::signbit(value) ? "-nan" : "nan";
  if (value == std::numeric_limits<float>::infinity()) return "inf";
  if (value == -std::numeric_limits<float>::infinity()) return "-inf";
  const locale_t before = ::uselocale(c_numbers());
  std::string text;
  // A float's fixed notation needs at most 45 digits after the point (for its smallest,
  // 1e-45): the first count that reads back as the value is the shortest.
  char buf[64];
  for (int digits = 0; digits <= 45 && text.empty(); ++digits) {
    const int n = std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(value));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) break;
    if (std::strtof(buf, nullptr) == value) text.assign(buf, static_cast<size_t>(n));
  }
  ::uselocale(before);
  return text;
}

// Beyond 2^52 every double is whole; below it, adding and taking away 2^52 leaves the nearest
// whole number, the tie to the even one, exactly as the hardware rounds. The sign is the
// value's, as it is for -0.4 and -0.
double nearest_even(double value) {
  constexpr double kWhole = 4503599627370496.0;  // 2^52
  const double size = std::fabs(value);
  if (!(size < kWhole)) return value;
  return std::copysign((size + kWhole) - kWhole, value);
}

double toward_zero(double value) {
  constexpr double kWhole = 4503599627370496.0;
  const double size = std::fabs(value);
  if (!(size < kWhole)) return value;
  return std::copysign(static_cast<double>(static_cast<int64_t>(size)), value);
}

}  // namespace machine
