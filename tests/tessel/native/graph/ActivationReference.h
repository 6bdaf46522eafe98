// The activation codes' values in double precision, the references the
// graph tests compare folded and linked networks with.
#pragma once

#include <cmath>
#include <cstdint>

#include "tessel/native/graph/LayerTypes.h"

namespace graphtest {

inline double activated(int32_t code, double v) {
  switch (code) {
    case tessel::ActivationRelu: return v < 0 ? 0.0 : v;
    case tessel::ActivationSigmoid: return 1.0 / (1.0 + std::exp(-v));
    case tessel::ActivationTanh: return std::tanh(v);
    default: return v;
  }
}

}  // namespace graphtest
