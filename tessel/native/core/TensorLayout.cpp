// Tensor shape and layout operations: reuse of outputs, exchange of
// contents, deep copy, axis permutation and the layout conversions, resizing
// of one axis and block copies between tensors.  The image operations are in
// TensorLayoutImage.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/PermuteCopy.h"
#include "tessel/native/kernels/SliceCopy.h"

namespace tessel {

namespace {

// Strides in elements for a tightly packed shape, built from the last axis back: {2, 3, 4} gives
// {12, 4, 1}.
Shape denseStrides(const Shape& shape) {
  Shape s(shape.size(), 1);
  for (size_t i = shape.size(); i-- > 1;) s[i - 1] = s[i] * shape[i];
  return s;
}

// Clears `bytes` bytes (a private helper; not the element-access family's).
void clearBytes(unsigned char* p, int64_t bytes) {
  if (bytes > 0) std::memset(p, 0, static_cast<size_t>(bytes));
}

}  // namespace

// Width comes first in the arguments but second in the shape: 640, 480 matches {480, 640}. A match
// is returned with its old contents; otherwise the caller gets a new tensor and `existing` is left
// alone, so compare the pointers to tell which.
Tensor* Tensor::reuse2D(Tensor* existing, int32_t width, int32_t height, TensorType type) {
  if (existing && existing->type_ == type && existing->shape_ == Shape{height, width}) return existing;
  return new Tensor(type, Shape{height, width});
}

Tensor* Tensor::reuse3D(Tensor* existing, int32_t width, int32_t height, int32_t channels, TensorType type) {
  if (existing && existing->type_ == type && existing->shape_ == Shape{height, width, channels}) return existing;
  return new Tensor(type, Shape{height, width, channels});
}

// Exchanges the members, not the bytes, so everyone holding a reference to either object sees the
// other's contents afterwards. The returned tensor holds what this one held before.
Ref<Tensor> Tensor::swapContents(Ref<Tensor> other, bool create) {
  // With `create`, a missing or mismatched partner is replaced by a fresh tensor and the one
  // passed in stays untouched. Without it, differing types and shapes are swapped as they are.
  if (create && (!other || other->type_ != type_ || other->shape_ != shape_)) other = new Tensor(type_, shape_);
  if (!other) throw std::logic_error("swapContents - no tensor to swap with");
  Tensor& o = *other;
  std::swap(type_, o.type_);
  std::swap(shape_, o.shape_);
  std::swap(data_, o.data_);
  std::swap(strides_, o.strides_);
  std::swap(elementSize_, o.elementSize_);
  std::swap(elementCount_, o.elementCount_);
  std::swap(quantization_, o.quantization_);
  return other;
}

Ref<Tensor> Tensor::clone() const {
  // The newest copy: the CPU one when current, else a current accelerator
  // copy, read in its own layout; the clone's bytes carry that same tag.
  const TensorData& d = *data_;
  const uint8_t layout = d.cpuCurrent() ? d.cpuLayout() : d.acceleratorCurrent() ? d.acceleratorLayout() : d.cpuLayout();
  Ref<Tensor> out = new Tensor(type_, shape_);
  const void* src = cpuRead(layout);
  void* dst = out->cpuWrite(layout);
  if (byteSize() > 0) std::memcpy(dst, src, static_cast<size_t>(byteSize()));
  // The new tensor was built from type and shape alone, so the quantization has to be carried over
  // separately.
  out->quantization_ = quantization_;
  return out;
}

// Entry k of `order` names the source axis that becomes output axis k: shape {2, 3, 4} with order
// {2, 0, 1} gives {4, 2, 3}. The caller owns the result.
Tensor* Tensor::reorder(const Shape& order) const {
  const int32_t n = dims();
  if (static_cast<int64_t>(order.size()) != n) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "Wrong number of coordinates in reorder %d!=%d", static_cast<int>(order.size()), n);
    throwToHost(msg);
  }
  // With the length already equal to n, finding every axis proves a true permutation: {0, 0, 1}
  // fails because 2 is missing.
  for (int64_t axis = 0; axis < n; ++axis)
    if (std::find(order.begin(), order.end(), axis) == order.end()) throwToHost("Missing coordinate in reorder");
  if (n > kMaxPermuteAxes) throwToHost("reorder - not implemented with this many coordinates");

  Shape shape(order.size());
  for (size_t k = 0; k < order.size(); ++k) shape[k] = shape_[static_cast<size_t>(order[k])];
  // Held by a unique_ptr so that an exception from the views or the copy frees the output.
  std::unique_ptr<Tensor> out(new Tensor(type_, std::move(shape)));
  const void* src = cpuRead();
  void* dst = out->cpuWrite();
  permuteCopyFor(type_, src, dst, shape_.data(), strides_.data(), order.data(), n);
  return out.release();
}

