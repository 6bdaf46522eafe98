// The 8-bit output layer is not part of this build yet: asking for 8-bit
// model outputs fails clearly.
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/LogitsLayerFactory.h"

namespace tessel {

Layer* createLogitsToUint8() { throwToHost("LogitsToUint8 - not available in this build"); }

}  // namespace tessel
