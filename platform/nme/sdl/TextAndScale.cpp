/*
 * Two independent, stateless rules: validUtf8 decodes each sequence and copies or replaces it, and
 * skinScaleFor picks a scale from an override or the display's DPI.
 */
#include "platform/nme/sdl/TextAndScale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nme::sdl {

std::string validUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    size_t len = 0;
    // The smallest value that needs this length; C1 BF decodes to 0x7F, below 0x80, and is refused
    // as overlong.
    char32_t cp = 0, min = 0;
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Only one byte is skipped, so E2 82 41 gives two replacements and keeps the A.
      ++i;
    }
  }
  return out;
}

double skinScaleFor(std::optional<double> dpi, const std::optional<std::string>& override) {
  if (override && !override->empty()) {
    double v = 0;
    const char* b = override->data();
    const char* e = b + override->size();
    auto r = std::from_chars(b, e, v);
    // The number must fill the whole string: 1.5x is ignored. An override may go below 1.
    if (r.ec == std::errc() && r.ptr == e && std::isfinite(v) && v > 0) return v;
  }
  if (!dpi || !std::isfinite(*dpi) || *dpi <= 0) return 1;
  // 144 DPI gives 1.5, while 72 would give 0.75 and is raised to 1.
  return std::max(1.0, *dpi / 96.0);
}

}  // namespace nme::sdl
