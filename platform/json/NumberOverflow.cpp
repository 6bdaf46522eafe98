#include "platform/json/NumberOverflow.h"

#include <charconv>
#include <climits>

namespace corvane::json {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool inNumber(char c) { return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The decimal exponent of the leading nonzero digit of a number token
// (LLONG_MIN for a zero), the exponent part saturating far beyond any
// double.
long long leadingExponent(std::string_view t) {
  size_t i = !t.empty() && t[0] == '-' ? 1 : 0;
  long long lead = LLONG_MIN;
  const size_t intStart = i;
  while (i < t.size() && isDigit(t[i])) ++i;
  for (size_t k = intStart; k < i && lead == LLONG_MIN; ++k)
    if (t[k] != '0') lead = static_cast<long long>(i - k) - 1;
  if (i < t.size() && t[i] == '.') {
    const size_t fracStart = ++i;
    while (i < t.size() && isDigit(t[i])) ++i;
    for (size_t k = fracStart; k < i && lead == LLONG_MIN; ++k)
      if (t[k] != '0') lead = -static_cast<long long>(k - fracStart) - 1;
  }
  if (lead == LLONG_MIN) return lead;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    const bool minus = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    for (; i < t.size() && isDigit(t[i]); ++i)
      if (exponent < 1000000000000LL) exponent = exponent * 10 + (t[i] - '0');
    if (minus) exponent = -exponent;
  }
  return lead + exponent;
}

// A number token whose value is too large for a double (not one too small).
bool overflows(std::string_view token) {
  double v;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  return ec == std::errc::result_out_of_range && leadingExponent(token) >= 0;
}

}  // namespace

std::optional<OverflowingNumbers> replaceOverflowingNumbers(std::string_view text) {
  std::optional<OverflowingNumbers> out;
  size_t copied = 0;  // start of the bytes not yet copied to `out`
  size_t numbers = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      // Past the string, its escapes included.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && inNumber(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    if (overflows(token)) {
      if (!out) out.emplace().text.reserve(text.size());
      out->text.append(text.substr(copied, start - copied)).append("0");
      out->negative.emplace(numbers, token[0] == '-');
      copied = i;
    }
    ++numbers;
  }
  if (out) out->text.append(text.substr(copied));
  return out;
}

}  // namespace corvane::json
