// Named shared-memory mappings (the Linux form of named pagefile-backed file
// mappings): POSIX shared memory objects under a translated name.
#pragma once

#include <cstddef>
#include <string>

namespace tessel::platform {

// "Local\Tsx0003" -> "/Local_Tsx0003": a leading '/', and every '/' or '\'
// of the name replaced by '_', so that a name can never reach a path.
// Answers "" for a name that cannot be used (empty, or too long).
std::string sharedMemoryName(const std::string& name);

enum class ShmStatus { Ok, Exists, Missing, CreateFailed, MapFailed };

struct SharedView {
  void* address = nullptr;
  size_t length = 0;      // the length mapped
  std::string posixName;  // the object's name
  bool creator = false;   // this process made the object and unlinks it
};

// Creates the object `name` (failing with Exists when any process holds
// it), mode 0600, sized to `bytes`, and maps all of it.
ShmStatus createSharedView(const std::string& name, size_t bytes, SharedView& out);

// Maps the existing object `name`: Missing when no process holds it,
// MapFailed when it is smaller than `bytes`.  Creates nothing.
ShmStatus openSharedView(const std::string& name, size_t bytes, SharedView& out);

// Unmaps the view; the creator also removes the name.
void closeSharedView(const SharedView& view);

}  // namespace tessel::platform
