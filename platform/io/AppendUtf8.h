#pragma once
// One code point appended to a text as UTF-8.

#include <cstdint>
#include <string>

namespace corvane::io {

// `codePoint` (at most U+10FFFF) as one to four UTF-8 bytes at the end of `out`.
void appendUtf8(std::string& out, uint32_t codePoint);

}  // namespace corvane::io
