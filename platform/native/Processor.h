// The processor: identification words and the logical processor count.
#pragma once

#include <cstdint>

namespace tessel::platform {

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// The identification instruction for (leaf, sub-leaf); zeros where there is
// none (another architecture).
CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf);

// The extended control register 0 (XGETBV), the register state the
// operating system saves.  Only valid to ask when leaf 1 ECX reports
// OSXSAVE; answers 0 otherwise.
uint64_t readXcr0();

// The number of logical processors online (at least 1).
int32_t logicalProcessorCount();

}  // namespace tessel::platform
