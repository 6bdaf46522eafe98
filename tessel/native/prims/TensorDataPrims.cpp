// Typed entries of the tensor primitives that make tensors from host data
// and move bytes and arrays between tensors and host values.
#include "tessel/native/prims/TensorPrims.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "tessel/native/boundary/Host.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/prims/DataHandles.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {

constexpr int32_t kIntStorage = 4, kFloatStorage = 5, kValueStorage = 7;

bool isElementType(int32_t code) {
  return withElementType(tensorTypeFromCode(code), [](auto) {});
}

// What tdFromDynamic learns from its data argument.
struct Inferred {
  int32_t type = -1;
  Shape shape;
  HostTypedArray array;     // the typed-array view (zeros for other values)
  void* address = nullptr;  // the typed array's element storage
  HostBytes bytes;          // a byte container, when there is no element storage
  bool byteData = false;    // the data is a byte container (an empty one too)
  bool flat = false;        // a typed array of numbers
  bool nested = false;      // an array of arrays
};

Inferred inferFromData(hvalue data, int32_t typeArgument) {
  Inferred in;
  if (data) {
    in.array = readHostTypedArray(data);
    const int32_t k = in.array.storageKind, s = in.array.elementSize, n = in.array.length;
    if (n != 0 && s != 0) in.address = in.array.data;
    if (!in.address) in.bytes = getHostBytes(data);
    // An empty buffer has no storage but is still byte data: zero bytes,
    // too few for any shape, never a number to fill with.
    in.byteData = in.bytes || in.bytes.container;
    if (k == kValueStorage && s > 0 && !in.byteData) {
      in.nested = true;
      std::array<int32_t, kMaxShapeLength> counters{};
      counters[0] = n;
      const std::span<int32_t> below(counters.data() + 1, counters.size() - 1);
      for (int32_t i = 0; i < n; ++i) scanNestedArrays(host::array_at(data, i), below, in.type);
      for (int32_t c : counters) {
        if (c <= 0) break;
        in.shape.push_back(c);
      }
      return in;
    }
    if ((k == kIntStorage || k == kFloatStorage) && s > 0) {
      in.flat = true;
      in.type = flatArrayType(k, s);
      in.shape = {std::max(n, 0)};
      return in;
    }
  }
  switch (host::type_of(data)) {
    case htInt:
      in.type = typeCode(TensorType::s32);
      in.shape = {1};
      break;
    case htFloat:
      in.type = typeCode(TensorType::f64);
      in.shape = {1};
      break;
    case htNull: in.type = typeArgument; break;
    default: break;
  }
  return in;
}

// Writes the contents of a new tensor of `count` elements from the data.
void fillFromData(Tensor& t, hvalue data, const Inferred& in, const Shape& shapeList) {
  const int64_t count = t.elementCount();
  if (in.array.storageKind == 0 && !in.byteData) {
    if (!data) return;  // contents stay as made
    if (in.type < 0 || !isFloatType(tensorTypeFromCode(in.type)))
      t.fillRangeInt(host::get_int(data), 0, count);
    else
      t.fillRange(host::get_number(data), 0, count);
    return;
  }
  if (in.flat && (in.address || in.array.length <= 0)) {
    const int64_t m = std::min<int64_t>(in.array.length, count);
    if (m > 0) t.writeValues(tensorTypeFromCode(in.type), in.address, 0, m);
    if (m < count) t.zeroRange(m, count - m);
    return;
  }
  if (in.byteData) {
    if (in.bytes.length / t.elementSize() < count)
      throwToHost("provided data length does not match the requested shape");
    t.writeValues(t.type(), in.bytes.data, 0, count);
    return;
  }
  if (in.shape.size() != shapeList.size()) throwToHost("provided data does not match the requested shape");
  fillFromNestedArrays(t, data, 0, 0);
}

}  // namespace

hvalue fromDynamic(hvalue data, int32_t type, hvalue shape) {
  Shape shapeList = getHostShape(shape);
  const Inferred in = inferFromData(data, type);
  const int32_t elementType = type >= 0 ? type : in.type;
  if (elementType < 0 || !isValidTensorType(tensorTypeFromCode(elementType)))
    throwToHost("Could not determine tensor type");
  if (!isElementType(elementType)) throw std::logic_error("Error creating tensor - bad tensor type");
  if (shapeList.empty()) shapeList = in.shape;
  if (in.shape.size() > shapeList.size()) throwToHost("too much data for provided shape");
  // Filled before it is wrapped: a failure drops the tensor at once.
  Ref<Tensor> t = new Tensor(tensorTypeFromCode(elementType), shapeList);
  fillFromData(*t, data, in, shapeList);
  return wrapTensor(t);
}

