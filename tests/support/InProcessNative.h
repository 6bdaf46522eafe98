// For unit tests that link the library's objects directly: connects them to
// the program's runtime in this process, as tsxSetLoader and the
// registration callback would.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "hostrt/Value.h"
#include "tessel/native/boundary/Handles.h"
#include "tessel/native/boundary/Host.h"

namespace testhost {

inline void connectInProcess() {
  static bool done = [] {
    tessel::host::setResolver(&hostrt::resolve);
    hostrt::CallScope scope;
    tessel::registerWithHost();
    return true;
  }();
  (void)done;
}

// The message of the failure `f` raises: host exceptions (failures raised to
// the host) and standard exceptions alike; "" when it raises nothing.
template <class F>
std::string failureOf(F&& f) {
  connectInProcess();
  return hostrt::failureOf(std::forward<F>(f));
}

}  // namespace testhost
