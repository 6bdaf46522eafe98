// Tensor image operations: the 180-degree turn, nearest-neighbour rescale
// and channel extraction.
#include <cstring>
#include <memory>
#include <vector>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {

namespace {

// Copies `count` elements of `Bytes` bytes, reading every `srcStep`-th and
// writing every `dstStep`-th element.
template <size_t Bytes>
void copyEvery(void* dst, int64_t dstStep, const void* src, int64_t srcStep, int64_t count) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (int64_t k = 0; k < count; ++k)
    std::memcpy(d + k * dstStep * static_cast<int64_t>(Bytes), s + k * srcStep * static_cast<int64_t>(Bytes), Bytes);
}

// copyEvery for elements of 1, 2, 4 or 8 bytes; false for other sizes.
bool copyEveryBySize(int32_t elementSize, void* dst, int64_t dstStep, const void* src, int64_t srcStep,
                     int64_t count) {
  switch (elementSize) {
    case 1: copyEvery<1>(dst, dstStep, src, srcStep, count); return true;
    case 2: copyEvery<2>(dst, dstStep, src, srcStep, count); return true;
    case 4: copyEvery<4>(dst, dstStep, src, srcStep, count); return true;
    case 8: copyEvery<8>(dst, dstStep, src, srcStep, count); return true;
    default: return false;
  }
}

}  // namespace

Ref<Tensor> Tensor::rotate180(bool inPlace) {
  const int32_t n = dims();
  if (n != 2 && n != 3) throwToHost("rotate180 - must be 2 or 3 dimensions");
  const int64_t pixel = static_cast<int64_t>(elementSize_) * (n == 3 ? shape_[2] : 1);
  const int64_t pixels = shape_[0] * shape_[1];
  const size_t px = static_cast<size_t>(pixel);
  if (inPlace) {
    auto* p = cpuUpdate<unsigned char>();
    if (px == 0) return Ref<Tensor>(this);  // pixels without channels: nothing to move
    std::vector<unsigned char> held(px);
    for (int64_t i = 0, j = pixels - 1; i < j; ++i, --j) {
      std::memcpy(held.data(), p + i * pixel, px);
      std::memcpy(p + i * pixel, p + j * pixel, px);
      std::memcpy(p + j * pixel, held.data(), px);
    }
    return Ref<Tensor>(this);
  }
  Ref<Tensor> out = new Tensor(type_, shape_);
  const auto* src = cpuRead<unsigned char>();
  auto* dst = out->cpuWrite<unsigned char>();
  if (px > 0)
    for (int64_t i = 0; i < pixels; ++i) std::memcpy(dst + (pixels - 1 - i) * pixel, src + i * pixel, px);
  return out;
}

Tensor* Tensor::cropAndScale(int32_t width, int32_t height, Tensor* reuse) const {
  if (dims() != 3) throwToHost("cropAndScale - only images of dim 3 are supported");
  const int64_t channels = shape_[2];
  const bool reusable = reuse && reuse->type_ == type_ && reuse->shape_ == Shape{height, width, channels};
  // The type is checked before a new output is made, so a failure leaves
  // nothing behind; the messages keep their order.
  if (type_ != TensorType::f32) throwToHost("cropAndScale - only Float32 supported");
  std::unique_ptr<Tensor> made(reusable ? nullptr : new Tensor(type_, Shape{height, width, channels}));
  Tensor* out = reusable ? reuse : made.get();

  // Source indices in 64 bits: (i * H) / height cannot overflow and always
  // lies in 0 .. H-1.
  const int64_t H = shape_[0], W = shape_[1];
  const auto* src = cpuRead<float>();
  auto* dst = out->cpuWrite<float>();
  if (H == 0 || W == 0) {
    // An image without pixels has none to repeat: the output is zeros, not
    // whatever lies past the empty block.
    if (out->elementCount() > 0) std::memset(dst, 0, static_cast<size_t>(out->byteSize()));
    made.release();
    return out;
  }
  const int64_t srcRow = strides_[0], dstRow = out->strides_[0];
  const size_t pixelBytes = static_cast<size_t>(channels) * sizeof(float);
  for (int64_t i = 0; i < height; ++i) {
    const float* from = src + (i * H / height) * srcRow;
    float* to = dst + i * dstRow;
    for (int64_t j = 0; j < width; ++j)
      std::memmove(to + j * channels, from + (j * W / width) * channels, pixelBytes);  // `reuse` may share our block
  }
  made.release();
  return out;
}

Ref<Tensor> Tensor::getChannel(int32_t channel, bool keepAxis) const {
  if (dims() != 3) throwToHost("getChannel - not an image");
  const int64_t H = shape_[0], W = shape_[1], C = shape_[2];
  if (channel < 0 || channel >= C) throwToHost("getChannel - channel out of range");
  Ref<Tensor> out = new Tensor(type_, keepAxis ? Shape{H, W, 1} : Shape{H, W});
  const auto* src = cpuRead<unsigned char>();
  auto* dst = out->cpuWrite<unsigned char>();
  const int64_t size = elementSize_;
  for (int64_t y = 0; y < H; ++y) {
    if (!copyEveryBySize(elementSize_, dst + y * W * size, 1, src + (y * strides_[0] + channel) * size, C, W))
      throwToHost("getChannel - unsupported element size");
  }
  return out;
}

Ref<Tensor> Tensor::keepOneChannel(int32_t channel) const {
  const int64_t C = shape_.back();
  if (channel < 0 || channel >= C) throwToHost("keepOneChannel - channel out of range");
  Ref<Tensor> out = new Tensor(type_, shape_);
  const auto* src = cpuRead<unsigned char>();
  auto* dst = out->cpuWrite<unsigned char>();
  if (byteSize() == 0) return out;
  std::memset(dst, 0, static_cast<size_t>(byteSize()));
  const int64_t offset = static_cast<int64_t>(channel) * elementSize_;
  copyEveryBySize(elementSize_, dst + offset, C, src + offset, C, elementCount_ / C);
  return out;
}

}  // namespace tessel
