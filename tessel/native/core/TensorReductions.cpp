// Tensor members that reduce or search: axis reductions, non-maximum
// suppression, box search, statistics, channel means, local maxima and the
// 1-2-1 downscale.  They check their arguments, create the output and run
// the kernel of the element type.
#include <cstdint>
#include <limits>
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ArgExtreme.h"
#include "tessel/native/kernels/AxisReduce.h"
#include "tessel/native/kernels/ChannelMean.h"
#include "tessel/native/kernels/Downscale121.h"
#include "tessel/native/kernels/LocalMaxima.h"
#include "tessel/native/kernels/Statistics.h"
#include "tessel/native/kernels/SuppressNonMax.h"

namespace tessel {

namespace {

// The checks shared by the axis operations.
void checkAxis(const Tensor& t, int32_t axis, const char* operation) {
  // The rank is tested before the axis, so an unsupported rank gets its own message. Negative axes
  // do not count from the end: -1 is rejected just as 3 is on a three-dimensional tensor.
  if (t.dims() < 1 || t.dims() > 4) throwToHost(std::string(operation) + " only implemented on dimensions <=4");
  if (axis < 0 || axis >= t.dims()) throwToHost("axis out of range");
}

// Shape [2, 3, 4] reduced over axis 1 gives [2, 1, 4] with keepAxis and [2, 4] without. Both hold
// the same number of elements, which is why the kernels are given the axis but not keepAxis.
Shape reducedShape(const Shape& shape, int32_t axis, bool keepAxis) {
  Shape out;
  for (int32_t a = 0; a < static_cast<int32_t>(shape.size()); ++a) {
    if (a != axis)
      out.push_back(shape[static_cast<size_t>(a)]);
    else if (keepAxis)
      out.push_back(1);
  }
  return out;  // an empty shape becomes [1] in the constructor
}

}  // namespace

// The output is s32 whatever the input type, while the kernel is still chosen by the input's
// element type.
Ref<Tensor> Tensor::argMaxOverAxis(int32_t axis, bool keepAxis) const {
  checkAxis(*this, axis, "argMaxOverAxis");
  Ref<Tensor> out = new Tensor(TensorType::s32, reducedShape(shape_, axis, keepAxis));
  withElementType(type_, [&](auto tag) { ArgMaxOverAxisKernel<decltype(tag)>(*this, *out, axis); });
  return out;
}

// The output keeps the input's type, since a maximum is itself one of the elements.
Ref<Tensor> Tensor::maxOverAxis(int32_t axis, bool keepAxis) const {
  checkAxis(*this, axis, "maxOverAxis");
  Ref<Tensor> out = new Tensor(type_, reducedShape(shape_, axis, keepAxis));
  withElementType(type_, [&](auto tag) { MaxOverAxisKernel<decltype(tag)>(*this, *out, axis); });
  return out;
}

// Sums are stored as f32 for every input type, s64 and f64 included, so a large integer sum can be
// rounded: 16777217 has no exact f32 value.
Ref<Tensor> Tensor::sumOverAxis(int32_t axis, bool keepAxis) const {
  checkAxis(*this, axis, "sumOverAxis");
  Ref<Tensor> out = new Tensor(TensorType::f32, reducedShape(shape_, axis, keepAxis));
  withElementType(type_, [&](auto tag) { SumOverAxisKernel<decltype(tag)>(*this, *out, axis); });
  return out;
}

// Works in place: no output tensor is made, and the kernel gets this tensor itself to modify.
void Tensor::suppressNonMaxOverAxis(int32_t axis) {
  checkAxis(*this, axis, "suppressNonMaxOverAxis");
  withElementType(type_, [&](auto tag) { SuppressNonMaxOverAxisKernel<decltype(tag)>(*this, axis); });
}

// Turns the optional bounds into one half-open range per axis and lets the search write its answer
// to `out` through box.output. Bounds may be shorter than the rank: a missing start is 0 and a
// missing end is the axis length. Entries past the rank are ignored.
void Tensor::argExtreme(const std::vector<int64_t>& start, const std::vector<int64_t>& end,
                        std::vector<int64_t>& out, bool findMax) const {
  const int32_t d = dims();
  if (d < 1 || d > 3)
    throwToHost(findMax ? "argMax only implemented on dimensions 1,2 or 3" : "argMin only implemented on dimensions 1,2 or 3");
  ArgExtremeBox box;
  box.dims = d;
  box.output = &out;
  for (int32_t a = 0; a < d; ++a) {
    const size_t k = static_cast<size_t>(a);
    const int64_t size = shape_[k];
    const int64_t first = start.size() > k ? start[k] : 0;
    int64_t last = end.size() > k ? end[k] : size;
    // A start outside the axis names no element; an end beyond it is
    // clamped.  An end before the start makes an empty box.
    if (first < 0 || first > size) throwToHost(findMax ? "argMax - box out of range" : "argMin - box out of range");
    // With first already within 0 .. size, these two steps leave first <= last <= size, so the
    // unsigned casts never see a negative value. On an axis of 10, start 2 and end 50 give 2 ..
    // 10, while start 4 and end 1 give the empty 4 .. 4.
    if (last > size) last = size;
    if (last < first) last = first;
    box.start[a] = static_cast<uint64_t>(first);
    box.end[a] = static_cast<uint64_t>(last);
    box.shape[a] = size;
  }
  if (findMax)
    ArgExtremeDispatch<SearchMax>(*this, box);
  else
    ArgExtremeDispatch<SearchMin>(*this, box);
}

namespace {

// Shared body of channelMax and channelMin. An empty tensor is never read; its result is whatever
// ChannelStatsInit left in the accumulator.
template <bool Max>
Ref<Tensor> channelExtreme(const Tensor& t) {
  ChannelStatsAccumulator acc;
  ChannelStatsInit(acc, t);
  if (t.elementCount() > 0) {
    const void* data = t.cpuRead();
    withElementType(t.type(), [&](auto tag) {
      using Tag = decltype(tag);
      const auto* p = static_cast<const typename Tag::Elem*>(data);
      if constexpr (Max)
        ChannelMaxKernel<Tag>(p, t.elementCount(), acc);
      else
        ChannelMinKernel<Tag>(p, t.elementCount(), acc);
    });
  }
  return acc.result;
}

}  // namespace

Ref<Tensor> Tensor::channelMax() const { return channelExtreme<true>(*this); }
Ref<Tensor> Tensor::channelMin() const { return channelExtreme<false>(*this); }

// The search is seeded with element 0 rather than 0.0, otherwise {-5, -2} could yield 0 instead of
// -2. The empty test must come first because the seed reads an element; its 0.0 cannot be told
// from a real maximum of 0.
double Tensor::getMax() const {
  if (elementCount_ == 0) return 0.0;
  double acc = getAsDouble(0);
  GetMaxDispatch(*this, acc);
  return acc;
}

double Tensor::getMin() const {
  if (elementCount_ == 0) return 0.0;
  double acc = getAsDouble(0);
  GetMinDispatch(*this, acc);
  return acc;
}

// The divisor is the count gathered along with the sum, and the zero test keeps an empty tensor
// from giving 0/0, a NaN.
double Tensor::getMean() const {
  SumAccumulator acc;
  GetSumDispatch(*this, acc);
  return acc.count == 0 ? 0.0 : acc.sum / static_cast<double>(acc.count);
}

// For shape [2, 3, 4] the output is [2, 3, 4] with fill, [2, 3, 1] with keepAxis and [2, 3] with
// neither; fill overrides keepAxis. A one-dimensional tensor keeps its axis, as length 1.
Ref<Tensor> Tensor::getMeanChannel(bool keepAxis, bool fill) const {
  const int64_t channels = shape_.back();
  Shape outShape = shape_;
  if (!fill) {
    if (keepAxis || dims() == 1)
      outShape.back() = 1;
    else
      outShape.pop_back();
  }
  Ref<Tensor> out = new Tensor(type_, outShape);
  if (out->elementCount() == 0) return out;
  const void* src = cpuRead();
  void* dst = out->cpuWrite();
  withElementType(type_, [&](auto tag) {
    using Elem = typename decltype(tag)::Elem;
    // Reached only without fill, since a filled output would be empty too and has returned above.
    // It also keeps the division by channels below from dividing by zero.
    if (channels == 0) {
      // Pixels without channels: the mean of nothing is 0.
      Elem* o = static_cast<Elem*>(dst);
      for (int64_t i = 0; i < out->elementCount(); ++i) o[i] = Elem{};
      return;
    }
    MeanOverChannelsKernel<decltype(tag)>(static_cast<const Elem*>(src), static_cast<Elem*>(dst),
                                          elementCount_ / channels, channels, fill);
  });
  return out;
}

void Tensor::findLocalMaxima(double threshold, LocalMaximumCallback callback, void* context) const {
  // With no elements (a later axis of length 0) the plane of shape[0] x
  // shape[1] elements is not there to read.
  if (dims() < 2 || !callback || elementCount_ == 0) return;
  const int64_t rows = shape_[0], width = shape_[1];
  // A plane narrower than 3 either way has no element with neighbours on both sides, so the
  // callback is never called.
  if (rows < 3 || width < 3) return;
  const void* data = cpuRead();
  withElementType(type_, [&](auto tag) {
    using Tag = decltype(tag);
    FindLocalMaximaKernel<Tag>(static_cast<const typename Tag::Elem*>(data), rows, width, threshold, callback,
                               context);
  });
}

Ref<Tensor> Tensor::downscale121() const {
  if (dims() != 2 && dims() != 3) throwToHost("downscale121 - bad dimension count");
  const int64_t height = shape_[0], width = shape_[1], channels = dims() == 3 ? shape_[2] : 1;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  // Checked before anything is allocated, because the kernel takes its sizes as int32_t and the
  // casts below would otherwise lose bits.
  if (height > kMax || width > kMax || channels > kMax) throwToHost("downscale121 - image too large");
  // Halves round up, so an odd last row or column still gets an output element: 5 x 4 becomes 3 x
  // 2, and a length of 1 stays 1.
  Shape outShape{(height + 1) >> 1, (width + 1) >> 1};
  if (dims() == 3) outShape.push_back(channels);
  Ref<Tensor> out = new Tensor(type_, outShape);
  if (out->elementCount() == 0) return out;
  const void* src = cpuRead();
  void* dst = out->cpuWrite();
  withElementType(type_, [&](auto tag) {
    using Tag = decltype(tag);
    using Elem = typename Tag::Elem;
    Downscale121Kernel<Tag>(static_cast<const Elem*>(src), static_cast<Elem*>(dst), static_cast<int32_t>(width),
                            static_cast<int32_t>(height), static_cast<int32_t>(channels));
  });
  return out;
}

}  // namespace tessel
