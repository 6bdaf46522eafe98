// The plain exports that connect the library to its host: the resolver, the
// registration callback and the emulation initialiser.
#include <cstring>

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/boundary/Host.h"
#include "tessel/native/boundary/Primitive.h"

namespace tessel::boundary {

namespace {
// What a host that emulates the operations hands to tsxInit__5.
struct Emulation {
  hvalue toStringFn = nullptr;
  hvalue makeArrayFn = nullptr;
  hvalue nullValue = nullptr;
  hvalue trueValue = nullptr;
  hvalue falseValue = nullptr;
} gEmulation;
}  // namespace

}  // namespace tessel::boundary

extern "C" {

TESSEL_EXPORT void tsxSetLoader(HostResolver resolver) { tessel::host::setResolver(resolver); }

TESSEL_EXPORT void* tsxEntryPoint() { return reinterpret_cast<void*>(&tessel::registerWithHost); }

// For hosts that reach the library through an emulation of the operations;
// the program never calls it.  Keeps the values and answers the null value.
TESSEL_EXPORT hvalue tsxInit__5(hvalue toStringFn, hvalue makeArrayFn, hvalue nullValue, hvalue trueValue,
                                hvalue falseValue) {
  auto& e = tessel::boundary::gEmulation;
  e = {toStringFn, makeArrayFn, nullValue, trueValue, falseValue};
  return nullValue;
}

}  // extern "C"
