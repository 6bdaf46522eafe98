// Target builders: point maps, object-position maps, masked planes and
// plane copies, each written into one item of a batch tensor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/Transform.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {
namespace {

[[noreturn]] void fail(const char* builder, const char* what) { throwToHost(std::string(builder) + " - " + what); }

// Item base of a [items, height, width, channels] Float32 target, checked.
int64_t channelBase(const Tensor& t, const char* builder, int32_t item, int32_t channel) {
  if (t.type() != TensorType::f32 || t.dims() != 4) fail(builder, "bad target");
  if (item < 0 || item >= t.shape()[0] || channel < 0 || channel >= t.shape()[3]) fail(builder, "item out of range");
  // Channels are interleaved, so callers reach pixel p of the channel at base + p * channels.
  return item * t.strides()[0] + channel;
}

// Clipped stamping window of a kw x kh kernel whose top-left lands at
// (c0, r0): kernel columns [j0, j1) and rows [i0, i1), in 64 bits.
struct Window {
  int64_t j0, j1, i0, i1;
  bool empty() const { return j0 >= j1 || i0 >= i1; }
};
// With c0 = -2, kw = 5 and width = 10 the columns are [2, 5), landing on x = 0 to 2. The 64-bit
// type lets -c0 be taken even for INT32_MIN, which then gives a j0 of 2^31 and an empty window.
Window clipWindow(int64_t c0, int64_t r0, int64_t kw, int64_t kh, int64_t width, int64_t height) {
  return {std::max<int64_t>(0, -c0), std::min(width - c0, kw), std::max<int64_t>(0, -r0), std::min(height - r0, kh)};
}

void mapPoint(const Transform& inv, double x, double y, double& X, double& Y) {
  X = static_cast<double>(inv.m00) * x + static_cast<double>(inv.m01) * y + static_cast<double>(inv.tx);
  Y = static_cast<double>(inv.m10) * x + static_cast<double>(inv.m11) * y + static_cast<double>(inv.ty);
}

// Bounds the kernel side K, so K * K floats take at most 256 MiB.
constexpr int64_t kMaxObjectKernel = 8192;

}  // namespace

// Stamps the kernel, times the weight, around each (x, y) pair and keeps the larger value where
// stamps overlap, so the order of the points does not matter. The points go through the inverse of
// the transform to become target pixel positions.
void Tensor::buildPoints(int32_t item, int32_t channel, Ref<Tensor> kernel, const Transform& transform,
                         const double* points, int64_t pairCount, float weight) {
  if (kernel->dims() != 2) throwToHost("buildPoints - invalid kernel dimension");
  if (kernel->type() != TensorType::f32) throwToHost("buildPoints - kernel should be Float32");
  const int64_t base = channelBase(*this, "buildPoints", item, channel);
  const int64_t height = shape()[1], width = shape()[2], channels = shape()[3];
  const int64_t kh = kernel->shape()[0], kw = kernel->shape()[1];
  float* out = cpuUpdate<float>() + base;
  const float* k = kernel->cpuRead<float>();
  // Only a weight of exactly 1 clears the channel first; with other weights the stamps are merged
  // into what the target already holds.
  if (weight == 1.0f) {
    for (int64_t p = 0; p < height * width; ++p) out[p * channels] = 0.0f;
  }
  const Transform inv = transform.inverse();
  for (int64_t n = 0; n < pairCount; ++n) {
    double X, Y;
    mapPoint(inv, points[2 * n], points[2 * n + 1], X, Y);
    // Centres the kernel on the point: X = 10 with kw = 3 gives c0 = 9, so columns 9 to 11 are
    // covered.
    const int64_t c0 = truncToInt32(X - static_cast<double>(kw) * 0.5 + 0.5);
    const int64_t r0 = truncToInt32(Y - static_cast<double>(kh) * 0.5 + 0.5);
    const Window w = clipWindow(c0, r0, kw, kh, width, height);
    if (w.empty()) continue;
    for (int64_t i = w.i0; i < w.i1; ++i)
      for (int64_t j = w.j0; j < w.j1; ++j) {
        const float v = weight * k[i * kw + j];
        float& t = out[((r0 + i) * width + (c0 + j)) * channels];
        if (v > t) t = v;
      }
  }
}

