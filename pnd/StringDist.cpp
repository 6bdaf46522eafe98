#include "pnd/StringDist.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/nme/Utf8.h"

namespace pnd {

namespace {

StringDist::Table makeEditTable() {
  StringDist::Table t{};
  for (int r = 0; r < StringDist::kTableSize; ++r)
    for (int c = 0; c < StringDist::kTableSize; ++c) t[r][c] = r + c;
  return t;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using Characters = std::vector<std::string_view>;

// The characters of a UTF-8 text, each as its bytes; a byte that starts no
// valid sequence is a character of its own.
Characters characters(std::string_view text) {
  const std::string bytes(text);
  Characters out;
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = std::max<size_t>(1, nme::utf8Length(bytes, i));
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

// Column by column over b, row by row over a; `cell(r, c)` addresses a table
// whose row 0 and column 0 already hold r and c.
template <class Sequence, class Cell>
int editDistance(const Sequence& a, const Sequence& b, Cell&& cell) {
  const size_t n = a.size(), m = b.size();
  for (size_t c = 1; c <= m; ++c)
    for (size_t r = 1; r <= n; ++r) {
      const int substitution = cell(r - 1, c - 1) + (a[r - 1] == b[c - 1] ? 0 : 1);
      const int deletion = cell(r - 1, c) + 1;
      const int insertion = cell(r, c - 1) + 1;
      cell(r, c) = std::min({substitution, deletion, insertion});
    }
  return cell(n, m);
}

}  // namespace

StringDist::Table StringDist::buf = makeEditTable();
std::mutex StringDist::bufLock;

// a and b are sequences of characters: the bytes of ASCII texts, or the
// characters of the others.
template <class Sequence>
int StringDist::measure(const Sequence& a, const Sequence& b) {
  if (a.size() < kTableSize && b.size() < kTableSize) {
    std::lock_guard<std::mutex> lock(bufLock);
    return editDistance(a, b, [](size_t r, size_t c) -> int& { return buf[r][c]; });
  }
  const size_t cols = b.size() + 1;
  std::vector<int> table((a.size() + 1) * cols);
  for (size_t r = 0; r <= a.size(); ++r)
    for (size_t c = 0; c < cols; ++c) table[r * cols + c] = static_cast<int>(r + c);
  return editDistance(a, b, [&](size_t r, size_t c) -> int& { return table[r * cols + c]; });
}

int StringDist::calc(std::string_view a, std::string_view b) {
  if (isAscii(a) && isAscii(b)) return measure(a, b);
  return measure(characters(a), characters(b));
}

double StringDist::calcNorm(std::string_view a, std::string_view b) {
  const auto length = [](std::string_view t) { return isAscii(t) ? t.size() : characters(t).size(); };
  const size_t longer = std::max(length(a), length(b));
  if (longer == 0) return 0.0;
  return static_cast<double>(calc(a, b)) / static_cast<double>(longer);
}

}  // namespace pnd
