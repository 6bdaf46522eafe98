// The fit modes in which a source image is delivered at a requested width and
// height.  The index is what is stored and compared; the names are the ones
// used for lookup by name.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace pnd {

// X(case, index): one line per mode, in index order.
#define PND_SCALE_MODES(X) \
  X(Crop, 0)               \
  X(Centre, 1)             \
  X(TopLeft, 2)            \
  X(Oversize, 3)           \
  X(FitWidth, 4)           \
  X(TopLeftGrey, 5)

enum class ScaleMode : int {
#define PND_SCALE_MODE_CASE(name, index) name = index,
  PND_SCALE_MODES(PND_SCALE_MODE_CASE)
#undef PND_SCALE_MODE_CASE
};

inline constexpr std::array<std::string_view, 6> scaleModeNames = {
#define PND_SCALE_MODE_NAME(name, index) #name,
    PND_SCALE_MODES(PND_SCALE_MODE_NAME)
#undef PND_SCALE_MODE_NAME
};

// The mode's name ("Crop" ... "TopLeftGrey").
constexpr std::string_view scaleModeName(ScaleMode mode) { return scaleModeNames.at(static_cast<size_t>(mode)); }

// The mode of that exact name, or none.
constexpr std::optional<ScaleMode> scaleModeByName(std::string_view name) {
  for (size_t i = 0; i < scaleModeNames.size(); ++i)
    if (scaleModeNames[i] == name) return static_cast<ScaleMode>(i);
  return std::nullopt;
}

// The mode of that index, or none.
constexpr std::optional<ScaleMode> scaleModeByIndex(int index) {
  if (index < 0 || index >= static_cast<int>(scaleModeNames.size())) return std::nullopt;
  return static_cast<ScaleMode>(index);
}

}  // namespace pnd
