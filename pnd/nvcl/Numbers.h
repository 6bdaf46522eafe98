#pragma once
// How the borehole client turns the services' text into numbers, and numbers
// back into text.
//
// The leading-number rule: after leading blanks, the longest leading decimal
// number (an optional sign, digits with at most one point, an optional
// exponent) is read; anything after it is ignored.  "inf", "nan" and
// hexadecimal floats are no decimal numbers.  An integer is read the same way
// in base 10, or in base 16 after "0x".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pnd::nvcl {

// The leading decimal number; NaN when the text starts with none.
double readNumber(std::string_view text);
// The leading integer (saturated to 64 bits); none when there is no number.
std::optional<int64_t> readInteger(std::string_view text);
// readInteger clamped to 32 bits; 0 when there is no number.
int readInt(std::string_view text);
// The shortest text that reads back to the same value ("12.5", "1e+20").
std::string numberText(double value);

}  // namespace pnd::nvcl
