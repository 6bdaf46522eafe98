#include "tessel/native/prims/DataHandles.h"

#include <mutex>
#include <unordered_map>

#include "tessel/native/boundary/Handles.h"

namespace tessel::prims {

namespace {

// Handle -> byte count.  An entry goes when its handle dies, before the
// host may reuse the handle's memory for another value.
struct Registry {
  std::mutex lock;
  std::unordered_map<hvalue, int64_t> sizes;
};
Registry& registry() {
  static auto* r = new Registry;  // outlives handles finalised by static destructors
  return *r;
}

void forget(hvalue v) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.sizes.erase(v);
}

}  // namespace

hvalue makeDataHandle(void* address, int64_t byteCount) {
  hvalue v = wrapAddress(Kind::Data, address);
  if (!v) return v;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.sizes[v] = byteCount;
  }
  host::set_finaliser(v, &forget);
  return v;
}

bool dataHandleBytes(hvalue v, void*& address, int64_t& byteCount) {
  if (!v || host::kind_of(v) != kindId(Kind::Data)) return false;
  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.sizes.find(v);
    if (it == r.sizes.end()) return false;
    byteCount = it->second;
  }
  address = host::data_of(v);
  return address != nullptr;
}

}  // namespace tessel::prims
