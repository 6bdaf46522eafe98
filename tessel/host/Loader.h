// Finding and loading native libraries, and binding their primitives by name
// and call signature.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostrt/HostApi.h"
#include "tessel/host/Error.h"

namespace tessel {

// Whether the file at the path is a 64-bit ELF image cut short (a copy
// broken off, a full disk): its program headers or a loaded segment reach
// past the file's end.  The system's loader maps such a file and dies on
// the missing pages (SIGBUS) instead of refusing it, so the default
// platform skips it as it skips a file it cannot open.  A bare name (left to
// the system's search) is not looked at.
bool isCutShortLibrary(const std::string& path);

// One loader: its search list and its loaded modules.  The program uses the
// process-wide one behind `Loader`; tests make their own.
class LibraryLoader {
 public:
  // How a file is opened and an export found; dlopen/dlsym by default.
  struct Platform {
    std::function<void*(const std::string& path)> open;
    std::function<void*(void* module, const std::string& name)> find;
    // The resolver handed to each library (the program's runtime by default).
    HostResolver resolver = nullptr;
  };

  LibraryLoader();
  explicit LibraryLoader(Platform platform, std::string programFolder);
  // The system's dlopen/dlsym and the program's resolver.
  static Platform systemPlatform();

  // Appends a folder prefix; "/" is added unless it ends in "/" or "\".  The
  // empty prefix leaves the folder to the platform's own search.
  void pushSearchFolder(const std::string& folder);
  const std::vector<std::string>& searchList() const { return search_; }

  // Answers the typed entry of `name` in library `lib`, or null when the
  // library has no such export (after "Could not find primitive <entry>."
  // on stderr).  Throws LoadError when the library cannot be loaded or the
  // signature does not match.
  void* bind(const std::string& lib, const std::string& name, const std::string& signature);

  // The loaded module of `lib`, loading it on first use.
  void* module(const std::string& lib, const std::string& forEntry);

  // The paths tried for `lib`, in order.
  std::vector<std::string> candidates(const std::string& lib) const;

  static const char* platformFolder() { return "Linux64"; }
  static const char* platformExtension() { return ".so"; }

 private:
  std::string resolvePrefix(const std::string& prefix) const;

  Platform platform_;
  std::string programFolder_;
  std::vector<std::string> search_;
  bool loadedBefore_ = false;
  std::map<std::string, void*> modules_;
};

// The program's loader.
class Loader {
 public:
  // Start-up hook: appends "xdll/Linux64/" to the search list.  Runs before
  // any class binds a primitive.
  static void startUp();
  static LibraryLoader& instance();
  static void* bind(const std::string& lib, const std::string& name, const std::string& signature) {
    return instance().bind(lib, name, signature);
  }
};

// The folder of the running program, with a closing "/".
std::string programFolder();

}  // namespace tessel
