// Helpers of the graph tests: failure messages from either failure path.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "hostrt/Value.h"
#include "support/InProcessNative.h"

namespace graphtest {

// The message of the failure `f` raises (host or standard exception); ""
// when it raises nothing.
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

}  // namespace graphtest
