// The one path by which the library reports a failure to the host.
#pragma once

#include <string>

namespace tessel {

// Leaves the collector's blocking region (if this thread is in it), makes a
// host string of the message and raises it.  Unwinds native frames like any
// C++ exception: destructors run and counted references are dropped.
[[noreturn]] void throwToHost(const char* message);
[[noreturn]] inline void throwToHost(const std::string& message) { throwToHost(message.c_str()); }

}  // namespace tessel