void Tensor::convertToNchw(void* dst, const void* src) const {
  static const int64_t order3[] = {2, 0, 1};
  static const int64_t order4[] = {0, 3, 1, 2};
  const int32_t n = dims();
  if (n != 3 && n != 4) throwToHost("NCHW conversion - bad size");
  permuteCopyFor(type_, src, dst, shape_.data(), strides_.data(), n == 3 ? order3 : order4, n);
}

// The inverse of convertToNchw. The tensor's own strides describe channels-last bytes, so strides
// for the channels-first source are computed here: an image {4, 5, 3} is read as {3, 4, 5} with
// strides {20, 5, 1}.
void Tensor::convertToNhwc(void* dst, const void* src) const {
  static const int64_t order3[] = {1, 2, 0};
  static const int64_t order4[] = {0, 2, 3, 1};
  const int32_t n = dims();
  if (n != 3 && n != 4) throwToHost("NHWC conversion - bad size");
  const Shape& s = shape_;
  const Shape channelsFirst = n == 3 ? Shape{s[2], s[0], s[1]} : Shape{s[0], s[3], s[1], s[2]};
  const Shape strides = denseStrides(channelsFirst);
  permuteCopyFor(type_, src, dst, channelsFirst.data(), strides.data(), n == 3 ? order3 : order4, n);
}

// `offset` counts positions along the axis: when growing, the zeros placed before the old data;
// when shrinking, the entries dropped from the front. Both are clamped to the length difference.
Tensor* Tensor::resizeAxis(int32_t axis, uint64_t newLength, uint64_t offset) const {
  if (axis < 0 || axis >= dims()) throwToHost("resizeAxis - axis out of bounds");
  if (newLength > static_cast<uint64_t>(INT64_MAX)) throwToHost("resizeAxis - bad size");
  const size_t ax = static_cast<size_t>(axis);
  Shape shape = shape_;
  shape[ax] = static_cast<int64_t>(newLength);
  std::unique_ptr<Tensor> out(new Tensor(type_, std::move(shape)));
  const auto* src = cpuRead<unsigned char>();
  auto* dst = out->cpuWrite<unsigned char>();
  if (out->elementCount() == 0) return out.release();

  const uint64_t old = static_cast<uint64_t>(shape_[ax]);
  int64_t outer = 1;
  for (size_t i = 0; i < ax; ++i) outer *= shape_[i];
  // Bytes per index along the axis. For packed 4-byte elements of shape {2, 3, 4} and axis 1,
  // outer is 2, step 16 and oldBlock 48.
  const int64_t step = static_cast<int64_t>(elementSize_) * strides_[ax];
  const int64_t oldBlock = static_cast<int64_t>(old) * step;
  const int64_t newBlock = static_cast<int64_t>(newLength) * step;
  for (int64_t o = 0; o < outer; ++o) {
    const unsigned char* from = src + o * oldBlock;
    unsigned char* to = dst + o * newBlock;
    if (newLength > old) {
      // Growing that axis from 3 to 5 with offset 1 clears 16 bytes, copies 48 and clears the last
      // 16. An old length of 0 leaves only zeros.
      const int64_t lead = static_cast<int64_t>(std::min(newLength - old, offset));
      clearBytes(to, lead * step);
      if (oldBlock > 0) std::memcpy(to + lead * step, from, static_cast<size_t>(oldBlock));
      clearBytes(to + lead * step + oldBlock, newBlock - oldBlock - lead * step);
    } else {
      // Going from 3 to 2 with offset 5 skips min(1, 5) = 1 entry and keeps the last two; an equal
      // length skips nothing.
      const int64_t skip = static_cast<int64_t>(std::min(old - newLength, offset));
      if (newBlock > 0) std::memcpy(to, from + skip * step, static_cast<size_t>(newBlock));
    }
  }
  return out.release();
}

