// Argument readers shared by the layer and model primitives.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/core/Accelerator.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel::prims {

inline bool isHostNull(hvalue v) { return !v || host::type_of(v) == htNull; }

// The layer a handle carries ("object not a layer").
inline Layer& layerArg(hvalue v) { return *checkHandle<Layer>(v, Kind::Layer); }

// Null means the processor; any other value must be an accelerator handle
// ("object not an accelerator").
inline Accelerator* acceleratorArg(hvalue v) {
  if (isHostNull(v)) return nullptr;
  return checkHandle<Accelerator>(v, Kind::Accelerator);
}

// A tensor handle's tensor, or null for anything else.
Tensor* optionalTensor(hvalue v);

// A kernel size or stride: an integer s gives (s, s); an array gives
// (element 0 or 1, element 1 or the first); null gives `otherwise`.
std::pair<int32_t, int32_t> sizePair(hvalue v, std::pair<int32_t, int32_t> otherwise);

// The host's padding code: 0 -> (0, 0), 1 -> (1, 0), v -> (2, v - 10000);
// a negative amount fails with "<what> - bad padding".
Padding paddingFromCode(int32_t code, const char* what);

// A new handle owning one reference to the layer; host null for none.
inline hvalue wrapLayer(const Ref<Layer>& layer) { return wrap(Kind::Layer, layer); }

// The numbers of a host array (typed or of values) as single precision;
// null gives none.
std::vector<float> hostFloats(hvalue v);

}  // namespace tessel::prims
