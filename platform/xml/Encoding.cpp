#include "platform/xml/Encoding.h"

#include <cstdint>

#include "platform/io/AppendUtf8.h"

namespace corvane::xml {

namespace {

using corvane::io::appendUtf8;

constexpr uint32_t kReplacement = 0xFFFD;

// `bytes` from `start` as UTF-16 of the given byte order; a lone surrogate
// or a final odd byte becomes U+FFFD.
std::string fromUtf16(std::string_view bytes, size_t start, bool bigEndian) {
  auto unit = [&](size_t i) {
    const auto hi = uint8_t(bytes[bigEndian ? i : i + 1]);
    const auto lo = uint8_t(bytes[bigEndian ? i + 1 : i]);
    return uint32_t(hi << 8 | lo);
  };
  std::string out;
  out.reserve(bytes.size());
  size_t i = start;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = kReplacement;
    }
    appendUtf8(out, c);
  }
  if (i < bytes.size()) appendUtf8(out, kReplacement);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The encoding named by the XML declaration the text begins with, or empty.
std::string_view declaredEncoding(std::string_view text) {
  if (!text.starts_with("<?xml")) return {};
  const std::string_view declaration = text.substr(0, text.find("?>"));
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  const size_t quote = declaration.find_first_of("\"'", key);
  if (quote == std::string_view::npos) return {};
  const size_t end = declaration.find(declaration[quote], quote + 1);
  if (end == std::string_view::npos) return {};
  return declaration.substr(quote + 1, end - quote - 1);
}

bool isLatin1(std::string_view name) {
  for (std::string_view alias : {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "latin1", "latin-1", "l1"})
    if (equalsIgnoringCase(name, alias)) return true;
  return false;
}

}  // namespace

std::string asUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return fromUtf16(bytes, 2, false);
  if (bytes.starts_with("\xFE\xFF")) return fromUtf16(bytes, 2, true);
  if (bytes.starts_with(std::string_view("<\0?\0", 4))) return fromUtf16(bytes, 0, false);
  if (bytes.starts_with(std::string_view("\0<\0?", 4))) return fromUtf16(bytes, 0, true);
  if (isLatin1(declaredEncoding(bytes))) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) appendUtf8(out, uint8_t(c));
    return out;
  }
  return std::string(bytes);
}

}  // namespace corvane::xml
