// Utilities of model runs: the verbose progress line and the process-wide
// timing and diagnostic switches.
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

// On while the timing mode is 3, or as set by the host: GPU back ends then
// wait for each layer's device work so that layer times are accurate.
void setAccurateTiming(bool on);
bool accurateTiming();
// Per-layer device timing of the GPU back ends (read only by them).
void setPerLayerTiming(bool on);
bool perLayerTiming();

}  // namespace tessel
