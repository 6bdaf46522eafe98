/*
 * Refines an alpha mask in two passes, each run by its own object, with the horizontal pass's sums
 * as the vertical pass's third input. runUpdate checks the inputs, puts raw pointers and sizes
 * into the run state members and starts the workers. runRows picks the pass and the element type,
 * and the row loops read that shared state and claim rows until none are left. Sums stay undivided
 * until the vertical pass, so each row keeps its weight when rows are combined.
 */
#include "tessel/native/layers/OutputUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// The colour weight of a centre pixel c and a neighbour q.
inline int32_t colourWeight(const uint8_t* c, const uint8_t* q) {
  const int32_t s = std::abs(int32_t{c[0]} - q[0]) + std::abs(int32_t{c[1]} - q[1]) + std::abs(int32_t{c[2]} - q[2]);
  return s < 64 ? 64 - s : 0;
}
// Differences in single precision, their absolute values summed in double.
inline float colourWeight(const float* c, const float* q) {
  const double s = (static_cast<double>(std::fabs(c[0] - q[0])) + std::fabs(c[1] - q[1])) + std::fabs(c[2] - q[2]);
  const float w = 64.0f - static_cast<float>(s);
  // Written as w > 0 so that a NaN difference also gives weight 0.
  return w > 0.0f ? w : 0.0f;
}

// A tap's weight: integer product with the integer table for bytes.
inline float tapWeight(const uint8_t* c, const uint8_t* q, float, int32_t spatial) {
  return static_cast<float>(colourWeight(c, q) * spatial);
}
inline float tapWeight(const float* c, const float* q, float spatial, int32_t) { return colourWeight(c, q) * spatial; }

inline bool isImage(const Tensor& t) { return t.dims() == 3 && t.shape()[2] == 3; }

}  // namespace

OutputUpdate::OutputUpdate(int32_t width, int32_t height, bool horizontal)
    : width_(width), height_(height), horizontal_(horizontal) {
  for (int32_t d = -7; d <= 7; ++d) {
    spatialF_[d + 7] = static_cast<float>(std::exp(-static_cast<double>(d * d) * 0.05) * 255.0);
    // Taken from the rounded float entry, so d = 1 gives 242.56 and then 242, and d = 7 gives 22.
    // The largest byte weight, 64 * 255 = 16320, fits easily in int32.
    spatialI_[d + 7] = truncToInt32(spatialF_[d + 7]);
  }
}

Ref<Tensor> OutputUpdate::runUpdate(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> c) {
  if (!b || !isImage(*b) || b->shape()[0] != height_ || b->shape()[1] != width_)
    throwToHost("Hard alpha size mismatch");
  // Tested before the general checks so that this case keeps its own message; a null c passes here
  // and is caught below.
  if (horizontal_ && c && c->type() == TensorType::f32) throwToHost("Unsupported float32 value");
  const bool typed = b->type() == TensorType::u8 || b->type() == TensorType::f32;
  if (!typed || !a || !isImage(*a) || a->type() != b->type() || a->shape()[1] < width_ || a->shape()[0] != height_ ||
      !c)
    throwToHost("OutputUpdate - size mismatch");
  heightA_ = static_cast<int32_t>(a->shape()[0]);
  widthA_ = static_cast<int32_t>(a->shape()[1]);
  const Shape pairs{heightA_, width_, 2};
  // The horizontal pass indexes the mask as plain bytes, so only a minimum byte size is asked of
  // it, while the vertical pass needs exactly the pair layout.
  const bool cFits = horizontal_ ? c->byteSize() >= static_cast<int64_t>(heightA_) * widthA_
                                 : c->type() == TensorType::f32 && c->shape() == pairs;
  if (!cFits) throwToHost("OutputUpdate - size mismatch");

  // Both depend only on the constant horizontal_, so a kept output already has the right type and
  // comparing shapes is enough.
  const Shape shape = horizontal_ ? pairs : Shape{height_, width_, 1};
  const TensorType type = horizontal_ ? TensorType::f32 : TensorType::u8;
  // Other sizes than the kept output's get a new one; a caller holding the
  // old one keeps it.
  if (!output_ || output_->shape() != shape) output_ = new Tensor(type, shape);

  beginTiming();
  bytes_ = b->type() == TensorType::u8;
  distinct_ = a != b;
  a_ = readInLayout(*a, LayoutNhwc, scratchA_);
  b_ = distinct_ ? readInLayout(*b, LayoutNhwc, scratchB_) : a_;
  c_ = c->cpuRead();
  out_ = output_->cpuWrite();
  // The destructor drops the borrowed pointers even when a worker's failure leaves by exception.
  struct Clear {
    OutputUpdate* u;
    ~Clear() { u->a_ = u->b_ = u->c_ = nullptr, u->out_ = nullptr; }
  } clear{this};
  runRowsInParallel();
  endTiming();
  return output_;
}

