// The PoCL context of the OpenCL benchmarks (test mode: PoCL's device is a
// processor device, which the back end otherwise never lists).
#pragma once

#include <cstdlib>
#include <stdexcept>

#include "tessel/native/gpu/OpenCLContext.h"

namespace oclbench {

inline tessel::ocl::OpenCLContext& pocl() {
  static tessel::ocl::OpenCLContext* context = [] {
    // PoCL's own kernel cache would hide the compile times measured here.
    ::setenv("POCL_KERNEL_CACHE", "0", 1);
    tessel::ocl::OpenCLTestMode mode;
    mode.on = true;
    tessel::ocl::setOpenCLTestMode(mode);
    for (const auto& p : tessel::ocl::gatherOpenclPlatforms())
      for (const auto& d : p.devices) {
        tessel::Ref<tessel::ocl::OpenCLContext> c = tessel::ocl::OpenCLContext::create(p.id, d.id);
        c->addRef();  // kept for the process's life
        return c.get();
      }
    throw std::runtime_error("no OpenCL device: install PoCL with scripts/packages.sh");
  }();
  return *context;
}

}  // namespace oclbench
