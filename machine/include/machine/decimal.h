// A decimal number in text, as std::from_chars reads a double in its general format.
#pragma once

#include <charconv>

namespace machine {

// What std::from_chars(first, last, value) does for a double in chars_format::general: the
// same text taken (an optional minus, digits with an optional point, an optional exponent,
// or inf, infinity, nan and nan(...) in any case; no plus, no blanks, no hexadecimal), the
// same value, and the same result: ptr past the number, or first with invalid_argument when
// there is none; result_out_of_range, value untouched, when it is beyond a double. The text is
// converted by strtod_l in the C locale rather than by from_chars, whose doubles need the
// maths library: pchost, which reads printers' PCL values, would load it at every start for
// that alone.
std::from_chars_result parse_decimal(const char* first, const char* last, double& value);

}  // namespace machine
