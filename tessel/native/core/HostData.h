// Readers of host data shared by the primitive families: byte containers,
// integer lists, transform records, shape lists and nested typed arrays.
//
// They touch host values, so they run on the caller's thread outside the
// collector's blocking region.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "hostrt/HostApi.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/Transform.h"

namespace tessel {

// A view of a host byte container, used at once; it owns nothing.  `data` is
// null and `length` 0 when the value is not a byte container, and may be
// null for an empty one (`container` tells the two apart).  Texts are
// read-only: nothing may be written through a view of one.
struct HostBytes {
  uint8_t* data = nullptr;
  int64_t length = 0;
  bool readOnly = false;
  bool container = false;
  explicit operator bool() const { return data != nullptr; }
};

// A record {b: text or byte buffer, length: integer} or a byte buffer.  The
// length never reaches beyond the real size of the text or buffer: a
// larger "length" is cut to it, a negative one gives 0.
HostBytes getHostBytes(hvalue value);

// The elements of a host integer array, widened with their sign; null
// leaves the list unchanged, a negative length gives no entries.
void getHostInts(std::vector<int64_t>& list, hvalue value);

// The numeric fields m00, m01, m10, m11, tx, ty, each times `scale` in
// double precision, stored as single precision.
void getHostTransform(Transform& out, hvalue object, double scale);

// The most axes a shape list or nested data may have.
inline constexpr int kMaxShapeLength = 64;

// A shape list from a host array with 32-bit integer storage (empty for
// anything else): "Invalid shape length" above 64 entries, "Shape has a
// negative dimension" for an entry below 1.
Shape getHostShape(hvalue value);

// How a host typed array shows itself through its fields: the storage kind
// (4 integers, 5 floating point, 7 host values), the element size in bytes,
// the length and the address of its first element (null when it has none).
// A value that is not a typed array reads 0, 0, 0, null.
struct HostTypedArray {
  int32_t storageKind = 0;
  int32_t elementSize = 0;
  int32_t length = 0;
  void* data = nullptr;
};
HostTypedArray readHostTypedArray(hvalue value);

// Element type codes of typed-array storage, -1 when there is none: the
// rule for rows of nested arrays (1-byte integers are UInt8) and the rule
// for a flat array at the top of tdFromDynamic (1-byte integers are Int8;
// the element size gives the bits, whatever it is).
int32_t nestedRowType(int32_t storageKind, int32_t elementSize);
int32_t flatArrayType(int32_t storageKind, int32_t elementSize);

// The common type of two element type codes (-1: unset): the same code;
// the set one; Float64 when either is Float64 or Int64 and the other is
// floating point, else Float32 for any floating point; the wider of two
// integers, signed when either is.
int32_t promoteTypes(int32_t a, int32_t b);

// Measures nested typed arrays: counters[0] grows to the array's length,
// the elements of an array of arrays are measured with counters from
// counters[1] on, and the element type of every numeric row is promoted
// into `type`.  Fails with "Could not find numeric array" (a native
// exception) for other storage, and "Invalid shape length" when the nesting
// goes deeper than there are counters.
void scanNestedArrays(hvalue array, std::span<int32_t> counters, int32_t& type);

// Copies nested arrays into `tensor` along `axis` from element `first`,
// converting each innermost row with one bulk write; short rows and
// missing rows are cleared.  "non-array data in tensor", "non-value data in
// array", "non-pointer data in tensor".
void fillFromNestedArrays(Tensor& tensor, hvalue array, int32_t axis, int64_t first);

}  // namespace tessel
