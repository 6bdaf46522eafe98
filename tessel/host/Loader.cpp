/*
 * Finds native libraries on a search list, opens each at most once, and turns a primitive name and
 * signature into a function pointer. A bind call goes through module, which tries the candidate
 * paths in order, caches the handle and runs the library's start-up exports before the primitive
 * is looked up. Search folders must be pushed before the first load to take precedence over the
 * default ones.
 */
#include "tessel/host/Loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "hostrt/Value.h"

namespace tessel {

std::string programFolder() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length. The closing
  // slash is kept because folder and file name are later joined without a separator.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  std::string p(path, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

namespace {

// Whether the segment [offset, offset + length) lies past `size`, counting
// an overflowing end as past it.
bool reachesPast(uint64_t offset, uint64_t length, uint64_t size) {
  // The subtraction runs only when offset <= size, so it cannot wrap. With size 100, offset 90 and
  // length 20, 20 > 10 answers true; length 10 ends exactly at the end and passes.
  return offset > size || length > size - offset;
}

bool cutShortImage(int fd) {
  struct stat st;
  Elf64_Ehdr header;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A header cut short, another class or a foreign layout: the system's
  // loader refuses those itself.
  if (::pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return false;
  if (header.e_phentsize != sizeof(Elf64_Phdr)) return false;
  const uint64_t size = uint64_t(st.st_size);
  // The table is checked before its entries are read. In a 4096-byte file, two 56-byte headers at
  // offset 4000 need 112 bytes where 96 remain, so the image is cut short.
  if (reachesPast(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr), size)) return true;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    if (::pread(fd, &segment, sizeof segment, off_t(header.e_phoff + i * sizeof segment)) != ssize_t(sizeof segment))
      return true;
    // Only p_filesz counts: p_memsz may be larger for zero-filled data that has no bytes in the
    // file.
    if (segment.p_type == PT_LOAD && reachesPast(segment.p_offset, segment.p_filesz, size)) return true;
  }
  return false;
}

}  // namespace

bool isCutShortLibrary(const std::string& path) {
  if (path.find('/') == std::string::npos) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool cut = cutShortImage(fd);
  ::close(fd);
  return cut;
}

LibraryLoader::Platform LibraryLoader::systemPlatform() {
  return {[](const std::string& path) -> void* {
            // Null makes module go on to the next candidate, so one broken copy does not hide an
            // intact one further down the list.
            if (isCutShortLibrary(path)) return nullptr;
            return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
          },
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
  // An empty prefix must stay empty, since a name without a slash makes dlopen search the system's
  // folders. With the program in /opt/app/, "xdll/Linux64/" becomes "/opt/app/xdll/Linux64/" and
  // "./" becomes "/opt/app/".
  if (prefix.empty() || prefix[0] == '/') return prefix;
  std::string p = prefix;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  return programFolder_ + p;
}

std::vector<std::string> LibraryLoader::candidates(const std::string& lib) const {
  std::vector<std::string> out;
  // The extension is the outer loop, so every folder is tried with ".so" before any is tried with
  // ".xdll" or the bare name.
  for (const char* ext : {platformExtension(), ".xdll", ""})
    for (const std::string& prefix : search_) out.push_back(resolvePrefix(prefix) + lib + ext);
  return out;
}

void* LibraryLoader::module(const std::string& lib, const std::string& forEntry) {
  auto it = modules_.find(lib);
  if (it != modules_.end()) return it->second;
  // The defaults are appended at the first load, behind the folders pushed so far; a folder pushed
  // later is searched after them.
  if (!loadedBefore_) {
    loadedBefore_ = true;
    pushSearchFolder("./");
    search_.push_back("");
  }
  void* handle = nullptr;
  for (const std::string& path : candidates(lib))
    if ((handle = platform_.open(path))) break;
  if (!handle) throw LoadError("Could not load module " + lib + "@" + forEntry);
  // Recorded before the start-up exports run, so a request for the same library made during them
  // gets this handle. A failed search throws above and is not remembered, so the next call
  // searches again.
  modules_[lib] = handle;

  // The resolver goes in before the entry point runs, so that start-up code can already use it.
  // Both exports are optional.
  if (auto setLoader = reinterpret_cast<void (*)(HostResolver)>(platform_.find(handle, "tsxSetLoader")))
    setLoader(platform_.resolver ? platform_.resolver : &hostrt::resolve);
  if (auto entryPoint = reinterpret_cast<void* (*)()>(platform_.find(handle, "tsxEntryPoint"))) {
    hostrt::CallScope scope;
    // The export does not initialise anything by itself here: it answers the initialiser, which
    // may be null.
    if (auto init = reinterpret_cast<void (*)()>(entryPoint())) init();
  }
  return handle;
}

void* LibraryLoader::bind(const std::string& lib, const std::string& name, const std::string& signature) {
  // For "layRun" in "tessel" the export is "layRun__prime", then "tessel_layRun__prime". It is a
  // query that takes the signature and answers the wrapped function pointer.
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
  // A null answer also ends here, because dynamic_cast of null yields null.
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
