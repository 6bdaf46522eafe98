// "data" handles: the address of a tensor's CPU bytes.  They hold no
// reference; the library remembers the byte count of each handle it made
// (until the handle dies) so that pixel transfers can check sizes.
#pragma once

#include <cstdint>

#include "hostrt/HostApi.h"

namespace tessel::prims {

// A "data" handle carrying `address`; host null for a null address.
hvalue makeDataHandle(void* address, int64_t byteCount);

// The address and byte count of a "data" handle this library made; false
// for any other value.
bool dataHandleBytes(hvalue v, void*& address, int64_t& byteCount);

}  // namespace tessel::prims
