// The library's side of the host runtime: every operation of HostApi.h as a
// function in tessel::host, resolved by name on first use.
#pragma once

#include <atomic>

#include "hostrt/HostApi.h"

#if defined(__GNUC__)
#define TESSEL_EXPORT __attribute__((visibility("default")))
#else
#define TESSEL_EXPORT
#endif

namespace tessel::host {

// Stores the host's resolver; nothing is looked up yet.
void setResolver(HostResolver resolver);
HostResolver resolver();

// Asks the resolver for an operation.  A name it does not answer ends the
// process (exit code 1) after "Could not find function:<name> " on stderr.
void* resolveOrExit(const char* name);

namespace detail {
#define TESSEL_HOST_SLOT(ret, name, params, args) extern std::atomic<ret(*) params> slot_##name;
HOSTRT_OPERATIONS(TESSEL_HOST_SLOT)
#undef TESSEL_HOST_SLOT
}  // namespace detail

#define TESSEL_HOST_CALL(ret, name, params, args) \
  inline ret name params { return detail::slot_##name.load(std::memory_order_acquire) args; }
HOSTRT_OPERATIONS(TESSEL_HOST_CALL)
#undef TESSEL_HOST_CALL

}  // namespace tessel::host
