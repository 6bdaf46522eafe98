// Tensor members: single elements, runs of host values, whole-tensor
// transfers to and from host arrays, fills and the conditional set.
#include <cstring>
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/kernels/ConvertCopy.h"
#include "tessel/native/kernels/WholeTensor.h"

namespace tessel {

namespace {

// Runs the type dispatch with an empty body and keeps only its answer: whether the code matched an
// element type.
bool isElementType(TensorType t) {
  return withElementType(t, [](auto) {});
}

[[noreturn]] void fail(const char* op, const char* what) { throwToHost(std::string(op) + " - " + what); }

// Since `count` is known to be non-negative by the last test, the subtraction cannot overflow, as
// `first + count` could. With 10 elements, first 8 and count 3 fail because 8 > 7, while first 10
// and count 0 pass. A count above the element count makes the difference negative, so every
// `first` fails.
void checkRange(const Tensor& t, const char* op, int64_t first, int64_t count) {
  if (first < 0 || count < 0 || first > t.elementCount() - count) fail(op, "out of bounds");
}

void checkLength(const Tensor& t, const char* op, int64_t length) {
  if (length < t.elementCount()) fail(op, "array too short");
}

// The bytes of elements first .. first + count - 1 for writing: a write view
// when the run covers the tensor, else an update view so that the other
// elements stay current.
unsigned char* runForWriting(const Tensor& t, int64_t first, int64_t count) {
  // Relies on checkRange having passed: a count equal to the element count then forces `first` to
  // be 0, so the write view, which does not fetch old contents, loses nothing. Callers return on a
  // count of 0 before coming here, so an empty run never marks the accelerator copy stale.
  unsigned char* base = count == t.elementCount() ? t.cpuWrite<unsigned char>() : t.cpuUpdate<unsigned char>();
  return base + first * t.elementSize();
}

template <class V>
void fillRun(Tensor& t, const char* op, V value, int64_t first, int64_t count) {
  checkRange(t, op, first, count);
  // Negative zero compares equal too and is stored as all-zero bytes; NaN compares unequal and
  // goes through the conversion.
  const bool clear = value == V{0};  // clears the bytes, whatever the type
  // Refused before a view is taken, so a failed fill leaves the tensor untouched; this applies
  // even to an empty run.
  if (!clear && !isElementType(t.type())) fail(op, "unsupported type");
  if (count == 0) return;
  unsigned char* run = runForWriting(t, first, count);
  if (clear) {
    std::memset(run, 0, static_cast<size_t>(count * t.elementSize()));
    return;
  }
  withElementType(t.type(), [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    // Converted once, outside the loop, because every element receives the same bits.
    const E stored = convertValue<E>(value);
    E* p = reinterpret_cast<E*>(run);
    for (int64_t i = 0; i < count; ++i) p[i] = stored;
  });
}

// The plain copy when the tensor's own representation is `H`'s, else the
// converting kernel.
template <class H>
void readAll(const Tensor& t, const char* op, HostElem<H>* dst, int64_t length, bool plainCopy) {
  // The length is tested even for an empty tensor, so a negative length still fails there while 0
  // passes.
  checkLength(t, op, length);
  if (t.elementCount() == 0) return;
  // `plainCopy` is the caller's promise that an element and a host entry have the same size and
  // usable bits; byteSize() bytes then fit the length just checked.
  if (plainCopy) {
    std::memcpy(dst, t.cpuRead(), static_cast<size_t>(t.byteSize()));
  } else {
    ReadAllAs<H>::run(t, dst);
  }
}

template <class H>
void writeAll(const Tensor& t, const char* op, const HostElem<H>* src, int64_t length, bool plainCopy) {
  checkLength(t, op, length);
  if (t.elementCount() == 0) return;
  if (plainCopy) {
    // Every element is overwritten, so the write view suffices and old contents need not be
    // fetched.
    std::memcpy(t.cpuWrite(), src, static_cast<size_t>(t.byteSize()));
  } else {
    WriteAllFrom<H>::run(t, src);
  }
}

}  // namespace

int32_t Tensor::getAsInt(uint64_t index) const {
  // Remains the answer when the type matches no element type, since the dispatch then runs no
  // body.
  int32_t result = 0;
  withElementType(type_, [&](auto tag) {
    using E = typename decltype(tag)::Elem;
    // Takes a read view on each call, so whole-tensor loops are better served by readInt32s.
    result = convertValue<int32_t>(cpuRead<E>()[index]);
  });
  return result;
}

void Tensor::writeValues(TensorType type, const void* values, int64_t first, int64_t count) {
  constexpr const char* op = "writeValues";
  checkRange(*this, op, first, count);
  // Equal types need one test; the tensor's own type matters separately only when a conversion
  // must write it.
  if (!isElementType(type) || (type != type_ && !isElementType(type_))) fail(op, "unsupported type");
  if (count == 0) return;
  unsigned char* run = runForWriting(*this, first, count);
  if (type == type_) {
    std::memcpy(run, values, static_cast<size_t>(count * elementSize_));
  } else {
    convertCopy(type_, run, type, values, count);
  }
}

void Tensor::readInt32s(int32_t* dst, int64_t length) const {
  // Unsigned 32-bit elements are copied bit for bit, so 4294967295 arrives as -1, in line with
  // getAsInt.
  readAll<s32>(*this, "readInt32s", dst, length, type_ == TensorType::s32 || type_ == TensorType::u32);
}
void Tensor::readFloat32s(float* dst, int64_t length) const {
  readAll<f32>(*this, "readFloat32s", dst, length, type_ == TensorType::f32);
}
void Tensor::readFloat64s(double* dst, int64_t length) const {
  readAll<f64>(*this, "readFloat64s", dst, length, type_ == TensorType::f64);
}
// Never a plain copy, even for one-byte elements: a stored 7 has to arrive as 1.
void Tensor::readBools(uint8_t* dst, int64_t length) const { readAll<bool>(*this, "readBools", dst, length, false); }

void Tensor::writeInt32s(const int32_t* src, int64_t length) {
  writeAll<s32>(*this, "writeInt32s", src, length, type_ == TensorType::s32 || type_ == TensorType::u32);
}
void Tensor::writeFloat32s(const float* src, int64_t length) {
  writeAll<f32>(*this, "writeFloat32s", src, length, type_ == TensorType::f32);
}
void Tensor::writeFloat64s(const double* src, int64_t length) {
  writeAll<f64>(*this, "writeFloat64s", src, length, type_ == TensorType::f64);
}
void Tensor::writeBools(const uint8_t* src, int64_t length) { writeAll<bool>(*this, "writeBools", src, length, false); }

void Tensor::fillRange(double value, int64_t first, int64_t count) { fillRun(*this, "fillRange", value, first, count); }

void Tensor::fillRangeInt(int32_t value, int64_t first, int64_t count) {
  fillRun(*this, "fillRangeInt", value, first, count);
}

void Tensor::zero() {
  // Returns before requesting a view when there are no bytes to clear.
  if (byteSize() == 0) return;
  std::memset(cpuWrite(), 0, static_cast<size_t>(byteSize()));
}

void Tensor::zeroRange(int64_t first, int64_t count) {
  checkRange(*this, "zeroRange", first, count);
  if (count == 0) return;
  std::memset(runForWriting(*this, first, count), 0, static_cast<size_t>(count * elementSize_));
}

void Tensor::setIf(double value) {
  // The value is converted once to the widest form its group needs: double for floating types, 64
  // bits for eight-byte integers, so that 2^40 survives, and 32 bits for the remaining types.
  if (isFloatType(type_)) {
    SetNonZero<f64>::run(*this, value);
  } else if (rawElementSize(type_) == 8) {
    SetNonZero<s64>::run(*this, truncToInt64(value));
  } else {
    SetNonZero<s32>::run(*this, truncToInt32(value));
  }
}

}  // namespace tessel
