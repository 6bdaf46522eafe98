#include "platform/json/RawControls.h"

namespace corvane::json {

std::optional<std::string> escapeRawControls(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::optional<std::string> out;
  size_t copied = 0;  // start of the bytes not yet copied to `out`
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '\\') {
      ++i;  // the escaped character is the parser's to judge
    } else if (c == '"') {
      inString = false;
    } else if (c < 0x20) {
      if (!out) out.emplace().reserve(text.size() + 16);
      out->append(text.substr(copied, i - copied));
      *out += "\\u00";
      *out += kDigits[c >> 4];
      *out += kDigits[c & 15];
      copied = i + 1;
    }
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace corvane::json
