// Counts the heap allocations (operator new) made on the calling thread
// while counting is on.  The counting operators are in
// AllocationCounter_test.cpp.
#pragma once

#include <cstdint>

namespace graphtest {

void startCountingAllocations();
// Stops and answers the number counted.
int64_t stopCountingAllocations();

}  // namespace graphtest
