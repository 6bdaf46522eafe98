/*
 * Reads host values through their fields and turns them into native views, lists, shapes and
 * tensor contents. Nested arrays need two walks over the same nesting: scanNestedArrays finds the
 * longest extent on each axis and one common element type, and fillFromNestedArrays copies the
 * rows into a tensor of a given shape, clearing what short rows leave open. Both rely on
 * readHostTypedArray, whose storage kind decides between descending and treating the array as a
 * row. Element types travel as integer codes, with -1 for "none yet".
 */
#include "tessel/native/core/HostData.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/boundary/Host.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

// The identifier of the field "b" of byte records, looked up on first use.
// Two threads meeting the first use both store the same number.
int bytesFieldId() {
  static std::atomic<int> id{-1};
  int v = id.load(std::memory_order_acquire);
  if (v < 0) {
    v = host::field_id("b");
    id.store(v, std::memory_order_release);
  }
  return v;
}

bool isInteger(hvalue v) { return host::type_of(v) == htInt; }

// A stated length cut to [0, real].
int64_t clampLength(int64_t stated, int64_t real) { return std::clamp<int64_t>(stated, 0, std::max<int64_t>(real, 0)); }

// The result keeps the smaller of the stated and the real length: a stated 10 over a buffer of 4
// gives 4, a stated -1 gives 0.
HostBytes bufferBytes(hvalue buffer, int64_t stated) {
  hbuffer b = host::to_buffer(buffer);
  char* data = b ? host::buffer_data(b) : nullptr;
  if (!data) {
    // An empty buffer has no storage to point at.
    HostBytes empty;
    // Stays false when the conversion gave no buffer, or when a buffer that is not empty shows no
    // data pointer, so a null `data` alone does not mean "empty".
    empty.container = b && host::array_length(b) == 0;
    return empty;
  }
  return {reinterpret_cast<uint8_t*>(data), clampLength(stated, host::array_length(b)), false, true};
}

// A number field truncated to 32 bits (NaN and out-of-range values give 0).
int32_t intField(hvalue v, Field f) {
  const double d = host::get_field_number(v, fieldId(f));
  const int32_t i = truncToInt32(d);
  // INT32_MIN is taken as the mark of a failed conversion and becomes 0, unless the field really
  // held -2147483648.
  return i == INT32_MIN && !(d == -2147483648.0) ? 0 : i;
}

constexpr int32_t kIntStorage = 4, kFloatStorage = 5, kValueStorage = 7;

// The kind sits from bit 24 up and the bit count in the low 24 bits: kind 2 with 32 bits gives
// 0x02000020.
constexpr int32_t code(int32_t kind, int32_t bits) { return (kind << 24) | bits; }
constexpr int32_t kindOf(int32_t c) { return (c >> 24) & 7; }
constexpr int32_t bitsOf(int32_t c) { return c & 0xFFFFFF; }
// The bit count field of a code for an element size (never a valid type
// for sizes other than 1, 2, 4 and 8).
constexpr int32_t bitsFor(int32_t elementSize) { return static_cast<int32_t>((8LL * elementSize) & 0xFFFFFF); }

}  // namespace

// Both record fields are fetched first, then the type of `b` picks the text or the buffer path. A
// length that is not a host integer makes the whole value "not a container" instead of being
// rounded or read as 0.
HostBytes getHostBytes(hvalue value) {
  if (!value) return {};
  const int lengthId = fieldId(Field::length);
  if (host::type_of(value) == htObject) {
    hvalue b = host::get_field(value, bytesFieldId());
    hvalue length = host::get_field(value, lengthId);
    if (!isInteger(length)) return {};
    const int64_t stated = host::get_int(length);
    if (host::type_of(b) == htString) {
      const char* chars = host::string_chars(b);
      if (!chars) return {};
      // The const is cast away only because texts and buffers share one view type; the first
      // `true` marks the view read-only and is what keeps callers from writing to the text.
      return {reinterpret_cast<uint8_t*>(const_cast<char*>(chars)), clampLength(stated, host::string_length(b)),
              true, true};
    }
    if (host::is_buffer(b)) return bufferBytes(b, stated);
    return {};
  }
  if (host::is_buffer(value)) {
    hvalue length = host::get_field(value, lengthId);
    if (!isInteger(length)) return {};
    return bufferBytes(value, host::get_int(length));
  }
  return {};
}

