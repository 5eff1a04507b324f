// Decimal numbers in text, as the C++ run-time's from_chars and to_chars have them, without the
// maths library those need for floating-point numbers: every program that links them would
// load it at its start for that alone.
#pragma once

#include <charconv>
#include <string>

namespace machine {

// What std::from_chars(first, last, value) does for a double in chars_format::general: the
// same text taken (an optional minus, digits with an optional point, an optional exponent,
// or inf, infinity, nan and nan(...) in any case; no plus, no blanks, no hexadecimal), the
// same value, and the same result: ptr past the number, or first with invalid_argument when
// there is none; result_out_of_range, value untouched, when it is beyond a double. The text is
// converted by strtod_l in the C locale.
std::from_chars_result parse_decimal(const char* first, const char* last, double& value);

// What std::to_chars(first, last, value, std::chars_format::fixed) writes for a float, as a
// string: the fewest digits after the point that read back as the same float ("0.1", "3",
// "-0", "1000000", "inf", "nan"), each correctly rounded. Made by snprintf in the C locale.
std::string shortest_fixed(float value);

// The whole numbers std::nearbyint (ties to even, as the default rounding has them) and
// std::trunc give a finite double, with neither.
double nearest_even(double value);
double toward_zero(double value);

}  // namespace machine
