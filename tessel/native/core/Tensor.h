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

  // "BoundsError - component %d - requested element %zd of %zd".
  [[noreturn]] void boundsError(int32_t axis, int64_t index) const;
  // "ShapeError requested shape %d, but has %d".
  [[noreturn]] void shapeError(int32_t requestedDims) const;

  // ---- shape and layout operations
  //
  // Operations answering a plain `Tensor*` return a new tensor whose count
  // is still 0 (the caller takes the first reference) or the tensor given to
  // be reused.

  // `existing` when it is not null and has the type and shape [height,
  // width] (reuse3D: [height, width, channels]); else a new tensor.
  static Tensor* reuse2D(Tensor* existing, int32_t width, int32_t height, TensorType type);
  static Tensor* reuse3D(Tensor* existing, int32_t width, int32_t height, int32_t channels, TensorType type);
  // Exchanges type, shape, strides, data block and quantisation record with
  // `other` and answers it.  With `create`, a null `other` or one of another
  // type or shape is first replaced by a new tensor of this type and shape.
  // Without `create`, a null `other` fails (std::logic_error).
  Ref<Tensor> swapContents(Ref<Tensor> other, bool create);
  // A deep copy of the newest data, sharing the quantisation record.
  Ref<Tensor> clone() const;
  // The axes permuted: new axis k is axis order[k].  "Wrong number of
  // coordinates in reorder %d!=%d", "Missing coordinate in reorder",
  // "reorder - not implemented with this many coordinates" (above 5).
  Tensor* reorder(const Shape& order) const;
  // Layout conversions of accelerator transfers between this tensor's order
  // (channels last: [H, W, C] or [N, H, W, C]) and channels first; both
  // buffers hold elementCount() elements.  "NCHW conversion - bad size",
  // "NHWC conversion - bad size" for other axis counts.
  void convertToNchw(void* dst, const void* src) const;
  void convertToNhwc(void* dst, const void* src) const;
  // A copy with axis `axis` of length `newLength`: growing clears
  // min(growth, offset) leading and the rest trailing positions; shrinking
  // drops min(loss, offset) leading positions.  "resizeAxis - axis out of
  // bounds", "resizeAxis - bad size" (a length beyond 2^63 - 1).
  Tensor* resizeAxis(int32_t axis, uint64_t newLength, uint64_t offset) const;
  // The pixels of a 2- or 3-axis image in reverse order, in place or into a
  // new tensor.  "rotate180 - must be 2 or 3 dimensions".
  Ref<Tensor> rotate180(bool inPlace);
  // Nearest-neighbour rescale of a Float32 image [H, W, C] to [height, width,
  // C], into `reuse` when it has that type and shape.  "cropAndScale - only
  // images of dim 3 are supported", "cropAndScale - only Float32 supported".
  Tensor* cropAndScale(int32_t width, int32_t height, Tensor* reuse) const;
  // Channel `channel` of an image [H, W, C] as [H, W] (or [H, W, 1] with
  // `keepAxis`).  "getChannel - not an image", "getChannel - channel out of
  // range".
  Ref<Tensor> getChannel(int32_t channel, bool keepAxis) const;
  // A copy keeping only element `channel` of every group along the last
  // axis, the rest zero.  "keepOneChannel - channel out of range".
  Ref<Tensor> keepOneChannel(int32_t channel) const;
  // Copies the block of `source` beginning at `offset` into this tensor
  // between `start` (inclusive) and `end` (exclusive), converting elements.
  // Empty lists are completed (zeros; for `end` the largest block fitting
  // both).  "setSlice - mismatching dimensions", "setSlice - invalid start
  // dimension", "setSlice - bad offset dimension", "setSlice - bad end
  // dimension", "setSlice - negative overlay", "setSlice - out of bounds"
  // (after diagnostic lines on standard output), "setSlice - only supports
  // dimensions <= 4".
  void setSlice(const Shape& start, const Shape& end, Ref<Tensor> source, const Shape& offset);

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
