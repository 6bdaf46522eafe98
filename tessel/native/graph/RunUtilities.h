// Utilities of model runs: the verbose progress line.
#pragma once

#include <cstdint>

namespace tessel {

// The process-wide verbose switch (on while the timing mode is 2).
void setVerboseProgress(bool on);
bool verboseProgress();

// When verbose: prints "progress:layer %d\n" with a process-wide counter
// that counts on across runs and models, then flushes standard output.
void printLayerProgress();
// The number the next progress line will show.
int32_t layerProgressCounter();

}  // namespace tessel
