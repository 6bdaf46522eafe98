// Library settings and detection primitives.
#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/core/WorkerPool.h"

// The worker count; the typed entry is the plain export itself.
TESSEL_PRIMITIVE(tqxNativeThreadCount, 0, "i", tsxGetWorkerCount)
