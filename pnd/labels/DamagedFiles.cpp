#include "pnd/labels/DamagedFiles.h"

#include <filesystem>
#include <mutex>
#include <unordered_set>

namespace pnd::damagedfiles {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_set<std::string> paths;
};

// Never destroyed: label files are read on workers, which may still be
// running while the process ends.
Registry& registry() {
  static Registry& r = *new Registry;
  return r;
}

// One spelling per file ("a//b.crv" and "a/./b.crv" are "a/b.crv").
std::string key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

void note(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.paths.insert(key(path));
}

void forget(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.paths.empty()) r.paths.erase(key(path));
}

bool contains(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return !r.paths.empty() && r.paths.count(key(path)) > 0;
}

}  // namespace pnd::damagedfiles
