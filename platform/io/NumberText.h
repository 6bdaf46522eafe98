// The span of a decimal number written at the start of a text: an optional
// sign, digits with an optional fraction (at least one digit in all), then
// an optional exponent, taken only when it has digits ("1e" reads as "1").
// The readers of SVG values and of model configurations share it.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::io {

// The number of characters of that number at the start of `text`; 0 when
// no number starts there (no blanks are skipped).
size_t decimalNumberLength(std::string_view text);

}  // namespace corvane::io