// A stated length of 5 over a real length of 3 gives five entries, the last two 0. The old
// contents of the list are replaced, except for a null value.
void getHostInts(std::vector<int64_t>& list, hvalue value) {
  if (!value) return;
  const int32_t n = std::max(intField(value, Field::length), 0);
  list.assign(static_cast<size_t>(n), 0);
  // Entries beyond the array's real length stay 0.
  const int32_t real = std::min(n, std::max(host::array_length(value), 0));
  // Integer storage is read directly through its pointer; other arrays are fetched and converted
  // one element at a time.
  if (const int* ints = host::array_ints(value)) {
    for (int32_t i = 0; i < real; ++i) list[static_cast<size_t>(i)] = ints[i];
  } else {
    for (int32_t i = 0; i < real; ++i) list[static_cast<size_t>(i)] = host::get_int(host::array_at(value, i));
  }
}

void getHostTransform(Transform& out, hvalue object, double scale) {
  const Field fields[] = {Field::m00, Field::m01, Field::m10, Field::m11, Field::tx, Field::ty};
  float* slots[] = {&out.m00, &out.m01, &out.m10, &out.m11, &out.tx, &out.ty};
  // The two tables are paired by position, so a field added to one needs its slot at the same
  // index in the other.
  for (size_t i = 0; i < std::size(fields); ++i)
    *slots[i] = static_cast<float>(host::get_field_number(object, fieldId(fields[i])) * scale);
}

Shape getHostShape(hvalue value) {
  Shape shape;
  const int* ints = value ? host::array_ints(value) : nullptr;
  if (!ints) return shape;
  const int n = host::array_length(value);
  // Tested before the reserve, so an overlong list fails without allocating for it.
  if (n > kMaxShapeLength) throwToHost("Invalid shape length");
  shape.reserve(static_cast<size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i) {
    // An entry of 0 is refused here too, not just negative ones.
    if (ints[i] < 1) throwToHost("Shape has a negative dimension");
    shape.push_back(ints[i]);
  }
  return shape;
}

HostTypedArray readHostTypedArray(hvalue value) {
  HostTypedArray view;
  if (!value) return view;
  view.storageKind = intField(value, Field::storageKind);
  view.elementSize = intField(value, Field::elementSize);
  view.length = intField(value, Field::length);
  if (hvalue storage = host::get_field(value, fieldId(Field::storage))) view.data = host::data_of(storage);
  return view;
}

int32_t nestedRowType(int32_t storageKind, int32_t elementSize) {
  if (storageKind == kIntStorage)
    return elementSize == 1 ? code(KindUnsigned, 8) : code(KindSigned, bitsFor(elementSize));
  // Every floating-point element size other than 4 is taken as Float64.
  if (storageKind == kFloatStorage) return elementSize == 4 ? typeCode(TensorType::f32) : typeCode(TensorType::f64);
  return -1;
}

int32_t flatArrayType(int32_t storageKind, int32_t elementSize) {
  if (storageKind == kIntStorage) return code(KindSigned, bitsFor(elementSize));
  if (storageKind == kFloatStorage) return code(KindFloat, bitsFor(elementSize));
  return -1;
}

