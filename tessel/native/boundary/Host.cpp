#include "tessel/native/boundary/Host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tessel::host {

namespace {
std::atomic<HostResolver> gResolver{nullptr};
}

void setResolver(HostResolver r) { gResolver.store(r, std::memory_order_release); }
HostResolver resolver() { return gResolver.load(std::memory_order_acquire); }

void* resolveOrExit(const char* name) {
  HostResolver r = resolver();
  if (!r) {
    std::fprintf(stderr, "tessel: no host resolver to find %s\n", name);
    std::exit(1);
  }
  void* f = r(name);
  if (!f) {
    std::fprintf(stderr, "Could not find function:%s \n", name);
    std::exit(1);
  }
  return f;
}

namespace detail {
// Each slot starts at a lookup step that resolves the operation, stores its
// address in the slot (an atomic store: two threads store the same value)
// and performs the call.
#define TESSEL_HOST_LOOKUP(ret, name, params, args)                                               \
  static ret lookup_##name params {                                                               \
    auto resolved_ = reinterpret_cast<ret(*) params>(resolveOrExit(HOSTRT_OPERATION_PREFIX #name)); \
    slot_##name.store(resolved_, std::memory_order_release);                                      \
    return resolved_ args;                                                                        \
  }                                                                                               \
  std::atomic<ret(*) params> slot_##name{&lookup_##name};
HOSTRT_OPERATIONS(TESSEL_HOST_LOOKUP)
#undef TESSEL_HOST_LOOKUP
}  // namespace detail

}  // namespace tessel::host
