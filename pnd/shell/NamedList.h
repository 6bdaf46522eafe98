#pragma once
// A message naming what a command over many photographs left undone:
// "N photographs could not be processed: a, b, c", the first few named and
// the rest counted.

#include <cstddef>
#include <string>
#include <vector>

namespace pnd {

// Names shown in full before the rest are only counted.
inline constexpr size_t namedAtMost = 5;

// count + " " + singular or plural + " " + what + ": " + the names ("a, b
// and 3 more"); empty for no names.
std::string namedList(const std::vector<std::string>& names, const std::string& singular, const std::string& plural,
                      const std::string& what);

}  // namespace pnd
