// Loading shared libraries by name through the system loader.
#pragma once

namespace tessel::platform {

// Opens the library: a bare file name goes through the system's own search
// (never the current folder unless the system search says so), an absolute
// path is taken as it is; a relative path with a folder part is refused.
// Null when it cannot be loaded.  Libraries are never unloaded.
void* openLibrary(const char* fileName);

// The address of the entry `name`, or null.
void* findEntry(void* library, const char* name);

}  // namespace tessel::platform
