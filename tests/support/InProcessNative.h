// For unit tests that link the library's objects directly: connects them to
// the program's runtime in this process, as tsxSetLoader and the
// registration callback would.
#pragma once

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

}  // namespace testhost
