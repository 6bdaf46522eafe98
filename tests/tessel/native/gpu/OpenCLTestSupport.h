// The fixture of the OpenCL tests: the PoCL context in test mode (shared
// by the whole executable, so each option text compiles once), tensors in
// and out, and the twin harness that runs an OpenCL layer and its
// processor twin on the same inputs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/InProcessNative.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLLayer.h"

namespace ocltest {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;
using testhost::failureOf;

// The PoCL context of this executable (test mode, every device type).
// Fails the calling test, naming scripts/packages.sh, when PoCL is missing.
tessel::ocl::OpenCLContext* pocl();
// The folder of this executable's own files in the build tree.
std::string testFolder();

// A tensor of `shape` and `type` filled with seeded values (floats in
// [-range, range), bytes 0..255).
Ref<Tensor> seededTensor(TensorType type, const Shape& shape, uint32_t seed, float range = 100.0f);
// A copy that shares nothing with `t` (its current bytes).
Ref<Tensor> cloneOf(const Tensor& t);

// How close an OpenCL result must be to its twin's.
struct Tolerance {
  // Allowed |difference| of element i (0: bit for bit).
  std::function<double(int64_t index, double twinValue)> bound;
  static Tolerance exact() { return {}; }
};

struct TwinReport {
  bool shapesMatch = false;
  Shape openclShape, twinShape;
  int64_t mismatches = 0;
  int64_t worstIndex = -1;
  double worstDifference = 0, openclValue = 0, twinValue = 0;
  std::string describe() const;
};

// Compares two results element by element.
TwinReport compareResults(const Tensor& opencl, const Tensor& twin, const Tolerance& tolerance);

// Runs `opencl` and `twin` (made by the same creator call, with and
// without the accelerator) on copies of the same inputs (one input: run,
// two: run2) and compares the results.
TwinReport runTwins(tessel::Layer& opencl, tessel::Layer& twin, const std::vector<Ref<Tensor>>& inputs,
                    const Tolerance& tolerance);

// Checks program `name` (an embedded .cl file) with the given define and
// options through clang's OpenCL front end (OpenCL C 1.2, SPIR target,
// cl_khr_fp16 and cl_khr_fp64 declared): the half-precision and subgroup
// forms PoCL cannot build.  Answers clang's diagnostics, "" when it
// accepts the program; a missing clang is a failure naming
// scripts/packages.sh.  `extensions` adds to the declared ones
// ("+cl_intel_subgroups").
std::string clangCheck(const std::string& name, const std::string& define, const std::string& options,
                       const std::string& extensions = "");

// For its life, the PoCL runtime's clCreateBuffer refuses the one block
// `refuse` names (counted from 0 since `count` was last reset), as a
// device whose memory is used up does ("oclAlloc - could not create
// buffer"); -1 refuses none.
struct ScarceDeviceMemory {
  ScarceDeviceMemory();
  ~ScarceDeviceMemory();
  ScarceDeviceMemory(const ScarceDeviceMemory&) = delete;
  ScarceDeviceMemory& operator=(const ScarceDeviceMemory&) = delete;
  // Starts counting anew and refuses block `block` of the count.
  void refuse(int64_t block);
  // Blocks asked for since the last `refuse`.
  int64_t asked() const;
};

#define EXPECT_TWINS_AGREE(report)                          \
  do {                                                      \
    const ::ocltest::TwinReport& r_ = (report);             \
    EXPECT_TRUE(r_.shapesMatch && r_.mismatches == 0) << r_.describe(); \
  } while (0)

}  // namespace ocltest
