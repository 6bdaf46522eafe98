// The tile step of F(6x6, 3x3), written once over a vector type Vec of
// Vec::width float lanes (see WinogradTile.h for the arguments).  Vec has:
// load/store (unaligned), zero(), +, -, * (with Vec and with a float),
// mulAdd(acc, a, b) = acc + a x b (fused or not, as the form decides),
// max0 (negative and NaN lanes to 0) and sumLanes(acc[width]), whose lane
// j is the pairwise sum of the lanes of acc[j]: (l0 + l1) + (l2 + l3), and
// for eight lanes that plus (l4 + l5) + (l6 + l7) in the same tree.
//
// Included by the files compiled for the vector sets: templates only.
#pragma once

#include <cstdint>

#include "tessel/native/conv/WinogradFormulas.h"
#include "tessel/native/conv/WinogradTile.h"

namespace tessel {

// The transform of one window, B^T D B, one group of V input channels at
// a time: along the rows into `scratch` (64 x V floats), then along the
// columns back into the window.
template <class Vec>
void winogradTransformWindow(float* window, int64_t cin, float* scratch) {
  constexpr int32_t V = Vec::width;
  for (int64_t g = 0; g < cin; g += V) {
    float* base = window + g;
    for (int32_t r = 0; r < 8; ++r) {
      Vec d[8], t[8];
      for (int32_t c = 0; c < 8; ++c) d[c] = Vec::load(base + (8 * r + c) * cin);
      winogradInputColumn(d, t);
      for (int32_t k = 0; k < 8; ++k) t[k].store(scratch + (8 * r + k) * V);
    }
    for (int32_t k = 0; k < 8; ++k) {
      Vec d[8], t[8];
      for (int32_t r = 0; r < 8; ++r) d[r] = Vec::load(scratch + (8 * r + k) * V);
      winogradInputColumn(d, t);
      for (int32_t u = 0; u < 8; ++u) t[u].store(base + (8 * u + k) * cin);
    }
  }
}

// A^T along each transform row of the 64 products of one output group
// (six columns kept in place), then along the w output columns; bias,
// activation and store of the w x h pixels at `output` (+ o0).
template <class Vec>
void winogradFinishGroup(const WinogradTileJob& job, int32_t o0, float* products, void* output, int32_t w,
                         int32_t h) {
  constexpr int32_t V = Vec::width;
  for (int32_t u = 0; u < 8; ++u) {
    Vec m[8], o[6];
    for (int32_t k = 0; k < 8; ++k) m[k] = Vec::load(products + (8 * u + k) * V);
    winogradOutputColumn(m, o);
    for (int32_t c = 0; c < 6; ++c) o[c].store(products + (8 * u + c) * V);
  }
  const Vec bias = Vec::load(job.bias + o0);
  for (int32_t c = 0; c < w; ++c) {
    Vec m[8], o[6];
    for (int32_t u = 0; u < 8; ++u) m[u] = Vec::load(products + (8 * u + c) * V);
    winogradOutputColumn(m, o);
    for (int32_t r = 0; r < h; ++r) {
      const int64_t at = o0 + r * job.outputRowStride + c * job.outputPixelStride;
      const Vec v = o[r] + bias;
      if (job.bytesOut) {
        float values[V];
        v.store(values);
        uint8_t* out = static_cast<uint8_t*>(output) + at;
        for (int32_t q = 0; q < V; q += 4) applyActivation(out + q, values + q, job.activation);
      } else {
        float* out = static_cast<float*>(output) + at;
        if (job.activation == 1) {
          Vec::max0(v).store(out);
        } else {
          v.store(out);
          // The identity needs no call.
          if (job.activation != 0)
            for (int32_t q = 0; q < V; q += 4) applyActivation(out + q, out + q, job.activation);
        }
      }
    }
  }
}

template <class Vec>
void winogradTileBody(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products) {
  constexpr int32_t V = Vec::width;
  const int64_t cin = job.inputChannels;
  const int32_t count = tiles.count;

  // 1. Every window's transform.
  for (int32_t t = 0; t < count; ++t) winogradTransformWindow<Vec>(tiles.windows[t], cin, products);

  const int64_t groupStride = 64 * V * cin;
  for (int32_t o0 = 0; o0 < job.outputChannels; o0 += V) {
    // 2. Per position, the V output channels' sums over all input
    // channels: V lanes of partial sums each (input channel mod V), added
    // together at the end.  The kernels of a position serve every tile of
    // the set while they are at hand.
    const float* groupWeights = job.transformedWeights + (o0 / V) * groupStride;
    for (int32_t p = 0; p < 64; ++p) {
      const float* wp = groupWeights + p * V * cin;
      for (int32_t t = 0; t < count; ++t) {
        const float* x = tiles.windows[t] + p * cin;
        Vec acc[V];
        for (int32_t j = 0; j < V; ++j) acc[j] = Vec::zero();
        for (int64_t i = 0; i < cin; i += V) {
          const Vec xv = Vec::load(x + i);
          const float* block = wp + i * V;  // V x V: output channel major
          for (int32_t j = 0; j < V; ++j) acc[j] = Vec::mulAdd(acc[j], Vec::load(block + j * V), xv);
        }
        Vec::sumLanes(acc).store(products + (t * 64 + p) * V);
      }
    }
    // 3, 4. Back to pixels, per tile.
    for (int32_t t = 0; t < count; ++t)
      winogradFinishGroup<Vec>(job, o0, products + t * 64 * V, tiles.outputs[t], tiles.widths[t], tiles.heights[t]);
  }
}

}  // namespace tessel
