// Primitives for the program's tests: the program itself binds none of them.
#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/core/LiveTensors.h"

// The number of native tensors alive in the library.
TESSEL_PRIMITIVE(tdLiveTensorCount, 0, "i", tessel::liveTensorCount)
