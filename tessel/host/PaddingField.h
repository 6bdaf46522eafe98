// How a definition record names a padding mode: "padding" is "same",
// "valid" or "custom" (exact text), the custom amount in "pad" (0 when
// absent).  Shared by the layers that pad (convolution, max pooling).
#pragma once

#include "tessel/host/Layer.h"

namespace tessel {

// Fails "Unknown padding " + the field's text ("null" when absent).
Padding readPadding(const Definition& definition);

}  // namespace tessel
