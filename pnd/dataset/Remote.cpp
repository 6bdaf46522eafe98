/*
 * Builds the text forms of a Remote, taking case names from the macro list that declares the enum.
 */
#include "pnd/dataset/Remote.h"

#include <array>
#include <string_view>

namespace pnd {

namespace {
#define PND_REMOTE_NAME(name) #name,
constexpr std::array<std::string_view, 3> caseNames{PND_REMOTE_CASES(PND_REMOTE_NAME)};
#undef PND_REMOTE_NAME
}  // namespace

std::string_view Remote::caseName() const { return caseNames.at(static_cast<size_t>(kind_)); }

const std::string& Remote::empty() {
  static const std::string none;
  return none;
}

std::string Remote::toString() const {
  std::string text(caseName());
  // LocalDir has no argument, so it gets no empty parentheses.
  if (kind_ != Case::LocalDir) text += "(" + first_ + ")";
  return text;
}

}  // namespace pnd
