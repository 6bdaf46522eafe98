// Helpers shared by the tensor primitive tables: unwrapping tensor handles
// and wrapping results.
#pragma once

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/core/Tensor.h"

namespace tessel::prims {

// The tensor a handle carries; "object not a tensor" for anything else
// (null and released handles included).
inline Tensor& tensorArg(hvalue v) { return *checkHandle<Tensor>(v, Kind::Tensor); }

// True when `v` is a live tensor handle (no failure otherwise).
inline bool isTensorHandle(hvalue v) {
  return v && host::kind_of(v) == kindId(Kind::Tensor) && host::data_of(v) != nullptr;
}

// A new handle owning one reference; null for a null tensor.
inline hvalue wrapTensor(const Ref<Tensor>& t) { return wrap(Kind::Tensor, t); }

}  // namespace tessel::prims
