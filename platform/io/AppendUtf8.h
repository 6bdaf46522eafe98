#pragma once
// UTF-8 by hand: one code point appended to a text, and texts counted in
// characters rather than bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::io {

// `codePoint` (at most U+10FFFF) as one to four UTF-8 bytes at the end of `out`.
void appendUtf8(std::string& out, uint32_t codePoint);

// Whether the byte continues a UTF-8 sequence (10xxxxxx).
inline bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters of a UTF-8 text: every byte but the continuation bytes.
size_t utf8CharacterCount(std::string_view text);

}  // namespace corvane::io
