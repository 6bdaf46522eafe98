#pragma once
// Numbers beyond the range of a double.  JSON's grammar puts no bound on a
// number, but the parser refuses a text holding one whose value overflows a
// double, so a single "1e400" made a whole file unreadable.  Such a number
// is read as the infinity of its sign instead (a number that underflows
// already reads 0 or a subnormal).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane::json {

struct OverflowingNumbers {
  // The text with each number beyond the double range written 0.
  std::string text;
  // Those numbers by their position among all the numbers of the text (the
  // first is 0): true for a negative one.
  std::unordered_map<size_t, bool> negative;
};

// None when no number outside the text's strings overflows a double.
std::optional<OverflowingNumbers> replaceOverflowingNumbers(std::string_view text);

}  // namespace corvane::json
