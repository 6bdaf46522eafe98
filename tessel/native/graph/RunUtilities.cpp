/*
 * Keeps the run switches and the progress counter in atomics, so they can be set and read from
 * different threads without a lock, and rescales a model's input where it is stored.
 */
#include "tessel/native/graph/RunUtilities.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "tessel/native/graph/TsxModel.h"

namespace tessel {

namespace {
std::atomic<bool> verbose{false};
std::atomic<int32_t> progressCounter{0};
std::atomic<bool> accurate{false};
std::atomic<bool> perLayer{false};
}  // namespace

void setAccurateTiming(bool on) { accurate.store(on); }
bool accurateTiming() { return accurate.load(); }
void setPerLayerTiming(bool on) { perLayer.store(on); }
bool perLayerTiming() { return perLayer.load(); }

void setVerboseProgress(bool on) { verbose.store(on); }
bool verboseProgress() { return verbose.load(); }
int32_t layerProgressCounter() { return progressCounter.load(); }

void printLayerProgress() {
  if (!verbose.load()) return;
  // fetch_add answers the value before the increment, so the first line shows 0 and
  // layerProgressCounter then gives 1. Calls made while not verbose leave the counter alone.
  std::printf("progress:layer %d\n", progressCounter.fetch_add(1));
  std::fflush(stdout);
}

void TsxModel::normalizeInputInPlace(Ref<Tensor> input) {
  if (!input) throw std::runtime_error("normalizeInputInPlace - no input");
  if (input->type() != TensorType::f32) throw std::runtime_error("normalizeInputInPlace - only Float32 input");
  if (input->elementCount() == 0) return;
  const TensorData& data = *input->data();
  // The layout the newest copy is in: the bytes are rescaled where they lie.
  uint8_t layout = data.acceleratorCurrent() && !data.cpuCurrent() ? data.acceleratorLayout() : data.cpuLayout();
  float* values = static_cast<float*>(input->data()->getCpu(true, true, layout, input.get()));
  // Shape [4, 5, 3, 2] gives 60, so only the first 60 stored values change.
  int64_t count = 1;
  for (int32_t d = 0; d < 3 && d < input->dims(); ++d) count *= input->shape()[static_cast<size_t>(d)];
  if (count > input->elementCount()) count = input->elementCount();  // an empty fourth axis
  for (int64_t i = 0; i < count; ++i) {
    double x = values[i];
    // With unitRangeInput 0 and 255 become 0 and 1, otherwise -1 and 1. A second call would
    // rescale the already rescaled values.
    values[i] = static_cast<float>(unitRangeInput ? x / 255.0 : (x - 127.5) / 127.5);
  }
}

}  // namespace tessel
