/*
 * Joins a count, the fitting noun and a capped list of names into one message.
 */
#include "pnd/shell/NamedList.h"

#include <algorithm>

namespace pnd {

std::string namedList(const std::vector<std::string>& names, const std::string& singular, const std::string& plural,
                      const std::string& what) {
  if (names.empty()) return {};
  std::string text = std::to_string(names.size()) + " " + (names.size() == 1 ? singular : plural) + " " + what + ": ";
  const size_t named = std::min(names.size(), namedAtMost);
  for (size_t i = 0; i < named; ++i) text += (i ? ", " : "") + names[i];
  // With namedAtMost at 5, seven names show five and end in " and 2 more"; five or fewer get no
  // ending.
  if (names.size() > named) text += " and " + std::to_string(names.size() - named) + " more";
  return text;
}

}  // namespace pnd
