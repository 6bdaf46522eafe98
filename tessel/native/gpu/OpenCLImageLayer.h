// What the OpenCL image layers share beyond the OpenCL layer base: one
// launch inside the run bracket, the buffer of an image changed in place,
// the sizes read from image tensors, and the check that a tensor holds
// the bytes a kernel will read.
#pragma once

#include <cstdint>

#include "tessel/native/gpu/OpenCLLayer.h"

namespace tessel::ocl {

class OpenCLImageLayer : public OpenCLLayer {
 public:
  using OpenCLLayer::OpenCLLayer;

  // Width (second dimension) and height (first) of an image tensor, 1 for
  // a dimension it lacks.
  static int32_t widthOf(const Tensor& t) { return t.dims() >= 2 ? static_cast<int32_t>(t.shape()[1]) : 1; }
  static int32_t heightOf(const Tensor& t) { return t.dims() >= 1 ? static_cast<int32_t>(t.shape()[0]) : 1; }
  // The third dimension, 1 when there is none.
  static int32_t channelsOf(const Tensor& t) { return t.dims() >= 3 ? static_cast<int32_t>(t.shape()[2]) : 1; }
  // Fails with `message` unless `t` is given and holds at least `bytes`
  // bytes.
  static void requireBytes(const Tensor* t, int64_t bytes, const char* message);
  // A mask's width and height, the mask checked to be given, of two or more
  // dimensions and to hold width x height bytes (else `message`).
  struct MaskSize {
    int32_t width, height;
  };
  static MaskSize maskSizeOf(const Tensor* mask, const char* message);

 protected:
  // beginRun, the launch, endRun(displayName); `launchMessage` when the
  // launch fails or the entry point is missing.
  void launch(cl_kernel kernel, cl_uint dims, const size_t* global, const size_t* local, const char* displayName,
              const char* launchMessage);
  // The buffer of an image the kernel reads and writes.
  cl_mem inPlaceBuffer(const Tensor& t);
};

}  // namespace tessel::ocl
