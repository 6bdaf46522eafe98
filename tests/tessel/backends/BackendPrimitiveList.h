// The ten accelerator primitives with the signatures the program binds them
// by, for the tests that call them directly: X(name, signature).
#pragma once

#define BACKEND_PRIMITIVES(X)   \
  X(oclGetPlatforms, "o")       \
  X(oclCreateContext, "ooo")    \
  X(cudaGetDevices, "o")        \
  X(cudaCreateContext, "oo")    \
  X(cldnnGetDevices, "o")       \
  X(cldnnCreateContext, "oo")   \
  X(cldnnBeginNetwork, "oiiiv") \
  X(cldnnAddPrimitive, "ooov")  \
  X(cldnnEndNetwork, "ov")      \
  X(cldnnRunModel, "ooooo")