// Gives each pixel the margin by which its strongest object beats the second strongest, capped at
// 1. The margin is high near one object and falls to 0 where two are equally strong. The whole
// channel is overwritten, and with no points it becomes 0.
void Tensor::buildObjsPos(int32_t item, int32_t channel, const Transform& transform, const double* points,
                          int64_t pairCount, double radius1, double radius2, float) {
  if (!std::isfinite(radius1) || !std::isfinite(radius2)) throwToHost("buildObjsPos - bad radius");
  const double r = std::min(radius1, radius2), R = std::max(radius1, radius2);
  // Rounds the diameter up, ignoring excess below about 0.00001: R = 2.2 gives 5, R = 2 gives 4.
  // If neither radius is positive, K is 0 for small values and nothing is stamped.
  const int64_t K = std::max<int64_t>(0, truncToInt64(2.0 * R + 0.99999));
  if (K > kMaxObjectKernel) throwToHost("buildObjsPos - bad radius");
  const int64_t base = channelBase(*this, "buildObjsPos", item, channel);
  const int64_t height = shape()[1], width = shape()[2], channels = shape()[3];

  std::vector<float> kernel(static_cast<size_t>(K * K));
  // With equal radii the ramp below is never reached, so 0 merely avoids dividing by zero.
  const double h = R > r ? 1.0 / (R - r) : 0.0;
  for (int64_t i = 0; i < K; ++i)
    for (int64_t j = 0; j < K; ++j) {
      const double dx = R - static_cast<double>(j), dy = R - static_cast<double>(i);
      const double d = std::sqrt(dx * dx + dy * dy);
      double v = 0.0;
      // The value is 1 at distance r and grows inward to exp(r) at the centre; outward it falls
      // linearly to 0 at R. With r = 1 and R = 2, distances 0, 1 and 1.5 give 2.718, 1 and 0.5.
      if (d <= r) v = std::exp(r - d);
      else if (d < R) v = (R - d) * h;
      kernel[i * K + j] = static_cast<float>(v);
    }

  // Two floats a pixel, the largest and second largest value so far. Starting at 0 makes a lone
  // object's margin its own value.
  std::vector<float> best(static_cast<size_t>(height * width * 2), 0.0f);
  const Transform inv = transform.inverse();
  for (int64_t n = 0; n < pairCount; ++n) {
    double X, Y;
    mapPoint(inv, points[2 * n], points[2 * n + 1], X, Y);
    const int64_t c0 = truncToInt32(X - R), r0 = truncToInt32(Y - R);
    const Window w = clipWindow(c0, r0, K, K, width, height);
    if (w.empty()) continue;
    for (int64_t i = w.i0; i < w.i1; ++i)
      for (int64_t j = w.j0; j < w.j1; ++j) {
        const float P = kernel[i * K + j];
        float* bs = &best[((r0 + i) * width + (c0 + j)) * 2];
        // A value equal to the largest goes to second place, so two objects of equal strength
        // leave a margin of 0. Values 0.4 then 0.9 end as (0.9, 0.4), a margin of 0.5.
        if (P > bs[1]) {
          if (P > bs[0]) {
            bs[1] = bs[0];
            bs[0] = P;
          } else {
            bs[1] = P;
          }
        }
      }
  }
  float* out = cpuUpdate<float>() + base;
  for (int64_t p = 0; p < height * width; ++p) {
    const float diff = best[2 * p] - best[2 * p + 1];
    out[p * channels] = diff < 1.0f ? diff : 1.0f;
  }
}

namespace {

// Checks shared by the plane builders; returns the target base.  The masked
// value writes Float32 elements; the duplicate copies 4-byte words, so any
// target of 4-byte elements takes them.
enum class PlaneElements { float32, anyFourBytes };
// Here the plane is n = shape[1] * shape[2] consecutive elements and `offset` counts elements
// within the item, unlike the interleaved channel of channelBase. The plane must end within the
// item's stride.
int64_t planeBase(const Tensor& t, const char* builder, PlaneElements elements, int32_t item, int32_t offset,
                  int64_t& n) {
  const bool typeFits = elements == PlaneElements::float32 ? t.type() == TensorType::f32 : t.elementSize() == 4;
  if (!typeFits || t.dims() < 3) fail(builder, "bad target");
  n = t.shape()[1] * t.shape()[2];
  if (item < 0 || item >= t.shape()[0] || offset < 0 || offset + n > t.strides()[0]) fail(builder, "item out of range");
  return item * t.strides()[0] + offset;
}

// Source base of the plane read at stride s, checked to lie in the source.
int64_t sourceBase(const Tensor& s, const char* builder, int32_t item, int32_t offset, int64_t n, int64_t& step) {
  // The last dimension is the step, so a source with 4 channels is read at every fourth element
  // from `offset`. The check covers the last element read, b + (n - 1) * step; an empty plane
  // reads none.
  step = s.shape()[s.dims() - 1];
  const int64_t b = item * s.strides()[0] + offset;
  if (step < 1 || b < 0 || (n > 0 && b + (n - 1) * step >= s.elementCount())) fail(builder, "bad source");
  return b;
}

}  // namespace

// Without a source the plane is filled with `value`; with one, it takes the source's plane times
// `value`, multiplied in double and then narrowed.
void Tensor::buildMaskedValue(int32_t item, int32_t offset, Ref<Tensor> source, double value, float) {
  int64_t n = 0;
  const int64_t base = planeBase(*this, "buildMaskedValue", PlaneElements::float32, item, offset, n);
  if (!source) {
    float* out = cpuUpdate<float>() + base;
    std::fill(out, out + n, static_cast<float>(value));
    return;
  }
  if (source->type() != TensorType::f32) fail("buildMaskedValue", "bad source");
  int64_t s = 1;
  const int64_t sb = sourceBase(*source, "buildMaskedValue", item, offset, n, s);
  float* out = cpuUpdate<float>() + base;
  const float* in = source->cpuRead<float>() + sb;
  for (int64_t k = 0; k < n; ++k) out[k] = static_cast<float>(static_cast<double>(in[k * s]) * value);
}

// Copies the elements as raw 32-bit words, so bit patterns survive and the two tensors may differ
// in type. No conversion takes place.
void Tensor::buildDuplicate(int32_t item, int32_t offset, Ref<Tensor> source, float) {
  int64_t n = 0;
  const int64_t base = planeBase(*this, "buildDuplicate", PlaneElements::anyFourBytes, item, offset, n);
  if (!source || source->elementSize() != 4) fail("buildDuplicate", "bad source");
  int64_t s = 1;
  const int64_t sb = sourceBase(*source, "buildDuplicate", item, offset, n, s);
  uint32_t* out = cpuUpdate<uint32_t>() + base;
  const uint32_t* in = source->cpuRead<uint32_t>() + sb;
  // A last dimension of 1 means the source plane is contiguous too, so one block copy does it.
  if (s == 1) {
    std::memcpy(out, in, static_cast<size_t>(n) * 4);
  } else {
    for (int64_t k = 0; k < n; ++k) out[k] = in[k * s];
  }
}

}  // namespace tessel
