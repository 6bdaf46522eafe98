// The layer that turns Float32 logits into 8-bit values, made by a model
// run that asks for 8-bit outputs.
#pragma once

#include "tessel/native/graph/Layer.h"

namespace tessel {

// A new LogitsToUint8 layer at reference count 0.
Layer* createLogitsToUint8();

}  // namespace tessel
