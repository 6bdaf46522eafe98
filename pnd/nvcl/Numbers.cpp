/*
 * Reads numbers leniently from text and writes doubles back as text. Both parsers skip leading
 * blanks, take an optional sign, use the longest numeric start and ignore what follows. readNumber
 * reports unusable text as NaN and readInteger as none, while readInt narrows readInteger's result
 * and turns none into 0. Values too large are limited instead of raising.
 */
#include "pnd/nvcl/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pnd::nvcl {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view skipBlanks(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && isBlank(t[i])) ++i;
  return t.substr(i);
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

double readNumber(std::string_view text) {
  std::string_view t = skipBlanks(text);
  size_t i = 0;
  bool negative = false;
  // The sign is taken by hand because from_chars rejects a leading "+".
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return std::numeric_limits<double>::quiet_NaN();
  size_t end = i;
  bool negativeExponent = false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) negativeExponent = t[j++] == '-';
    // An exponent counts only with a digit after it: "5e+" reads as 5, "5e+2" as 500.
    if (j < t.size() && isDigit(t[j])) {
      while (j < t.size() && isDigit(t[j])) ++j;
      end = j;
    } else {
      negativeExponent = false;
    }
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + end, value, std::chars_format::general);
  // This one error covers both overflow and underflow, so the exponent's sign decides: "1e999"
  // gives infinity, "1e-999" gives 0.
  if (ec == std::errc::result_out_of_range)
    value = negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (ec != std::errc() || ptr != t.data() + end)
    return std::numeric_limits<double>::quiet_NaN();
  return negative ? -value : value;
}

std::optional<int64_t> readInteger(std::string_view text) {
  std::string_view t = skipBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int base = 10;
  // Needs a hex digit after the prefix: "0x1F" gives 31, but "0x" alone reads as decimal 0.
  if (i + 2 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X') && hexValue(t[i + 2]) >= 0) {
    base = 16;
    i += 2;
  }
  constexpr uint64_t limit = uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  size_t digits = 0;
  for (; i < t.size(); ++i, ++digits) {
    const int d = base == 16 ? hexValue(t[i]) : (isDigit(t[i]) ? t[i] - '0' : -1);
    if (d < 0) break;
    // Tested before multiplying, so the sum cannot wrap. Once at the limit, further digits leave
    // it there, and negating it still fits in int64_t.
    value = value > (limit - uint64_t(d)) / uint64_t(base) ? limit : value * uint64_t(base) + uint64_t(d);
  }
  if (digits == 0) return std::nullopt;
  return negative ? -int64_t(value) : int64_t(value);
}

int readInt(std::string_view text) {
  const std::optional<int64_t> v = readInteger(text);
  if (!v) return 0;
  // Clamps instead of truncating: "3000000000" gives 2147483647.
  if (*v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (*v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return int(*v);
}

std::string numberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // Writes the shortest digits that read back to the same double, at most 24 characters, so the
  // buffer suffices and ec needs no test.
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, ptr);
}

}  // namespace pnd::nvcl