namespace {

// The first three entries of `list` (fewer when it is shorter).
void printSliceLine(const char* label, const Shape& list) {
  std::printf("%s", label);
  for (size_t i = 0; i < list.size() && i < 3; ++i)
    std::printf("%s%zd", i ? " " : "", static_cast<ptrdiff_t>(list[i]));
  std::printf("\n");
}

}  // namespace

// Overwrites the box from `start` up to but excluding `end` with source elements beginning at
// `offset`. Empty start and offset lists mean zeros; an empty end means as far as both tensors
// reach.
void Tensor::setSlice(const Shape& startIn, const Shape& endIn, Ref<Tensor> source, const Shape& offsetIn) {
  if (!source) throw std::logic_error("setSlice - no source tensor");
  const Tensor& src = *source;
  const size_t n = shape_.size();
  if (src.shape_.size() != n) throwToHost("setSlice - mismatching dimensions");

  Shape start = startIn.empty() ? Shape(n, 0) : startIn;
  if (start.size() != n) throwToHost("setSlice - invalid start dimension");
  Shape offset = offsetIn.empty() ? Shape(n, 0) : offsetIn;
  if (offset.size() != n) throwToHost("setSlice - bad offset dimension");
  Shape end = endIn;
  if (!end.empty() && end.size() != n) throwToHost("setSlice - bad end dimension");
  // All entries compare as unsigned 64-bit values, so a negative one is
  // huge; arithmetic wraps, and the checks below catch every wrapped result.
  auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
  if (end.empty()) {
    end.resize(n);
    for (size_t i = 0; i < n; ++i) {
      // Length 10 with start 4 and source length 5 with offset 2 leave min(6, 3) = 3, so end
      // becomes 7.
      const uint64_t room = std::min(u(shape_[i]) - u(start[i]), u(src.shape_[i]) - u(offset[i]));
      end[i] = static_cast<int64_t>(u(start[i]) + room);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (u(end[i]) < u(start[i])) throwToHost("setSlice - negative overlay");
    const uint64_t extent = u(end[i]) - u(start[i]);
    // The offset is tested first so that the subtraction after it cannot wrap; comparing with the
    // remainder avoids a sum that could overflow.
    const bool readsPast = u(offset[i]) > u(src.shape_[i]) || extent > u(src.shape_[i]) - u(offset[i]);
    // `start` needs no test of its own, since it is at most `end`, which must lie within the
    // shape.
    if (u(end[i]) > u(shape_[i]) || readsPast) {
      std::printf("Index %zd\n", static_cast<ptrdiff_t>(i));
      printSliceLine("start: ", start);
      printSliceLine("end  : ", end);
      printSliceLine("shape  : ", shape_);
      printSliceLine("offset : ", offset);
      printSliceLine("src shape : ", src.shape_);
      std::fflush(stdout);
      throwToHost("setSlice - out of bounds");
    }
  }
  if (n > 4) throwToHost("setSlice - only supports dimensions <= 4");

  if (SliceCopyFn copy = findSliceCopy(type_, src.type_)) copy(SliceCopyArgs{src, *this, start, end, offset});
}

}  // namespace tessel
