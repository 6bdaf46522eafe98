/*
 * Raises a native message as a host exception, leaving the blocking region before the host string
 * is made.
 */
#include "tessel/native/boundary/ThrowToHost.h"

#include <cstdlib>
#include <cstring>

#include "tessel/native/boundary/Host.h"

namespace tessel {

void throwToHost(const char* message) {
  host::blocking_leave();
  host::raise(host::make_string(message, static_cast<int>(std::strlen(message))));
  std::abort();  // raise never returns
}

}  // namespace tessel
