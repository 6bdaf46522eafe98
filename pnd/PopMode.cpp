/*
 * Builds the table of case names from the same macro list as the enum, so index and name agree.
 */
#include "pnd/PopMode.h"

#include <array>

namespace pnd {

namespace {
#define PND_CASE_NAME(name) #name,
#define PND_COUNT(name) +1
constexpr std::array<std::string_view, 0 PND_POP_MODES(PND_COUNT)> kPopNames{PND_POP_MODES(PND_CASE_NAME)};
#undef PND_COUNT
#undef PND_CASE_NAME
}  // namespace

std::string_view name(PopMode mode) { return kPopNames.at(size_t(mode)); }

}  // namespace pnd
