/*
 * Turns numbers, strings, byte blocks and dates into settings text and back. The encoders take
 * UTF-8 or raw bytes and give plain ASCII, while decodeString and decodeBytes work on code points,
 * which toCodePoints makes from UTF-8. Validity of UTF-8 is decided in decodeOne alone, so
 * toCodePoints and sanitizeUtf8 agree on what is broken. Number conversion ignores the process
 * locale, whereas the calendar dates follow the process time zone. The reverse byte table and the
 * C locale are built on first use and then kept.
 */
#include "settings/TextCodec.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale.h>

#include "settings/Error.h"

namespace settings::codec {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One UTF-8 sequence at p (n bytes available): its length, or 0 when invalid
// (truncated, overlong, a surrogate or beyond U+10FFFF).
size_t decodeOne(const unsigned char* p, size_t n, char32_t& cp) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  size_t len;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, so a sequence cut off by the end of the input is refused without
  // reading past it.
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 AF would yield 0x2F, which is below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool keptInString(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '\'': case '(': case ')': case '*': case '-': case '.': case '_':
      return true;
    default:
      return false;
  }
}

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return 0;
}

const std::array<uint8_t, 128>& base64Codes() {
  static const std::array<uint8_t, 128> codes = [] {
    std::array<uint8_t, 128> t{};
    // The table starts zero-filled, so a character outside the alphabet reads as 0, the same as
    // "A".
    for (size_t i = 0; i < kBase64.size(); ++i) t[static_cast<unsigned char>(kBase64[i])] = static_cast<uint8_t>(i);
    return t;
  }();
  return codes;
}

locale_t cLocale() {
  // Passing this object to strtod_l fixes the decimal point as "." without touching the locale the
  // rest of the process uses.
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// Reads "N<sep>N<sep>N" (each N one to nine digits) at text[i...]; false when
// the form does not hold.
bool readTriple(std::string_view text, size_t& i, char sep, int out[3]) {
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != sep) return false;
      ++i;
    }
    const size_t start = i;
    // Nine digits reach at most 999999999, which fits an int. A tenth digit stays unread, so the
    // next separator or the final length check fails.
    int v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9) v = v * 10 + (text[i++] - '0');
    if (i == start) return false;
    out[k] = v;
  }
  return true;
}

double localMs(int year, int month, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  t.tm_isdst = -1;
  const std::time_t secs = std::mktime(&t);
  return static_cast<double>(secs) * 1000.0;
}

}  // namespace

std::string floatText(double v) {
  char buf[64];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 gives "0.3". The longest results, such as
  // -1.23456789012345e-308, take far less than the 64 characters, so the conversion always fits.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

double parseFloatPrefix(std::string_view text) {
  // strtod_l needs a terminating zero, which a string_view does not promise.
  const std::string s(text);
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, cLocale());
  if (end == s.c_str()) return std::nan("");
  return v;
}

std::string encodeString(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptInString(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Works byte by byte, so a character beyond ASCII becomes several escapes: U+00E9 is C3 A9
      // and is written "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string decodeString(std::u32string_view encoded) {
  std::string bytes;
  bytes.reserve(encoded.size());
  bool high = false;
  const size_t n = encoded.size();
  for (size_t i = 0; i < n;) {
    const char32_t c = encoded[i];
    unsigned char b;
    if (c == '+') {
      b = ' ';
      ++i;
    } else if (c == '%' && i + 2 < n) {
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      b = static_cast<unsigned char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
      i += 3;
    } else {
      b = c > 127 ? '?' : static_cast<unsigned char>(c);
      ++i;
    }
    high = high || b >= 128;
    bytes += static_cast<char>(b);
  }
  // Validation has to wait until all bytes are collected, because one character may be spread over
  // several escapes; checked singly, both halves of "%C3%A9" would be invalid.
  return high ? sanitizeUtf8(bytes) : bytes;
}

std::string encodeBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  const size_t n = bytes.size();
  // Six bits per character, rounded up: one byte takes (8 + 5) / 6 = 2 characters and two bytes
  // take 3.
  out.reserve((n * 8 + 5) / 6);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const unsigned b1 = bytes[i], b2 = bytes[i + 1], b3 = bytes[i + 2];
    out += kBase64[b1 >> 2];
    out += kBase64[((b1 << 4) | (b2 >> 4)) & 63];
    out += kBase64[((b2 << 2) | (b3 >> 6)) & 63];
    out += kBase64[b3 & 63];
  }
  // The missing low bits of the last character are zero. The single byte 0x4D gives 77 >> 2 = 19
  // and (77 << 4) & 63 = 16, so "TQ".
  if (n - i == 2) {
    const unsigned b1 = bytes[i], b2 = bytes[i + 1];
    out += kBase64[b1 >> 2];
    out += kBase64[((b1 << 4) | (b2 >> 4)) & 63];
    out += kBase64[(b2 << 2) & 63];
  } else if (n - i == 1) {
    const unsigned b1 = bytes[i];
    out += kBase64[b1 >> 2];
    out += kBase64[(b1 << 4) & 63];
  }
  return out;
}

