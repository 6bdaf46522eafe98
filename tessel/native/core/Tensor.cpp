/*
 * Builds tensors over a counted data block and keeps shape, strides and element count in step.
 * Construction and reshaping both end in updateStrides, which derives strides and count from the
 * shape in dense row-major order. Constructors report bad input with std::logic_error, while
 * setShape and the error helpers throw to the host.
 */
#include "tessel/native/core/Tensor.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/LiveTensors.h"

namespace tessel {

namespace {
constexpr const char* kNegative = "Shape has a negative dimension";
constexpr const char* kBadSize = "Error creating tensor - bad size";

int64_t checkedByteSize(int64_t count, int32_t elementSize) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(count, static_cast<int64_t>(elementSize), &bytes)) throw std::logic_error(kBadSize);
  return bytes;
}
}  // namespace

// Negative lengths are refused in a pass of their own, because a product can hide them: {-2, -3}
// would multiply to 6.
int64_t checkedElementCount(const Shape& shape, const char* negativeMessage, const char* overflowMessage) {
  for (int64_t n : shape)
    if (n < 0) throw std::logic_error(negativeMessage);
  int64_t count = 1;
  for (int64_t n : shape)
    if (__builtin_mul_overflow(count, n, &count)) throw std::logic_error(overflowMessage);
  return count;
}

void Tensor::initShape(Shape shape) {
  shape_ = std::move(shape);
  // An empty shape becomes {1}, so a tensor has at least one axis and a scalar counts one element.
  if (shape_.empty()) shape_.push_back(1);
  updateStrides();
}

void Tensor::updateStrides() {
  const int64_t count = checkedElementCount(shape_, kNegative, kBadSize);
  // The constructors call initShape before they set elementSize_, which is why they check the byte
  // size themselves afterwards.
  if (elementSize_ > 0) checkedByteSize(count, elementSize_);
  strides_.assign(shape_.size(), 1);
  int64_t stride = 1;
  // Runs from the last axis to the first: shape {2, 3, 4} gives strides 12, 4, 1.
  for (size_t i = shape_.size(); i-- > 0;) {
    strides_[i] = stride;
    stride *= shape_[i];  // cannot overflow: a suffix product of a checked product (or 0 after a 0)
  }
  elementCount_ = count;
}

// `initial`, when given, must hold elementCount_ elements of `type`, since that many bytes are
// copied without conversion.
Tensor::Tensor(TensorType type, Shape shape, const void* initial) : RefCountBase(RefTensor) {
  initShape(std::move(shape));
  if (!isValidTensorType(type)) throw std::logic_error("Error creating tensor - bad tensor type");
  type_ = type;
  elementSize_ = rawElementSize(type);
  const int64_t bytes = checkedByteSize(elementCount_, elementSize_);
  data_ = new TensorData(bytes);
  if (initial && bytes > 0) std::memcpy(cpuWrite(), initial, static_cast<size_t>(bytes));
  detail::countTensor(1);  // counted once made; a failed constructor never ran the destructor
}

// Shares the given block instead of copying it. The block may be larger than the shape needs, but
// not smaller.
Tensor::Tensor(TensorType type, Shape shape, Ref<TensorData> data) : RefCountBase(RefTensor) {
  initShape(std::move(shape));
  data_ = std::move(data);
  if (!isValidTensorType(type)) throw std::logic_error("bad tensor type");
  type_ = type;
  elementSize_ = rawElementSize(type);
  const int64_t bytes = checkedByteSize(elementCount_, elementSize_);
  if (!data_) throw std::logic_error("Error creating tensor - no data block");
  if (data_->byteSize() < bytes) throw std::logic_error("Error creating tensor - data block too small");
  detail::countTensor(1);
}

// Then data, quantisation and the lists (reverse member order).
Tensor::~Tensor() { detail::countTensor(-1); }

// Only relabels the elements and moves no data, so the product must stay the same: 12 elements go
// from {3, 4} to {2, 6}, but not to {5, 2}. An empty shape means one flat axis.
void Tensor::setShape(Shape shape) {
  if (shape.empty()) {
    setFlat();
    return;
  }
  // These checks repeat those of updateStrides so that a failure reaches the host with its own
  // message and before shape_ is changed.
  for (int64_t n : shape)
    if (n < 0) throwToHost(kNegative);
  int64_t count = 1;
  for (int64_t n : shape)
    if (__builtin_mul_overflow(count, n, &count)) throwToHost("setShape - sizes do not match");
  if (count != elementCount_) throwToHost("setShape - sizes do not match");
  shape_ = std::move(shape);
  updateStrides();
}

void Tensor::setFlat() {
  shape_.assign(1, elementCount_);
  updateStrides();
}

// `index` counts elements in the flat order, whatever the shape, and the caller must keep it below
// the element count.
double Tensor::getAsDouble(uint64_t index) const {
  const void* p = cpuRead();
  switch (type_) {
    case TensorType::s8: return static_cast<const int8_t*>(p)[index];
    case TensorType::s16: return static_cast<const int16_t*>(p)[index];
    case TensorType::s32: return static_cast<const int32_t*>(p)[index];
    // 64-bit integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    case TensorType::s64: return static_cast<double>(static_cast<const int64_t*>(p)[index]);
    case TensorType::u8: return static_cast<const uint8_t*>(p)[index];
    case TensorType::u16: return static_cast<const uint16_t*>(p)[index];
    case TensorType::u32: return static_cast<const uint32_t*>(p)[index];
    case TensorType::u64: return static_cast<double>(static_cast<const uint64_t*>(p)[index]);
    // Half floats are stored as raw 16-bit patterns, so they need decoding and not an integer
    // conversion.
    case TensorType::f16: return halfToFloat(static_cast<const uint16_t*>(p)[index]);
    case TensorType::f32: return static_cast<const float*>(p)[index];
    case TensorType::f64: return static_cast<const double*>(p)[index];
  }
  return 0.0;
}

void Tensor::boundsError(int32_t axis, int64_t index) const {
  // An axis outside the shape is reported with length 0, so building the message does not index
  // past shape_.
  const int64_t length = axis >= 0 && axis < dims() ? shape_[static_cast<size_t>(axis)] : 0;
  char msg[160];
  std::snprintf(msg, sizeof msg, "BoundsError - component %d - requested element %zd of %zd", axis,
                static_cast<ptrdiff_t>(index), static_cast<ptrdiff_t>(length));
  throwToHost(msg);
}

void Tensor::shapeError(int32_t requestedDims) const {
  char msg[96];
  std::snprintf(msg, sizeof msg, "ShapeError requested shape %d, but has %d", requestedDims, dims());
  throwToHost(msg);
}

}  // namespace tessel
