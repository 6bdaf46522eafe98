// The library's n-dimensional array: an element type, a shape, dense
// row-major strides and a shared data block, with an optional per-channel
// quantisation record.
//
// Axes of length 0 are legal (the tensor then has no elements and every
// operation does no work); negative lengths never are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessel/native/core/Half.h"
#include "tessel/native/core/QuantizationData.h"
#include "tessel/native/core/Ref.h"
#include "tessel/native/core/TensorData.h"
#include "tessel/native/core/TensorType.h"

namespace tessel {

using Shape = std::vector<int64_t>;

// The element count of a shape in checked 64-bit arithmetic.  A negative
// length fails with `negativeMessage`, a product beyond 2^63 - 1 with
// `overflowMessage` (both std::logic_error).
int64_t checkedElementCount(const Shape& shape, const char* negativeMessage, const char* overflowMessage);

class Tensor : public RefCountBase {
 public:
  // A tensor with a new data block.  An empty shape becomes [1].  When
  // `initial` is given, byteSize() bytes are copied from it.
  // Fails (std::logic_error) with "Shape has a negative dimension", "Error
  // creating tensor - bad size" (element count or byte size beyond 64 bits)
  // or "Error creating tensor - bad tensor type".
  Tensor(TensorType type, Shape shape, const void* initial = nullptr);
  Tensor(TensorType type, Shape shape, std::nullptr_t) : Tensor(type, std::move(shape), static_cast<const void*>(nullptr)) {}
  // A tensor sharing `data`; the invalid-type message is "bad tensor type",
  // and a block smaller than the tensor fails with "Error creating tensor -
  // data block too small".
  Tensor(TensorType type, Shape shape, Ref<TensorData> data);
  ~Tensor() override;

  TensorType type() const { return type_; }
  int32_t elementSize() const { return elementSize_; }
  int64_t elementCount() const { return elementCount_; }
  const Shape& shape() const { return shape_; }
  const Shape& strides() const { return strides_; }
  int32_t dims() const { return static_cast<int32_t>(shape_.size()); }
  // Element size times element count.
  int64_t byteSize() const { return static_cast<int64_t>(elementSize_) * elementCount_; }

  const Ref<TensorData>& data() const { return data_; }
  const Ref<QuantizationData>& quantization() const { return quantization_; }
  void setQuantization(Ref<QuantizationData> q) { quantization_ = std::move(q); }

  // CPU views of the data block (see TensorData): read (contents fetched,
  // accelerator copy kept), write (contents not fetched, accelerator copy
  // stale), update (contents fetched, accelerator copy stale).
  template <class T = void>
  const T* cpuRead(uint8_t layout = LayoutNhwc) const {
    return static_cast<const T*>(data_->readView(this, layout));
  }
  template <class T = void>
  T* cpuWrite(uint8_t layout = LayoutNhwc) const {
    return static_cast<T*>(data_->writeView(this, layout));
  }
  template <class T = void>
  T* cpuUpdate(uint8_t layout = LayoutNhwc) const {
    return static_cast<T*>(data_->updateView(this, layout));
  }

  // Element `index` (not checked) as a double, through a read view.
  double getAsDouble(uint64_t index) const;

  // Recomputes the element count and the dense strides from the shape
  // (checked like the constructor's).
  void updateStrides();
  // Replaces the shape by one of the same element count; an empty list gives
  // [element count].  Raises "Shape has a negative dimension" for a length
  // below 0, then "setShape - sizes do not match".
  void setShape(Shape shape);
  // The shape becomes [element count].
  void setFlat();

  // Layout conversions of accelerator transfers between this tensor's order
  // (channels last) and channels first; both buffers hold elementCount()
  // elements.
  void convertToNchw(void* dst, const void* src) const;
  void convertToNhwc(void* dst, const void* src) const;

  // "BoundsError - component %d - requested element %zd of %zd".
  [[noreturn]] void boundsError(int32_t axis, int64_t index) const;
  // "ShapeError requested shape %d, but has %d".
  [[noreturn]] void shapeError(int32_t requestedDims) const;

  // ---- reductions, statistics and searches
  // Axis reductions over a tensor of 1 to 4 axes: the output drops the axis
  // (keeps it with length 1 when `keepAxis`; a 1-axis result becomes [1]).
  // Raise "<operation> only implemented on dimensions <=4" and "axis out of
  // range".  Int32 positions of the first maximum; maxima in this type;
  // single-precision sums (Float32).
  Ref<Tensor> argMaxOverAxis(int32_t axis, bool keepAxis) const;
  Ref<Tensor> maxOverAxis(int32_t axis, bool keepAxis) const;
  Ref<Tensor> sumOverAxis(int32_t axis, bool keepAxis) const;
  // Non-maximum suppression along `axis`, in place (same checks).
  void suppressNonMaxOverAxis(int32_t axis);
  // Appends the coordinates of the first maximum (`findMax`) or minimum in
  // the box [start, end) of a tensor of 1 to 3 axes; missing entries default
  // to 0 and to the axis length, an end beyond the length is clamped, a start
  // outside 0 .. length raises "argMax - box out of range" ("argMin - ...").
  void argExtreme(const std::vector<int64_t>& start, const std::vector<int64_t>& end, std::vector<int64_t>& out,
                  bool findMax) const;
  // Float64 [C] per-channel maximum and minimum (the last axis is C).
  Ref<Tensor> channelMax() const;
  Ref<Tensor> channelMin() const;
  // Maximum, minimum and mean of all elements as double; 0 for no elements.
  double getMax() const;
  double getMin() const;
  double getMean() const;
  // The mean over the last axis of every pixel, in this type: one per pixel
  // (the last axis dropped, or kept with length 1 when `keepAxis` or for a
  // 1-axis tensor) or, with `fill`, written into all channels of the pixel.
  Ref<Tensor> getMeanChannel(bool keepAxis, bool fill) const;
  // Reports the local maxima of the plane shape[0] x shape[1] that reach
  // `threshold` as callback(context, x, y), in storage order.  Tensors of
  // fewer than 2 axes and planes under 3 x 3 report nothing.
  using LocalMaximumCallback = void (*)(void* context, uint32_t x, uint32_t y);
  void findLocalMaxima(double threshold, LocalMaximumCallback callback, void* context) const;
  // The 1-2-1 downscale of an H x W or H x W x C image to half size
  // (rounded up); "downscale121 - bad dimension count" otherwise.
  Ref<Tensor> downscale121() const;

 private:
  void initShape(Shape shape);

  Shape shape_;
  Shape strides_;
  TensorType type_ = TensorType::f32;
  int32_t elementSize_ = 0;
  int64_t elementCount_ = 1;
  Ref<QuantizationData> quantization_;
  Ref<TensorData> data_;
};

}  // namespace tessel
