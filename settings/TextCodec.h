// The character-level encodings of the serialization text: numbers, strings,
// bytes and dates, and UTF-8 handling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io/AppendUtf8.h"

namespace settings::codec {

// The byte alphabet: standard Base64 letters and digits, then "%" (62) and
// ":" (63); no padding.
inline constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%:";

// "%.15g" in the C locale, whatever the process locale.
std::string floatText(double v);
// Converts the longest prefix of `text` that is a decimal floating-point
// number (optional sign, digits with an optional point, optional exponent),
// ignoring the process locale; NaN when there is none.  Overflow gives an
// infinity.
double parseFloatPrefix(std::string_view text);

// Percent-encoding of a UTF-8 string: ASCII letters, digits and ! ' ( ) * - . _
// stay, every other byte becomes "%" and two uppercase hex digits.
std::string encodeString(std::string_view utf8);
// The reverse, on the characters (code points) of the text: "+" is a space,
// "%" and two characters is a byte (a non-hex character counts as 0), a "%"
// among the last two characters stays, a character above 127 is "?".  When a
// byte is 128 or more the bytes are read as UTF-8 (invalid sequences become
// U+FFFD).  The result is UTF-8.
std::string decodeString(std::u32string_view encoded);

std::string encodeBytes(const std::vector<uint8_t>& bytes);
// Characters outside the alphabet count as 0; a lone trailing character gives
// nothing.
std::vector<uint8_t> decodeBytes(std::u32string_view chars);

// UTF-8 text to code points; each byte of an invalid sequence is U+FFFD.
std::u32string toCodePoints(std::string_view utf8);
using corvane::io::appendUtf8;
// Invalid sequences replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// Milliseconds since the epoch of a local date text: "YYYY-MM-DD hh:mm:ss"
// (19 characters), "YYYY-MM-DD" (10, local midnight) or "hh:mm:ss" (8, that
// time after the epoch).  Anything else throws "Invalid date format : <text>".
double parseDateText(std::string_view text);
// "YYYY-MM-DD hh:mm:ss" in local time.
std::string localDateText(double ms);

}  // namespace settings::codec
