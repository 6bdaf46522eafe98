#pragma once
// Number text and number reading in the runtime's forms.

#include <optional>
#include <string>
#include <string_view>

namespace nme {

// "%.15g": at most 15 significant digits, whole values without a decimal
// point, exponent form only for very large or small magnitudes.  Not-finite
// values read "NaN", "Infinity", "-Infinity".
std::string formatNumber(double v);

// The decimal digits of v's integer part (truncated toward zero), however
// large: 1e19 gives "10000000000000000000", never the wrapped value of a
// 64-bit conversion.  Not-finite values as formatNumber writes them.
std::string integerPartText(double v);

// The leading integer of the text: optional blanks, optional sign, then
// decimal digits or "0x"/"0X" and hexadecimal digits.  None when the text does
// not begin with one or the value does not fit in 32 bits.
std::optional<int> parseInt(std::string_view s);

// A number into an Int field: truncated toward zero, NaN gives 0, and values
// beyond the 32-bit range stop at its ends (1e12 gives 2147483647).  Never
// the undefined plain conversion.
int saturatingInt(double v);

// The longest leading decimal number (optional blanks, sign, digits, fraction,
// exponent); NaN when the text does not begin with a number.
double parseFloat(std::string_view s);

}  // namespace nme
