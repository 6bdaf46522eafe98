#include "tessel/host/Tqx.h"

namespace tessel {

void Tqx::initClass() { tqxNativeThreadCount.bind(); }

}  // namespace tessel
