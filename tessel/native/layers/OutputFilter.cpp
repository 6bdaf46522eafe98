/*
 * Blends a new segmentation mask with an earlier one, pixel by pixel, keeping more of the old
 * value where two images agree. runFilter validates the inputs, brings the mask to bytes and both
 * images to one layout, and publishes pointers in members. runRows then selects the filterRows
 * instance for the image type and layout, and its rows are claimed one by one. The output tensor
 * is created once and reused, so a later run overwrites the result an earlier one returned.
 */
#include "tessel/native/layers/OutputFilter.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/layers/LogitToByte.h"

namespace tessel {

namespace {

bool isImage(const Tensor& t, int64_t height, int64_t width) {
  return t.dims() == 3 && t.shape()[0] == height && t.shape()[1] == width && t.shape()[2] == 3 &&
         (t.type() == TensorType::u8 || t.type() == TensorType::f32);
}

// The smoothing weight of a summed change s (integers for byte images).
inline float weightOf(float s) {
  // Equal images give 0.99, a change of 20 gives 0.49, and 40 would give -0.01 and so becomes 0,
  // which leaves the new mask alone. A NaN change fails the test and also gives 0.
  const float w = 0.99f - 0.025f * s;
  return w > 0.0f ? w : 0.0f;
}

}  // namespace

Ref<Tensor> OutputFilter::runUpdate(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> mask) {
  return runFilter(std::move(a), std::move(b), nullptr, std::move(mask));
}

Ref<Tensor> OutputFilter::runFilter(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> previous, Ref<Tensor> mask) {
  // A disabled filter returns the mask before any check, so Float32 logits come back unconverted.
  if (!(enabled_ & 1)) return mask;
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  const bool sizesFit = a && b && mask && isImage(*a, height_, width_) && isImage(*b, height_, width_) &&
                        a->type() == b->type() && mask->elementCount() == pixels &&
                        (mask->type() == TensorType::u8 || mask->type() == TensorType::f32) &&
                        (!previous || (previous->type() == TensorType::u8 && previous->elementCount() == pixels));
  if (!sizesFit) throwToHost("OutputFilter - size mismatch");

  // Must precede the creation of the output, which copies the mask as bytes. The scratch vector is
  // a member, so mask_ stays valid while the rows run.
  if (mask->type() == TensorType::f32) {
    maskScratch_.resize(static_cast<size_t>(pixels));
    const float* logits = mask->cpuRead<float>();
    for (int64_t i = 0; i < pixels; ++i) maskScratch_[static_cast<size_t>(i)] = logitToByte(logits[i]);
    mask_ = maskScratch_.data();
  } else {
    mask_ = mask->cpuRead<uint8_t>();
  }
  // The first enabled run starts from the mask itself, so without a previous output p equals m and
  // the result is the mask unchanged.
  if (!output_) {
    output_ = new Tensor(TensorType::u8, Shape{height_, width_, 1});
    std::memcpy(output_->cpuWrite<uint8_t>(), mask_, static_cast<size_t>(pixels));
  }
  if (!previous) previous = output_;

  beginTiming();
  const TensorData& bData = *b->data();
  // Image B decides the layout and A is read to match, since the kernels index both with the same
  // offsets.
  planar_ = bData.cpuCurrent() && bData.cpuLayout() == LayoutNchw;
  const uint8_t layout = planar_ ? LayoutNchw : LayoutNhwc;
  bytes_ = b->type() == TensorType::u8;
  b_ = b->cpuRead(layout);
  a_ = readInLayout(*a, layout, imageScratch_);
  // In place over the previous output: its bytes are read before each is
  // written, and a newer accelerator copy is fetched first.
  const bool inPlace = previous->data() == output_->data();
  out_ = inPlace ? output_->cpuUpdate<uint8_t>() : output_->cpuWrite<uint8_t>();
  previous_ = inPlace ? out_ : previous->cpuRead<uint8_t>();
  // Drops the run's pointers on every way out, exceptions included.
  struct Clear {
    OutputFilter* f;
    ~Clear() { f->a_ = f->b_ = nullptr, f->mask_ = f->previous_ = nullptr, f->out_ = nullptr; }
  } clear{this};
  runRowsInParallel();
  endTiming();
  return output_;
}

template <class T, bool Planar>
void OutputFilter::filterRows() {
  const T* a = static_cast<const T*>(a_);
  const T* b = static_cast<const T*>(b_);
  // Distance between the channels of a planar pixel. In a 4 x 2 image pixel 5 has its channels at
  // 5, 13 and 21, or at 15, 16 and 17 when interleaved.
  const int64_t plane = static_cast<int64_t>(width_) * height_;
  for (int32_t y = claimRow(); y < height_; y = claimRow()) {
    const int64_t row = static_cast<int64_t>(y) * width_;
    for (int64_t i = row; i < row + width_; ++i) {
      // Channel k of pixel i.
      const int64_t at0 = Planar ? i : 3 * i, step = Planar ? plane : 1;
      float s;
      if constexpr (std::is_same_v<T, uint8_t>) {
        const int32_t d0 = b[at0] - a[at0], d1 = b[at0 + step] - a[at0 + step];
        const int32_t d2 = b[at0 + 2 * step] - a[at0 + 2 * step];
        s = static_cast<float>((d0 < 0 ? -d0 : d0) + (d1 < 0 ? -d1 : d1) + (d2 < 0 ? -d2 : d2));
      } else {
        const float d0 = b[at0] - a[at0], d1 = b[at0 + step] - a[at0 + step];
        const float d2 = b[at0 + 2 * step] - a[at0 + 2 * step];
        s = (std::fabs(d0) + std::fabs(d1)) + std::fabs(d2);
      }
      const float w = weightOf(s);
      // Only index i of the previous output is read for pixel i, so rows can be filtered in any
      // order even when both share one buffer.
      const int32_t m = mask_[i], p = previous_[i];
      // With p = 200, m = 100 and w = 0.49 the result is 149.
      out_[i] = convertValue<uint8_t>(w * static_cast<float>(p - m) + static_cast<float>(m));
    }
  }
}

void OutputFilter::runRows(int32_t) {
  if (bytes_)
    planar_ ? filterRows<uint8_t, true>() : filterRows<uint8_t, false>();
  else
    planar_ ? filterRows<float, true>() : filterRows<float, false>();
}

}  // namespace tessel
