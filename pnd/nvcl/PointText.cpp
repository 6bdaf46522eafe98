#include "pnd/nvcl/PointText.h"

#include <algorithm>

namespace pnd::nvcl {

namespace {

bool isPatternBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> findPointText(std::string_view t) {
  const size_t n = t.size();
  auto skipBlanks = [&](size_t i) {
    while (i < n && isPatternBlank(t[i])) ++i;
    return i;
  };
  auto skipWord = [&](size_t i) {
    while (i < n && !isPatternBlank(t[i])) ++i;
    return i;
  };
  constexpr std::string_view kWord = "POINT";
  for (size_t from = 0, at; (at = t.find(kWord, from)) != std::string_view::npos;) {
    from = at + 1;
    const size_t open = skipBlanks(at + kWord.size());
    if (open >= n || t[open] != '(') continue;
    const size_t first = skipBlanks(open + 1);
    const size_t firstEnd = skipWord(first);
    if (firstEnd == first) continue;  // the text ends after "("
    const size_t second = skipBlanks(firstEnd);
    if (second > firstEnd && second < n) {
      const size_t secondEnd = skipWord(second);
      // The longest second number: the whole word when blanks and ")"
      // follow it, else the word up to its last ")".
      const size_t close = skipBlanks(secondEnd);
      size_t cut = close < n && t[close] == ')' ? secondEnd : second;
      for (size_t i = secondEnd - 1; cut == second && i > second; --i)
        if (t[i] == ')') cut = i;
      if (cut > second) return std::pair{t.substr(first, firstEnd - first), t.substr(second, cut - second)};
    }
    // A later "POINT" whose "(" lies inside this first number gives a first
    // number ending at the same place, followed by the same text: it fails
    // too.  Only one whose "(" is the word's last character starts anew.
    from = std::max(from, firstEnd >= kWord.size() + 1 ? firstEnd - kWord.size() - 1 : 0);
  }
  return std::nullopt;
}

}  // namespace pnd::nvcl
