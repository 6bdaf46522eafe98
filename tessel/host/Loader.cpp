#include "tessel/host/Loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "hostrt/Value.h"

namespace tessel {

std::string programFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string p(path, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

LibraryLoader::Platform LibraryLoader::systemPlatform() {
  return {[](const std::string& path) -> void* { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); },
          [](void* module, const std::string& name) -> void* { return dlsym(module, name.c_str()); },
          &hostrt::resolve};
}

LibraryLoader::LibraryLoader() : LibraryLoader(systemPlatform(), programFolder()) {}

LibraryLoader::LibraryLoader(Platform platform, std::string folder)
    : platform_(std::move(platform)), programFolder_(std::move(folder)) {
  if (!programFolder_.empty() && programFolder_.back() != '/') programFolder_ += '/';
}

void LibraryLoader::pushSearchFolder(const std::string& folder) {
  std::string f = folder;
  if (!f.empty() && f.back() != '/' && f.back() != '\\') f += '/';
  search_.push_back(f);
}

// Relative prefixes name folders beside the program, never the working
// folder, so a library planted there is not picked up.
std::string LibraryLoader::resolvePrefix(const std::string& prefix) const {
  if (prefix.empty() || prefix[0] == '/') return prefix;
  std::string p = prefix;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return programFolder_ + p;
}

std::vector<std::string> LibraryLoader::candidates(const std::string& lib) const {
  std::vector<std::string> out;
  for (const char* ext : {platformExtension(), ".xdll", ""})
    for (const std::string& prefix : search_) out.push_back(resolvePrefix(prefix) + lib + ext);
  return out;
}

void* LibraryLoader::module(const std::string& lib, const std::string& forEntry) {
  auto it = modules_.find(lib);
  if (it != modules_.end()) return it->second;
  if (!loadedBefore_) {
    loadedBefore_ = true;
    pushSearchFolder("./");
    search_.push_back("");
  }
  void* handle = nullptr;
  for (const std::string& path : candidates(lib))
    if ((handle = platform_.open(path))) break;
  if (!handle) throw LoadError("Could not load module " + lib + "@" + forEntry);
  modules_[lib] = handle;

  if (auto setLoader = reinterpret_cast<void (*)(HostResolver)>(platform_.find(handle, "tsxSetLoader")))
    setLoader(platform_.resolver ? platform_.resolver : &hostrt::resolve);
  if (auto entryPoint = reinterpret_cast<void* (*)()>(platform_.find(handle, "tsxEntryPoint"))) {
    hostrt::CallScope scope;
    if (auto init = reinterpret_cast<void (*)()>(entryPoint())) init();
  }
  return handle;
}

void* LibraryLoader::bind(const std::string& lib, const std::string& name, const std::string& signature) {
  const std::string entry = name + "__prime";
  void* handle = module(lib, entry);
  void* query = platform_.find(handle, entry);
  if (!query) query = platform_.find(handle, lib + "_" + entry);
  if (!query) {
    std::fprintf(stderr, "Could not find primitive %s.\n", entry.c_str());
    return nullptr;
  }
  hostrt::CallScope scope;
  hvalue answer = reinterpret_cast<hvalue (*)(const char*)>(query)(signature.c_str());
  auto* fn = dynamic_cast<hostrt::OpaqueValue*>(answer);
  if (!fn || fn->kind != HOSTRT_FUNCTION_KIND || !fn->data.load())
    throw LoadError(name + " does not have signature " + signature);
  return fn->data.load();
}

void Loader::startUp() {
  static bool done = false;
  if (done) return;
  done = true;
  instance().pushSearchFolder(std::string("xdll/") + LibraryLoader::platformFolder());
}

LibraryLoader& Loader::instance() {
  static auto* loader = new LibraryLoader();  // lives until the process ends
  return *loader;
}

}  // namespace tessel
