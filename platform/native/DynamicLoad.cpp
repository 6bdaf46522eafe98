/*
 * Thin wrappers over dlopen and dlsym that answer null for null arguments.
 */
#include "platform/native/DynamicLoad.h"

#include <dlfcn.h>

#include <cstring>

namespace tessel::platform {

void* openLibrary(const char* fileName) {
  if (!fileName || !*fileName) return nullptr;
  if (std::strchr(fileName, '/') && fileName[0] != '/') return nullptr;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* findEntry(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

}  // namespace tessel::platform