hvalue getData(hvalue tensor) {
  Tensor& t = tensorArg(tensor);
  return makeDataHandle(t.cpuUpdate(), t.byteSize());
}

HostString mapMemory(hvalue tensor) {
  Tensor& t = tensorArg(tensor);
  const std::string name = t.data()->mapMemory(t.byteSize());
  if (name.empty()) return {0, nullptr};
  const int32_t length = static_cast<int32_t>(name.size());
  return {length, host::copy_chars(name.data(), length)};
}

void mapMemoryTo(hvalue tensor, HostString name) {
  Tensor& t = tensorArg(tensor);
  if (!name.chars || name.length <= 0) throwToHost("tdMapMemoryTo - bad name");
  t.data()->mapMemoryTo(t.byteSize(), std::string(name.chars, static_cast<size_t>(name.length)));
}

namespace {

// The direct storage of a host array, in the order float, double, int, bool.
struct ArrayStorage {
  float* floats = nullptr;
  double* doubles = nullptr;
  int* ints = nullptr;
  bool* bools = nullptr;
  int64_t length = 0;
  explicit operator bool() const { return floats || doubles || ints || bools; }
};

ArrayStorage storageOf(hvalue array) {
  ArrayStorage s;
  if (!array) return s;
  if ((s.floats = host::array_floats(array))) {
  } else if ((s.doubles = host::array_doubles(array))) {
  } else if ((s.ints = host::array_ints(array))) {
  } else {
    s.bools = host::array_bools(array);
  }
  if (s) s.length = std::max(host::array_length(array), 0);
  return s;
}

}  // namespace

void getArray(hvalue tensor, hvalue array) {
  const Tensor& t = tensorArg(tensor);
  const ArrayStorage s = storageOf(array);
  if (s.floats) t.readFloat32s(s.floats, s.length);
  else if (s.doubles) t.readFloat64s(s.doubles, s.length);
  else if (s.ints) t.readInt32s(s.ints, s.length);
  else if (s.bools) t.readBools(reinterpret_cast<uint8_t*>(s.bools), s.length);
}

void setArray(hvalue tensor, hvalue array, int32_t first) {
  Tensor& t = tensorArg(tensor);
  const ArrayStorage s = storageOf(array);
  if (!s) return;
  if (first < 0 || first > s.length) throwToHost("tdSetArray - out of bounds");
  const int64_t left = s.length - first;
  if (s.floats) t.writeFloat32s(s.floats + first, left);
  else if (s.doubles) t.writeFloat64s(s.doubles + first, left);
  else if (s.ints) t.writeInt32s(s.ints + first, left);
  else t.writeBools(reinterpret_cast<const uint8_t*>(s.bools) + first, left);
}

void fillData(hvalue tensor, hvalue bytes) {
  const Tensor& t = tensorArg(tensor);
  const HostBytes view = getHostBytes(bytes);
  if (!view || view.readOnly) throwToHost("tdFillData - bad buffer");
  const int64_t n = std::min(t.byteSize(), view.length);
  if (n > 0) std::memcpy(view.data, t.cpuRead(), static_cast<size_t>(n));
}

void writeBytes(hvalue tensor, hvalue bytes, int32_t offsetLow, int32_t offsetHigh, int32_t count) {
  Tensor& t = tensorArg(tensor);
  const HostBytes view = getHostBytes(bytes);
  // An empty buffer has no storage but is a buffer: it copies nothing.
  if (!view && !view.container) throwToHost("tdWriteBytes - bad buffer");
  const uint64_t total = static_cast<uint64_t>(t.byteSize());
  const uint64_t offset = (static_cast<uint64_t>(static_cast<uint32_t>(offsetHigh)) << 32) |
                          static_cast<uint64_t>(static_cast<uint32_t>(offsetLow));
  if (offset >= total) return;
  // A negative count, taken as unsigned, selects the whole view.
  const uint64_t wanted = std::min(static_cast<uint64_t>(static_cast<int64_t>(count)),
                                   static_cast<uint64_t>(view.length));
  const uint64_t n = std::min(wanted, total - offset);
  if (n == 0) return;
  std::memcpy(t.cpuUpdate<uint8_t>() + offset, view.data, static_cast<size_t>(n));
}

}  // namespace tessel::prims