// The -1 cases must come before kindOf, which would read kind 7 out of -1 as if it were a real
// code.
int32_t promoteTypes(int32_t a, int32_t b) {
  if (a == b) return a;
  if (a < 0) return b;
  if (b < 0) return a;
  if (kindOf(a) == KindFloat || kindOf(b) == KindFloat) {
    const int32_t f64 = typeCode(TensorType::f64), s64 = typeCode(TensorType::s64);
    // Int32 with Float32 stays Float32, while Int64 with Float32 becomes Float64.
    return a == f64 || b == f64 || a == s64 || b == s64 ? f64 : typeCode(TensorType::f32);
  }
  const bool isSigned = kindOf(a) == KindSigned || kindOf(b) == KindSigned;
  // UInt8 with Int16 gives signed 16 bits, UInt8 with UInt16 gives unsigned 16 bits.
  return code(isSigned ? KindSigned : KindUnsigned, std::max(bitsOf(a), bitsOf(b)));
}

// The caller sets the starting values, since counters only grow and `type` is only promoted: zeros
// and -1 give a plain measurement. An outer array holding rows of 3 and 5 elements yields counters
// 2 and 5. An empty array of arrays leaves `type` as it was.
void scanNestedArrays(hvalue array, std::span<int32_t> counters, int32_t& type) {
  // Each level consumes one counter, so this test also bounds the depth of the recursion.
  if (counters.empty()) throwToHost("Invalid shape length");
  const HostTypedArray view = readHostTypedArray(array);
  counters[0] = std::max(counters[0], view.length);
  if (view.storageKind == kValueStorage) {
    for (int32_t i = 0; i < view.length; ++i) scanNestedArrays(host::array_at(array, i), counters.subspan(1), type);
  } else if (view.storageKind == kIntStorage || view.storageKind == kFloatStorage) {
    type = promoteTypes(type, nestedRowType(view.storageKind, view.elementSize));
  } else {
    throw std::runtime_error("Could not find numeric array");
  }
}

// `first` is the flat element index where this sub-array starts, and each step along `axis` moves
// it by that axis's stride. Entries beyond the axis length are ignored.
void fillFromNestedArrays(Tensor& tensor, hvalue array, int32_t axis, int64_t first) {
  const HostTypedArray view = readHostTypedArray(array);
  const int32_t rank = tensor.dims();
  if (view.storageKind != kValueStorage || axis < 0 || axis >= rank) throwToHost("non-array data in tensor");
  const int64_t axisLength = tensor.shape()[static_cast<size_t>(axis)];
  const int64_t count = std::min<int64_t>(std::max(view.length, 0), axisLength);
  const int64_t step = tensor.strides()[static_cast<size_t>(axis)];
  // Recursion stops one axis before the last, so that whole rows are written at once: with rank 3,
  // axis 0 recurses and axis 1 writes the rows.
  if (axis + 2 < rank) {
    for (int64_t i = 0; i < count; ++i)
      fillFromNestedArrays(tensor, host::array_at(array, static_cast<int>(i)), axis + 1, first + i * step);
  } else {
    // Each element is one innermost row.  On the last axis itself (nested
    // data whose rows are all empty) a row has room for one element.
    const int64_t room = axis + 1 < rank ? tensor.shape().back() : 1;
    for (int64_t i = 0; i < count; ++i) {
      const HostTypedArray row = readHostTypedArray(host::array_at(array, static_cast<int>(i)));
      if (row.storageKind != kIntStorage && row.storageKind != kFloatStorage) throwToHost("non-value data in array");
      const int64_t m = std::clamp<int64_t>(row.length, 0, room);
      const int64_t at = first + i * step;
      // An empty row may have no storage address, so the pointer is demanded only when there are
      // elements to copy.
      if (m > 0) {
        if (!row.data) throwToHost("non-pointer data in tensor");
        tensor.writeValues(tensorTypeFromCode(nestedRowType(row.storageKind, row.elementSize)), row.data, at, m);
      }
      // Clears the tail of a short row: 3 values in a row with room for 5 leave two elements to
      // zero.
      if (m < room) tensor.zeroRange(at + m, room - m);
    }
  }
  // Clears the missing entries in one run, which works because strides are dense. For shape {3, 4}
  // with two rows given, count is 2 and step 4, so 4 elements from first + 8 are zeroed.
  if (count < axisLength) tensor.zeroRange(first + count * step, (axisLength - count) * step);
}

}  // namespace tessel
