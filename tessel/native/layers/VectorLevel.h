// The widest vector form the layers' kernels may use on this processor.
// Every vector form gives exactly the values of its scalar form; the cap
// lets tests and benchmarks run the narrower forms.
#pragma once

#include <cstdint>

namespace tessel {

enum class VectorLevel : int32_t {
  Scalar = 0,
  Sse = 1,  // 128-bit (every x86-64 processor)
  Avx = 2,  // 256-bit, when the processor and the system support AVX
};

// The processor's best level, limited by the cap.
VectorLevel vectorLevel();
// Limits vectorLevel() (VectorLevel::Avx: no limit); answers the previous cap.
VectorLevel setVectorLevelCap(VectorLevel cap);

}  // namespace tessel
