/*
 * Picks the sequence length from the code point's range: the lead byte carries the high bits and
 * each later byte six more. Counting skips continuation bytes, so malformed text is counted
 * without an error.
 */
#include "platform/io/AppendUtf8.h"

namespace corvane::io {

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

size_t utf8CharacterCount(std::string_view text) {
  size_t n = 0;
  for (const char c : text)
    if (!isUtf8Continuation(c)) ++n;
  return n;
}

}  // namespace corvane::io
