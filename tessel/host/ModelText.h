// Text forms shared by the model classes: numbers as "%.15g", lists as
// "[" entries joined by "," "]", records as "{name: value, ...}", null as
// "null".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/Value.h"

namespace tessel::modeltext {

std::string number(double value);
std::string optionalInt(const std::optional<int32_t>& value);
std::string intList(const std::vector<int32_t>& values);
// Any runtime value: records as "{name: value, ...}", lists of values in
// brackets, the rest as the runtime writes it.
std::string value(const hostrt::Dyn& v);

// Reads a number from the start of a text: leading white space, an optional
// sign, then decimal digits or "0x"/"0X" and hexadecimal digits.  No value
// when no digit can be read.  Never octal; values beyond 32 bits saturate.
std::optional<int32_t> readNumber(std::string_view text);

}  // namespace tessel::modeltext