std::vector<uint8_t> decodeBytes(std::u32string_view chars) {
  const auto& codes = base64Codes();
  auto code = [&](size_t i) -> unsigned { return chars[i] < 128 ? codes[chars[i]] : 0; };
  const size_t n = chars.size();
  const size_t rest = n % 4;
  std::vector<uint8_t> out;
  out.reserve(n / 4 * 3 + (rest >= 2 ? rest - 1 : 0));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const unsigned c1 = code(i), c2 = code(i + 1), c3 = code(i + 2), c4 = code(i + 3);
    // The cast drops the high bits, which already went into the byte before.
    out.push_back(static_cast<uint8_t>((c1 << 2) | (c2 >> 4)));
    out.push_back(static_cast<uint8_t>((c2 << 4) | (c3 >> 2)));
    out.push_back(static_cast<uint8_t>((c3 << 6) | c4));
  }
  // One leftover character carries only six bits, too few for a byte.
  if (rest >= 2) {
    const unsigned c1 = code(i), c2 = code(i + 1);
    out.push_back(static_cast<uint8_t>((c1 << 2) | (c2 >> 4)));
    if (rest == 3) {
      const unsigned c3 = code(i + 2);
      out.push_back(static_cast<uint8_t>((c2 << 4) | (c3 >> 2)));
    }
  }
  return out;
}

std::u32string toCodePoints(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0, n = utf8.size(); i < n;) {
    char32_t cp;
    const size_t len = decodeOne(p + i, n - i, cp);
    if (len == 0) {
      out += kReplacement;
      // Moving on by a single byte lets decoding pick up again at the next valid start: E2 82 41
      // gives two replacements and then "A".
      ++i;
    } else {
      out += cp;
      i += len;
    }
  }
  return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char32_t c : toCodePoints(bytes)) appendUtf8(out, c);
  return out;
}

double parseDateText(std::string_view text) {
  int d[3], t[3];
  size_t i = 0;
  bool ok = false;
  double ms = 0;
  // The length alone selects the form, and the separators are then checked against it.
  switch (text.size()) {
    case 19:
      ok = readTriple(text, i, '-', d) && i < text.size() && text[i++] == ' ' && readTriple(text, i, ':', t);
      if (ok) ms = localMs(d[0], d[1], d[2], t[0], t[1], t[2]);
      break;
    case 10:
      ok = readTriple(text, i, '-', d);
      if (ok) ms = localMs(d[0], d[1], d[2], 0, 0, 0);
      break;
    case 8:
      ok = readTriple(text, i, ':', t);
      // No time zone is involved here: "01:02:03" is 3600000 + 120000 + 3000 = 3723000.
      if (ok) ms = t[0] * 3600000.0 + t[1] * 60000.0 + t[2] * 1000.0;
      break;
    default:
      break;
  }
  // The position check refuses leftovers: "1:02:03x" has eight characters and a good triple, but
  // reading stops at 7.
  if (!ok || i != text.size()) throw Error("Invalid date format : " + std::string(text));
  return ms;
}

std::string localDateText(double ms) {
  // Beyond this range a date is no calendar day.
  if (!(std::fabs(ms) <= 8.64e15)) return "Invalid Date";
  // Rounding down keeps times before the epoch in the right second: -1 ms belongs to second -1,
  // not 0.
  const auto secs = static_cast<std::time_t>(std::floor(ms / 1000.0));
  std::tm t{};
  if (!localtime_r(&secs, &t)) return "Invalid Date";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace settings::codec
