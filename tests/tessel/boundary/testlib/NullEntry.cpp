// A library whose tsxEntryPoint answers null: no initialiser is called.
#include "tessel/native/boundary/Host.h"

extern "C" {
TESSEL_EXPORT void tsxSetLoader(HostResolver resolver) { tessel::host::setResolver(resolver); }
TESSEL_EXPORT void* tsxEntryPoint() { return nullptr; }
}
