// ASCII text helpers for protocol and markup words (header names, codings,
// URL schemes, attribute values): no locale, bytes above 127 untouched.
#pragma once

#include <string>
#include <string_view>

namespace corvane::io {

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// `text` without the blanks (space, tab, line ends, form feed, vertical
// tab) at either end.
inline std::string_view trimAsciiSpace(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace corvane::io
