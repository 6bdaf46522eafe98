/*
 * Converts between numbers and text, with fixed results for the awkward cases. Formatting names
 * NaN and the infinities itself and leaves the rest to printf. Parsing skips leading blanks, reads
 * the longest number it can and ignores what follows; integers report failure as an empty
 * optional, floating-point values as NaN.
 */
#include "platform/nme/Number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "platform/io/NumberText.h"

namespace nme {

std::string integerPartText(double v) {
  if (!std::isfinite(v)) return formatNumber(v);
  // The largest double has 309 digits before the point, so 400 leaves room for the sign and
  // terminator.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", std::trunc(v));
  return digits;
}

std::string formatNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives "0.3". From 1e15 upwards the
  // exponent form appears, as "1e+15".
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

namespace {
size_t skipBlanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<int> parseInt(std::string_view s) {
  size_t i = skipBlanks(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  uint64_t value = 0;
  size_t start = i;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int digit;
    if (isDigit(c)) digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    value = value * base + digit;
    // Checking after every digit keeps the 64-bit value from overflowing on long input. The
    // decimal limit is one above the largest int so that "-2147483648" gets through; the same
    // digits without the minus are refused below.
    if (value > (base == 16 ? 0xFFFFFFFFull : 0x80000000ull)) return std::nullopt;
  }
  // No digits were read, as for "", "-" or "0x".
  if (i == start) return std::nullopt;
  if (base == 16) {
    // Hexadecimal texts give the 32-bit pattern ("0xFFFFFFFF" is -1).
    uint32_t bits = static_cast<uint32_t>(value);
    return static_cast<int32_t>(negative ? 0u - bits : bits);
  }
  if (negative) return static_cast<int>(-static_cast<int64_t>(value));
  if (value > 0x7FFFFFFFull) return std::nullopt;
  return static_cast<int>(value);
}

int saturatingInt(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  // Both limits are tested before the cast, because converting an out-of-range double to int is
  // undefined behaviour.
  if (t <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (t >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(t);
}

double parseFloat(std::string_view s) {
  const size_t begin = skipBlanks(s);
  const size_t length = corvane::io::decimalNumberLength(s.substr(begin));
  if (length == 0) return std::numeric_limits<double>::quiet_NaN();
  const size_t end = begin + length;
  std::string_view num = s.substr(begin, end - begin);
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  if (!num.empty() && (num[0] == '+' || num[0] == '-')) {
    negative = num[0] == '-';
    num.remove_prefix(1);
  }
  double v = 0;
  auto r = std::from_chars(num.data(), num.data() + num.size(), v);
  // On this error from_chars leaves v unchanged, so the result is chosen from the text: "1e400"
  // has a nonzero digit and no minus in its exponent and gives infinity, while "1e-400" gives 0.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero.
    bool big = false;
    for (char c : num) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') { big = true; break; }
    }
    size_t e = num.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-') big = false;
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -v : v;
}

}  // namespace nme
