// The library's n-dimensional array: an element type, a shape, dense
// row-major strides and a shared data block, with an optional per-channel
// quantisation record.
//
// Axes of length 0 are legal (the tensor then has no elements and every
// operation does no work); negative lengths never are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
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

struct BuildBatchOptions;
struct Transform;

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

  // ---- element access and bulk transfer
  //
  // Host arrays are plain buffers with their length in entries; a length
  // below what an operation needs fails with "<operation> - array too
  // short".  Element ranges (first, count) must lie inside the tensor, else
  // "<operation> - out of bounds".  Host booleans are single bytes.

  // Element `index` (not checked, like getAsDouble) as a 32-bit integer:
  // 8- and 16-bit integers extended by their sign, wider ones their low 32
  // bits, floating point truncated toward zero (INT32_MIN outside the range).
  int32_t getAsInt(uint64_t index) const;
  // Writes `count` packed values of element type `type` into elements
  // first .. first + count - 1: a byte copy for the tensor's own type, the
  // plain conversion otherwise.  Raises "writeValues - unsupported type" for
  // an invalid `type`.
  void writeValues(TensorType type, const void* values, int64_t first, int64_t count);

  // Every element, in storage order, into the first elementCount() entries.
  void readInt32s(int32_t* dst, int64_t length) const;
  void readFloat32s(float* dst, int64_t length) const;
  void readFloat64s(double* dst, int64_t length) const;
  void readBools(uint8_t* dst, int64_t length) const;  // 1 for a non-zero element
  // Every element from the first elementCount() entries.
  void writeInt32s(const int32_t* src, int64_t length);
  void writeFloat32s(const float* src, int64_t length);
  void writeFloat64s(const double* src, int64_t length);
  void writeBools(const uint8_t* src, int64_t length);

  // Elements first .. first + count - 1 become `value` (plain conversion).
  void fillRange(double value, int64_t first, int64_t count);
  void fillRangeInt(int32_t value, int64_t first, int64_t count);
  void zero();
  void zeroRange(int64_t first, int64_t count);
  // Every non-zero element (NaN included) becomes `value`.
  void setIf(double value);

  // The elements as nested bracketed lists; each axis shows at most `limit`
  // items less four per axis further in, and at least two (first items, an
  // ellipsis, the last).  Integers print as getAsInt gives them.
  void print(int32_t limit, std::FILE* out = stdout) const;
  void printAxis(const std::string& indent, int64_t offset, int32_t axis, int32_t limit,
                 std::FILE* out = stdout) const;

  // Batch tensors: 2 axes, Float32, one row per sample.  Each operation
  // fails with "<operation> - only for 2D Floats" for any other tensor,
  // "<operation> - row count out of range" unless 0 <= rows <= shape[0], and
  // "<operation> - columns out of range" when its columns leave the row.
  //
  // out[r] = column of the first maximum of row r (0 for fewer than 2 columns).
  void getArgMax(int32_t* out, int64_t rows) const;
  // out[r] = float(scale) * row r[column] + float(offset), in single precision.
  void getColumn(float* out, int64_t rows, int32_t column, double scale, double offset) const;
  // out[r] = w[0] + w[1] * row r[1] + ... + w[a-1] * row r[a-1] with a =
  // weights.shape[0]; weights must be Float32 with at least one element.
  void getColumnWeighted(float* out, int64_t rows, const Tensor& weights) const;
  // Encodes values[r] into the n columns from `column` of row r: the
  // normalised value, then its cosine code (mode other than 1) or its
  // multi-level sine code (mode 1).
  void setColumn(const float* values, int64_t rows, int32_t column, int32_t n, double scale, double offset,
                 int32_t mode);
  // The n columns from `column` of row r: one-hot of values[r], all zero
  // for a value outside 1 .. n-1.
  void setHot(const int32_t* values, int64_t rows, int32_t column, int32_t n);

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

  // ---- arithmetic and conversion operations
  //
  // Each answers this tensor (in place) or a new tensor; `other` is released
  // when the call returns.  New outputs have this tensor's shape unless
  // stated.  A source or output type outside the eleven element types fails
  // with "<operation> - unsupported type" before anything is written.

  // this + other, or this * w1 + other * w2 when a weight is not exactly 1
  // (NaN included).  Not in place: into a new Float32 tensor (weights
  // rounded to single precision).  Shapes must agree, or other may have
  // length 1 on one axis (broadcast); the dispatch's failures come before
  // anything is written.
  Ref<Tensor> add(Ref<Tensor> other, bool inPlace, double w1 = 1.0, double w2 = 1.0);
  // this / other, this * other; not in place into a new Float32 tensor.
  Ref<Tensor> div(Ref<Tensor> other, bool inPlace);
  Ref<Tensor> mult(Ref<Tensor> other, bool inPlace);
  // The larger of this and other (other converted to this tensor's type);
  // not in place into a new tensor of this tensor's type.  `offset` has no
  // entry or two, [row, column] ("Tensor::maxOf offset - should be 2D"):
  // other, 2-D or H x W x 1 ("Tensor::maxOf tensor - should be 2D", after an
  // "inshape" line on standard output), is laid on this tensor (2-D or
  // H x W x 1) at the offset and must lie inside it ("Tensor::maxOf offset -
  // out of bounds"); not in place the result is a new [H, W] tensor.
  Ref<Tensor> maxOf(Ref<Tensor> other, bool inPlace, const std::vector<int64_t>& offset = {});

  // Every element x becomes (x + offset) * scale, computed in float64, and
  // is stored into `type` (a negative code: this tensor's type) saturated
  // for integer types, rounded for floating ones.  In place only when
  // `inPlace` and `type` is this tensor's type; otherwise a new tensor.
  Ref<Tensor> transform(double offset, double scale, bool inPlace, TensorType type);
  // Every element limited to [low, high] (see ClipKernels.h: low tested
  // first, NaN bounds never act, bounds saturated into the type).
  Ref<Tensor> clip(double low, double high, bool inPlace);
  // A new UInt8 tensor: the low 8 bits of `on` where the element is at least
  // `threshold`, 0 elsewhere (and for NaN).
  Ref<Tensor> threshold(double threshold, int32_t on);
  // Every element as Float32 (plain conversion) into `reuse` when it is a
  // Float32 tensor of exactly this shape, else into a new tensor.
  Ref<Tensor> toFloat32(Ref<Tensor> reuse);
  // A new Float16 tensor: every element through single precision.
  Ref<Tensor> toFloat16();
  // A new UInt8 tensor.  Scale exactly 1: every element clamped to 0 .. 255;
  // any other scale (NaN included): float(x) * scale in single precision,
  // then clamped (NaN gives 0).
  Ref<Tensor> toUInt8(float scale);

  // ---- builders
  // Writes one slot of this batch tensor (UInt8 or Float32) from `src`:
  // the image form samples `src` through options.transform (nearest or
  // bilinear, zero or clamped border, values or one-hot, overwrite or
  // blend); the row form (batch mode, rank 2 or 3) copies rows.  Fails
  // through the host with "buildRect - ..." / "buildBatch - ..." messages.
  void buildBatch(int32_t slot, int32_t channelOffset, Ref<Tensor> src, int32_t srcSlot,
                  const BuildBatchOptions& options);
  // Target builders, writing one item of a Float32 batch tensor in place
  // (the trailing floats have no effect).  `points` holds `pairCount` x, y
  // pairs mapped through the inverse of `transform`.
  void buildPoints(int32_t item, int32_t channel, Ref<Tensor> kernel, const Transform& transform,
                   const double* points, int64_t pairCount, float weight);
  void buildObjsPos(int32_t item, int32_t channel, const Transform& transform, const double* points,
                    int64_t pairCount, double radius1, double radius2, float unused);
  void buildMaskedValue(int32_t item, int32_t offset, Ref<Tensor> source, double value, float unused);
  void buildDuplicate(int32_t item, int32_t offset, Ref<Tensor> source, float unused);

  // ---- filters
  //
  // One half of a separable filter: every line along axis 1 of this [rows][n]
  // or [rows][n][channels] tensor is correlated with the 2h + 1 weights of
  // `filter` (weights off the line dropped), each output multiplied by
  // norm[l] of its position l and stored into `dest` as [n][rows][channels]
  // (truncating, low bits kept, for integer types).  `filter` and `norm` are
  // read in place.  Fails, before the destination is taken for writing, with
  // "runFilterHalf - invalid dimension count", "runFilterHalf - unsupported
  // type" (Float16 on either side), "runFilterHalf - destination overlaps
  // source" (shared storage), "runFilterHalf - destination too small" and,
  // when `normCount` is below n, "runFilterHalf - bad norm".
  void runFilterHalf(Ref<Tensor> dest, const double* filter, const double* norm, int32_t h, int64_t normCount) const;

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
