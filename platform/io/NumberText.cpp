/*
 * Scans sign, digits, fraction and exponent with one index and measures the span without
 * converting the value.
 */
#include "platform/io/NumberText.h"

namespace corvane::io {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

size_t decimalNumberLength(std::string_view s) {
  size_t j = 0;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits = 0;
  while (j < s.size() && isDigit(s[j])) ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && isDigit(s[j])) ++j, ++digits;
  }
  if (digits == 0) return 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    // k looks ahead and j follows only once a digit is found: "2e+" gives 1, "2e+5" gives 4.
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && isDigit(s[k])) {
      while (k < s.size() && isDigit(s[k])) ++k;
      j = k;
    }
  }
  return j;
}

}  // namespace corvane::io
