/*
 * Answers named assets, embedded or on disk, as bytes, text or decoded bitmaps. One process-wide
 * registry holds the entries, the decoded bitmaps and the base folder, all under one mutex.
 * Lookups copy an entry out under the lock, then read and decode with it released, so slow work
 * does not hold up other threads. Text and bitmaps both start from getBytes.
 */
#include "platform/nme/Assets.h"

#include <unistd.h>

#include <map>
#include <mutex>

namespace nme::Assets {

namespace {
struct Entry {
  AssetKind kind;
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::string file;  // empty for embedded
};
struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  std::map<std::string, std::shared_ptr<const BitmapData>> bitmaps;
  std::string base;
};
// A function-local static is built on first use, so registrations made during static
// initialisation find it ready.
Registry& registry() {
  static Registry r;
  return r;
}

std::string programFolder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  // "/opt/app/run" gives "/opt/app"; "/run" has its slash at 0 and gives "/", not an empty string.
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::optional<Entry> find(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) return std::nullopt;
  return it->second;
}
}  // namespace

void registerEmbedded(const std::string& name, AssetKind kind, const uint8_t* data, size_t size) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Only the pointer is kept, so the data must outlive the entry.
  r.entries[name] = Entry{kind, data, size, {}};
  // A bitmap decoded from the previous entry would otherwise still be answered.
  r.bitmaps.erase(name);
}

void registerFile(const std::string& name, AssetKind kind, const std::string& relativePath) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries[name] = Entry{kind, nullptr, 0, relativePath};
  r.bitmaps.erase(name);
}

void setBaseDirectory(const std::string& folder) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.base = folder;
}

std::string baseDirectory() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Found on first request and then kept; setting an empty folder brings this default back.
  if (r.base.empty()) r.base = programFolder();
  return r.base;
}

bool exists(const std::string& name) { return find(name).has_value(); }

std::optional<AssetKind> kind(const std::string& name) {
  auto e = find(name);
  if (!e) return std::nullopt;
  return e->kind;
}

ByteArrayRef getBytes(const std::string& name) {
  auto e = find(name);
  if (!e) return nullptr;
  if (e->file.empty()) return std::make_shared<ByteArray>(e->data, e->size);
  try {
    // baseDirectory takes the non-recursive registry mutex itself, so this must run without
    // holding it.
    return std::make_shared<ByteArray>(ByteArray::readFile(baseDirectory() + "/" + e->file));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<std::string> getText(const std::string& name) {
  ByteArrayRef b = getBytes(name);
  if (!b) return std::nullopt;
  return b->toString();
}

std::shared_ptr<const BitmapData> getBitmapData(const std::string& name, bool useCache) {
  Registry& r = registry();
  if (useCache) {
    // The lock must end with this block: getBytes locks the same mutex and would deadlock.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.bitmaps.find(name);
    if (it != r.bitmaps.end()) return it->second;
  }
  ByteArrayRef bytes = getBytes(name);
  if (!bytes) return nullptr;
  std::shared_ptr<const BitmapData> b = BitmapData::loadFromBytes(*bytes);
  // A failed decode is not remembered, so the next call tries again.
  if (!b || !useCache) return b;
  std::lock_guard<std::mutex> lock(r.mutex);
  // Another thread may have decoded it meanwhile: everyone shares the first.
  auto [it, inserted] = r.bitmaps.emplace(name, b);
  return it->second;
}

void clear() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.entries.clear();
  // Bitmaps already handed out live on through their shared pointers.
  r.bitmaps.clear();
  r.base.clear();
}

}  // namespace nme::Assets
