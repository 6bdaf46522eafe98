/*
 * Maps a scaling mode and a gamma to one slot index and computes that slot's 256 floats when a
 * caller first finds it empty. The gamma is quantized and the table built from the step's own
 * gamma, so gammas that share a step share a table. Threads may compute the same table at once,
 * but the compare-and-swap publishes one and the others free theirs and return it.
 */
#include "tessel/native/build/ScalingTable.h"

#include <atomic>
#include <cmath>
#include <memory>

#include "tessel/native/build/BuildOptions.h"

namespace tessel {
namespace {

std::atomic<const float*> g_slots[kScalingModes * kGammaSteps];
std::atomic<int64_t> g_built{0};

void fillTable(float* table, double g, int32_t scaling) {
  for (int i = 0; i < 256; ++i) {
    double p = std::pow(i / 255.0, g);
    double v;
    switch (scaling) {
      case SCALING_1275: v = p - 0.5; break;
      case SCALING_128: v = p - 0.501960813999176; break;
      case SCALING_1on255: v = p; break;
      default: v = p * 255.0; break;
    }
    table[i] = static_cast<float>(v);
  }
}

}  // namespace

// A gamma of 1.5 gives 21 + trunc(6.67) = 27, for which stepGamma returns 1.4875.
int32_t gammaStep(double g0) {
  if (g0 < 0.05) return 0;
  if (g0 <= 1.001) return static_cast<int32_t>(g0 / 0.05);
  if (g0 < 2.5) return 21 + static_cast<int32_t>((g0 - 1.0) * 20.0 / 1.5);
  return 41;
}

double stepGamma(int32_t k) {
  if (k < 20) return (k + 0.5) * 0.05;
  if (k == 20) return 1.0;
  return 1.0 + (k - 20.5) * 1.5 / 20.0;
}

const float* getScalingTable(double gamma, int32_t scaling) {
  if (scaling < 0 || scaling >= kScalingModes) scaling = SCALING_NONE;
  const int32_t step = gammaStep(gamma);
  std::atomic<const float*>& slot = g_slots[scaling * kGammaSteps + step];
  if (const float* t = slot.load(std::memory_order_acquire)) return t;
  std::unique_ptr<float[]> table(new float[256]);
  fillTable(table.get(), stepGamma(step), scaling);
  // Counted before publication, so a table that loses the race counts too.
  g_built.fetch_add(1, std::memory_order_relaxed);
  const float* expected = nullptr;
  if (slot.compare_exchange_strong(expected, table.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return table.release();  // kept until the process ends
  }
  return expected;  // another thread published an equal table first
}

int64_t scalingTablesBuilt() { return g_built.load(std::memory_order_relaxed); }

}  // namespace tessel
