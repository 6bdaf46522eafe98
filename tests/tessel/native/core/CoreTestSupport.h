// Helpers of the tensor core tests: failures raised to the host arrive as
// hostrt::HostException, native ones as std::exception.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hostrt/Value.h"
#include "support/InProcessNative.h"

namespace coretest {

// The message of the failure `f` raises: host exceptions and standard
// exceptions alike; "" when it raises nothing.
template <class F>
std::string failureOf(F&& f) {
  testhost::connectInProcess();
  hostrt::CallScope scope;
  try {
    f();
  } catch (const hostrt::HostException& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace coretest
