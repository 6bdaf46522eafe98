#include "pnd/dataset/NameOrder.h"

#include <algorithm>
#include <cstdint>

namespace pnd {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point starting at s[i]; none for a malformed sequence.
std::optional<uint32_t> decodeAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) return std::nullopt;
  if (extra == 0) return c;
  uint32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(d)) return std::nullopt;
    cp = (cp << 6) | (d & 0x3F);
  }
  return cp;
}

// The first UTF-16 unit of a code point.
uint32_t firstUnit(uint32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

}  // namespace

bool utf16Less(std::string_view a, std::string_view b) {
  auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (ib == b.end()) return false;  // equal, or b is a prefix of a
  if (ia == a.end()) return true;   // a is a proper prefix of b
  // Back up to the start of the character that differs (same bytes before it).
  size_t i = static_cast<size_t>(ia - a.begin());
  while (i > 0 && isContinuation(static_cast<unsigned char>(a[i]))) --i;
  auto ca = decodeAt(a, i);
  auto cb = decodeAt(b, i);
  if (!ca || !cb) return static_cast<unsigned char>(*ia) < static_cast<unsigned char>(*ib);
  uint32_t ua = firstUnit(*ca), ub = firstUnit(*cb);
  if (ua != ub) return ua < ub;
  return *ca < *cb;  // the same high surrogate: the low ones follow code point order
}

bool nameLess(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a) return b.has_value();
  if (!b) return false;
  return utf16Less(*a, *b);
}

}  // namespace pnd
