/*
 * Binds the Tensor and Connected classes once per process and tells a benchmark whether the filter
 * and tensor creation primitives can be called.
 */
#pragma once
#include "support/TestHost.h"
#include "tessel/host/Connected.h"
#include "tessel/host/Tensor.h"

namespace hostapibench {

inline bool bindOnce() {
  static bool ready = [] {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    tessel::Tensor::initClass(*loader);
    tessel::Connected::initClass(*loader);
    return tessel::Tensor::tdFromDynamic.bound() && tessel::Tensor::tdRunFilterHalf.bound();
  }();
  return ready;
}

}  // namespace hostapibench
