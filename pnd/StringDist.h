#pragma once
// Levenshtein edit distance of two strings (insertions, deletions and
// substitutions of single characters, each costing 1) and the distance
// divided by the longer length in characters.  Texts are UTF-8; a byte that
// starts no valid sequence counts as one character.  Static only; one
// shared work table, so calls are serialised by a lock of the class's own.

#include <array>
#include <mutex>
#include <string_view>

namespace pnd {

class StringDist {
 public:
  StringDist() = delete;

  static constexpr int kTableSize = 100;
  using Table = std::array<std::array<int, kTableSize>, kTableSize>;

  // The work table: row r stands for the first r characters of the first
  // string, column c for the first c of the second; row 0 and column 0 hold
  // the distances from the empty string and are never written.
  static Table buf;

  // Strings of kTableSize characters or more are measured in a table made
  // for the call.
  static int calc(std::string_view a, std::string_view b);
  // calc / the larger length; 0 for two empty strings (they are equal).
  static double calcNorm(std::string_view a, std::string_view b);

 private:
  template <class Sequence>
  static int measure(const Sequence& a, const Sequence& b);
  static std::mutex bufLock;
};

}  // namespace pnd
