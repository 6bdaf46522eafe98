// The machine's memory: what one process could ever have in use.
#pragma once

#include <cstdint>

namespace tessel::platform {

// Bytes of memory the machine has, its main memory and swap together; 0
// when the system does not say.
uint64_t machineMemoryBytes();

}  // namespace tessel::platform
