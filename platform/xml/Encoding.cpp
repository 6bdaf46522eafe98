#include "platform/xml/Encoding.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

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
// Blank lines before the declaration are skipped: servers that write their
// replies from templates often send one.
std::string_view declaredEncoding(std::string_view text) {
  text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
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

// Whether `bytes` are well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool isUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const auto b = uint8_t(bytes[i]);
    size_t n = 0;
    uint32_t c = 0, least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b < 0xE0) {
      n = 1, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      n = 2, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
      n = 3, c = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (i + n >= bytes.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto t = uint8_t(bytes[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += n + 1;
  }
  return true;
}

// windows-1252 where it differs from ISO-8859-1: 0x80 to 0x9F (the five
// codes it leaves free stay the control characters ISO-8859-1 has there).
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string fromSingleByte(std::string_view bytes, bool windows1252) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    const auto b = uint8_t(c);
    appendUtf8(out, windows1252 && b >= 0x80 && b < 0xA0 ? kWindows1252[b - 0x80] : b);
  }
  return out;
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> aliases) {
  for (std::string_view alias : aliases)
    if (equalsIgnoringCase(name, alias)) return true;
  return false;
}

// The registered names of ISO-8859-1, and the one Java's writers print.
bool isLatin1(std::string_view name) {
  return isOneOf(name, {"ISO-8859-1", "ISO_8859-1", "ISO8859-1", "ISO8859_1", "ISO_8859-1:1987", "iso-ir-100",
                        "latin1", "latin-1", "l1", "IBM819", "CP819", "csISOLatin1"});
}

bool isWindows1252(std::string_view name) { return isOneOf(name, {"windows-1252", "cp1252", "x-cp1252"}); }

}  // namespace

std::string asUtf8(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE")) return fromUtf16(bytes, 2, false);
  if (bytes.starts_with("\xFE\xFF")) return fromUtf16(bytes, 2, true);
  if (bytes.starts_with(std::string_view("<\0?\0", 4))) return fromUtf16(bytes, 0, false);
  if (bytes.starts_with(std::string_view("\0<\0?", 4))) return fromUtf16(bytes, 0, true);
  // Without a mark or a declaration: "<" and a first name character, each
  // in sixteen bits.
  if (bytes.size() >= 4 && bytes[0] == '<' && bytes[1] == 0 && bytes[2] != 0 && bytes[3] == 0)
    return fromUtf16(bytes, 0, false);
  if (bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == '<' && bytes[2] == 0 && bytes[3] != 0)
    return fromUtf16(bytes, 0, true);
  const std::string_view declared = declaredEncoding(bytes);
  if (isLatin1(declared)) return fromSingleByte(bytes, false);
  if (isWindows1252(declared)) return fromSingleByte(bytes, true);
  // No UTF-8 mark: UTF-8, unless the bytes cannot be UTF-8.  Then the
  // encoding was named only in the HTTP header, or the declaration is a
  // template's while the server wrote its default (a Java servlet's writer
  // declares "UTF-8" and writes ISO-8859-1), and for the services' texts
  // that is ISO-8859-1.  Broken UTF-8 never reaches the tree.
  if (!bytes.starts_with("\xEF\xBB\xBF") && !isUtf8(bytes)) return fromSingleByte(bytes, false);
  return std::string(bytes);
}

}  // namespace corvane::xml
