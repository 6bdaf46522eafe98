/*
 * Turns host values into the plain numbers, tensors and paddings that the layer primitives work
 * with. Absent input yields a default instead of an error: a non-tensor becomes null, a null size
 * the caller's fallback, null numbers an empty list. A padding code that fits no mode throws.
 * Sizes given as floats or in arrays are clamped on their way to int32_t.
 */
#include "tessel/native/prims/LayerSupport.h"

#include <cstdint>
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

Tensor* optionalTensor(hvalue v) { return isTensorHandle(v) ? static_cast<Tensor*>(host::data_of(v)) : nullptr; }

namespace {
// Clamps rather than wraps: 3000000000 becomes 2147483647.
int32_t narrow(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) return v < 0 ? INT32_MIN : INT32_MAX;
  return static_cast<int32_t>(v);
}
}  // namespace

std::pair<int32_t, int32_t> sizePair(hvalue v, std::pair<int32_t, int32_t> otherwise) {
  if (isHostNull(v)) return otherwise;
  const int type = host::type_of(v);
  if (type == htInt || type == htFloat) {
    // A float loses its fraction: 2.7 gives (2, 2).
    const int32_t s = type == htInt ? host::get_int(v) : narrow(static_cast<int64_t>(host::get_number(v)));
    return {s, s};
  }
  std::vector<int64_t> list;
  getHostInts(list, v);
  // [] gives (1, 1) and [3] gives (3, 3).
  const int32_t first = list.empty() ? 1 : narrow(list[0]);
  const int32_t second = list.size() < 2 ? first : narrow(list[1]);
  return {first, second};
}

// The host encodes same as 0, valid as 1 and custom n as 10000 + n: the
// first two are the layers' own mode numbers.
Padding paddingFromCode(int32_t code, const char* what) {
  if (code == 0) return {0, 0};
  if (code == 1) return {1, 0};
  // Code 10004 gives {2, 4}; codes 2 to 9999 and negative ones fail. The subtraction is 64-bit
  // because INT32_MIN - 10000 would overflow int32_t.
  const int64_t amount = static_cast<int64_t>(code) - 10000;
  if (amount < 0) throwToHost(std::string(what) + " - bad padding");
  return {2, static_cast<int32_t>(amount)};
}

std::vector<float> hostFloats(hvalue v) {
  std::vector<float> out;
  if (isHostNull(v)) return out;
  if (const float* f = host::array_floats(v)) {
    out.assign(f, f + host::array_length(v));
    return out;
  }
  if (const double* d = host::array_doubles(v)) {
    for (int i = 0, n = host::array_length(v); i < n; ++i) out.push_back(static_cast<float>(d[i]));
    return out;
  }
  if (const int* k = host::array_ints(v)) {
    for (int i = 0, n = host::array_length(v); i < n; ++i) out.push_back(static_cast<float>(k[i]));
    return out;
  }
  for (int i = 0, n = host::array_length(v); i < n; ++i)
    out.push_back(static_cast<float>(host::get_number(host::array_at(v, i))));
  return out;
}

}  // namespace tessel::prims
