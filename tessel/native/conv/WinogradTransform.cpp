/*
 * Provides the plain-float side of the Winograd convolution. Each 3x3 kernel is transformed along
 * both axes, then scattered into the blocked layout that the tile body reads as V x V blocks. The
 * same body is instantiated here over arrays of four or eight floats, and winogradTileStepFor
 * chooses between these steps and the vector ones. Weights and step must share one width, because
 * the body derives its strides from it.
 */
#include "tessel/native/conv/WinogradTransform.h"

#include <cmath>

#include "tessel/native/conv/WinogradTile.h"
#include "tessel/native/conv/WinogradTileBody.h"
#include "tessel/native/core/ProcessorFeatures.h"

namespace tessel {

void winogradTransformKernel(const float g[9], float u[64]) {
  float columns[3][8];  // [kernel column][transform row]
  for (int32_t kx = 0; kx < 3; ++kx) {
    // Taps run down kernel column kx, so g[1], g[4], g[7] for kx = 1.
    const float taps[3] = {g[kx], g[3 + kx], g[6 + kx]};
    winogradKernelColumn(taps, columns[kx]);
  }
  for (int32_t k = 0; k < 8; ++k) {
    const float row[3] = {columns[0][k], columns[1][k], columns[2][k]};
    winogradKernelColumn(row, u + 8 * k);
  }
}

void winogradTransformInput(const float d[8], float r[8]) { winogradInputColumn(d, r); }

void winogradTransformOutput(const float m[8], float o[6]) { winogradOutputColumn(m, o); }

void winogradTransformWeights(const float* weights, int32_t outputChannels, int32_t inputChannels, int32_t width,
                              float* transformed) {
  const size_t cin = static_cast<size_t>(inputChannels);
  for (int32_t o = 0; o < outputChannels; ++o) {
    for (int32_t i = 0; i < inputChannels; ++i) {
      float g[9], u[64];
      for (size_t t = 0; t < 9; ++t) g[t] = weights[(static_cast<size_t>(o) * 9 + t) * cin + static_cast<size_t>(i)];
      winogradTransformKernel(g, u);
      // With width 4 and 8 input channels, o = 5, i = 6, p = 2 lands at 2048 + 64 + 16 + 4 + 2 =
      // 2134.
      for (int32_t p = 0; p < 64; ++p) transformed[winogradWeightIndex(width, inputChannels, o, i, p)] = u[p];
    }
  }
}

namespace {

// V plain float lanes: the scalar form of the tile body.  Fused: the
// multiply-adds round once, as the 256-bit form's do.
template <int32_t V, bool Fused>
struct Lanes {
  static constexpr int32_t width = V;
  float l[V];

  static Lanes load(const float* p) {
    Lanes r;
    for (int32_t j = 0; j < V; ++j) r.l[j] = p[j];
    return r;
  }
  void store(float* p) const {
    for (int32_t j = 0; j < V; ++j) p[j] = l[j];
  }
  static Lanes zero() {
    Lanes r;
    for (float& x : r.l) x = 0.0f;
    return r;
  }
  template <class F>
  static Lanes each(const Lanes& a, F f) {
    Lanes r;
    for (int32_t j = 0; j < V; ++j) r.l[j] = f(a.l[j], j);
    return r;
  }
  friend Lanes operator+(const Lanes& a, const Lanes& b) {
    return each(a, [&](float x, int32_t j) { return x + b.l[j]; });
  }
  friend Lanes operator-(const Lanes& a, const Lanes& b) {
    return each(a, [&](float x, int32_t j) { return x - b.l[j]; });
  }
  friend Lanes operator*(const Lanes& a, float c) { return each(a, [&](float x, int32_t) { return x * c; }); }
  static Lanes mulAdd(const Lanes& acc, const Lanes& a, const Lanes& b) {
    return each(acc, [&](float s, int32_t j) { return Fused ? std::fma(a.l[j], b.l[j], s) : s + a.l[j] * b.l[j]; });
  }
  // A NaN lane fails the comparison and becomes 0, as with maxps in the SSE form.
  static Lanes max0(const Lanes& a) { return each(a, [](float x, int32_t) { return x > 0.0f ? x : 0.0f; }); }
  // Float addition is not associative, so the halving order has to match the pairwise sums of the
  // vector forms for equal results. n must be a power of two: an odd n above 1 would drop a lane.
  static float tree(const float* x, int32_t n) { return n == 1 ? x[0] : tree(x, n / 2) + tree(x + n / 2, n / 2); }
  static Lanes sumLanes(const Lanes* acc) {
    Lanes r;
    for (int32_t j = 0; j < V; ++j) r.l[j] = tree(acc[j].l, V);
    return r;
  }
};

}  // namespace

void winogradTileScalar4(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products) {
  winogradTileBody<Lanes<4, false>>(job, tiles, products);
}

void winogradTileScalar8(const WinogradTileJob& job, const WinogradTileSet& tiles, float* products) {
  winogradTileBody<Lanes<8, true>>(job, tiles, products);
}

// The processor check changes only the instructions, not the lane count, so weights laid out for
// the width stay valid on the fallback. Every width other than 8 gets a four-lane step.
WinogradTileStep winogradTileStepFor(int32_t width) {
  if (width == 8) return cpuHasAvx2() ? &winogradTileAvx2 : &winogradTileScalar8;
  return cpuHasSse41() ? &winogradTileSse41 : &winogradTileScalar4;
}

}  // namespace tessel
