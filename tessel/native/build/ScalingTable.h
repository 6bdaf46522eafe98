// Process-wide cache of the 256-entry tables that turn a byte into Float32
// under a scaling mode and a gamma step: 5 modes x 42 steps, each slot
// filled once on first use and never freed.  Readers take no lock.
#pragma once

#include <cstdint>

namespace tessel {

inline constexpr int32_t kScalingModes = 5;
inline constexpr int32_t kGammaSteps = 42;

// The step (0 .. 41) of a gamma greater than 0 (NaN gives 41).
int32_t gammaStep(double gamma);
// The gamma a step stands for (the middle of the step; exactly 1 for 20).
double stepGamma(int32_t step);
// The cached table for (scaling, step of gamma); a mode outside 0 .. 4 is
// treated (and cached) as SCALING_NONE.
const float* getScalingTable(double gamma, int32_t scaling);
// Number of tables computed so far (a seam for tests).
int64_t scalingTablesBuilt();

}  // namespace tessel
