#include "platform/json/StringMends.h"

namespace corvane::json {

namespace {

// The value of the four hexadecimal digits at text[at...]; -1 when they are
// not four such digits.
int hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isHigh(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::string> mendStrings(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::optional<std::string> out;
  size_t copied = 0;  // start of the bytes not yet copied to `out`
  // Copies what comes before text[at], then `with` in place of `count` bytes.
  auto replace = [&](size_t at, size_t count, std::string_view with) {
    if (!out) out.emplace().reserve(text.size() + 16);
    out->append(text.substr(copied, at - copied));
    out->append(with);
    copied = at + count;
  };
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '\\') {
      // The escaped character is the parser's to judge, except half a
      // surrogate pair.
      if (i + 1 < text.size() && text[i + 1] == 'u') {
        const int u = hex4(text, i + 2);
        if (isHigh(u) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' && isLow(hex4(text, i + 8))) {
          i += 11;  // a whole pair
        } else if (isHigh(u) || isLow(u)) {
          replace(i, 6, "\\ufffd");
          i += 5;
        } else {
          ++i;
        }
      } else {
        ++i;
      }
    } else if (c == '"') {
      inString = false;
    } else if (c < 0x20) {
      const char escaped[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
      replace(i, 1, std::string_view(escaped, sizeof escaped));
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace corvane::json