template <class T>
void OutputUpdate::horizontalRows() {
  const T* A = static_cast<const T*>(a_);
  const T* B = static_cast<const T*>(b_);
  const uint8_t* alpha = static_cast<const uint8_t*>(c_);
  float* out = static_cast<float*>(out_);
  const int64_t WA = widthA_, W = width_;
  for (int32_t y = claimRow(); y < heightA_; y = claimRow()) {
    const uint8_t* row = alpha + y * WA;
    const T* rowA = A + y * WA * 3;
    const T* rowB = B + y * W * 3;
    for (int64_t x = 0; x < W; ++x) {
      const uint8_t al = row[x];
      float num = al, den = 1.0f;
      const T* centre = rowB + 3 * x;
      bool refine = al > 0 && al < 255;
      // An opaque or empty pixel is reopened where the images disagree: byte differences summing
      // to 54 give weight 10 and refine, 53 gives 11 and does not. With one shared image the
      // comparison would be of a pixel with itself, so it is skipped.
      if (!refine && distinct_) refine = colourWeight(centre, rowA + 3 * x) <= 10;
      if (refine) {
        // Clamped to A's width, not the output's: with W = 10, WA = 12 and x = 9, hi is 2 and
        // columns 10 and 11 still contribute.
        const int64_t lo = std::max<int64_t>(-7, -x), hi = std::min<int64_t>(7, WA - 1 - x);
        for (int64_t dx = lo; dx <= hi; ++dx) {
          const float t = tapWeight(centre, rowA + 3 * (x + dx), spatialF_[dx + 7], spatialI_[dx + 7]);
          num += t * static_cast<float>(row[x + dx]);
          den += t;
        }
      }
      out[(y * W + x) * 2] = num;
      out[(y * W + x) * 2 + 1] = den;
    }
  }
}

template <class T>
void OutputUpdate::verticalRows() {
  const T* A = static_cast<const T*>(a_);
  const T* B = static_cast<const T*>(b_);
  const float* sums = static_cast<const float*>(c_);
  uint8_t* out = static_cast<uint8_t*>(out_);
  const int64_t WA = widthA_, W = width_, HA = heightA_;
  for (int32_t y = claimRow(); y < height_; y = claimRow()) {
    for (int64_t x = 0; x < W; ++x) {
      float num = sums[(y * W + x) * 2], den = sums[(y * W + x) * 2 + 1];
      // Sums that are wholly empty or wholly opaque skip the taps, so rows above and below cannot
      // change them.
      if (num != 0.0f && num != 255.0f * den) {
        const T* centre = B + (y * W + x) * 3;
        const int64_t lo = std::max<int64_t>(-7, -y), hi = std::min<int64_t>(7, HA - 1 - y);
        for (int64_t dy = lo; dy <= hi; ++dy) {
          const float t = tapWeight(centre, A + ((y + dy) * WA + x) * 3, spatialF_[dy + 7], spatialI_[dy + 7]);
          num += t * sums[((y + dy) * W + x) * 2];
          den += t * sums[((y + dy) * W + x) * 2 + 1];
        }
      }
      // den starts at 1 and gains no negative weights, so it is not zero here. At strength 2 a
      // mean of 100 becomes 72.
      const float v = (num / den - 128.0f) * strength_ + 128.0f;
      out[y * W + x] = v < 0.0f ? 0 : v > 255.0f ? 255 : convertValue<uint8_t>(v);
    }
  }
}

void OutputUpdate::runRows(int32_t) {
  if (horizontal_)
    bytes_ ? horizontalRows<uint8_t>() : horizontalRows<float>();
  else
    bytes_ ? verticalRows<uint8_t>() : verticalRows<float>();
}

}  // namespace tessel
