/*
 * Keeps one process-wide package identity and an optional folder override, and derives the
 * application's storage folder from them. The globals are read and written under one mutex, so a
 * reader gets the four texts of a single setPackage call and not a mix of two. The folder is
 * worked out afresh on every call, so a new identity or override counts from the next call on,
 * while paths handed out earlier stay as they were.
 */
#include "platform/nme/Storage.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace nme {

namespace {
std::mutex gMutex;
PackageIdentity gIdentity;
std::string gOverride;

void checkName(const std::string& what, const std::string& v) {
  // The length 3 is needed because the literal holds a NUL, where the plain C-string constructor
  // would stop.
  bool bad = v.empty() || v == "." || v == ".." ||
             v.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
  if (bad) throw std::invalid_argument("setPackage - unsuitable " + what + " \"" + v + "\"");
}
}  // namespace

void setPackage(const std::string& company, const std::string& file, const std::string& packageId,
                const std::string& version) {
  // Company, file and package id become folder names.
  checkName("company", company);
  checkName("file", file);
  checkName("package id", packageId);
  if (version.empty()) throw std::invalid_argument("setPackage - empty version");
  // The checks come before the lock, so a rejected call leaves the former identity whole.
  std::lock_guard<std::mutex> lock(gMutex);
  gIdentity = {company, file, packageId, version};
}

PackageIdentity packageIdentity() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gIdentity;
}

void setStorageDirectoryOverride(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOverride = path;
}

File File::applicationStorageDirectory() {
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gOverride.empty()) return File{gOverride};
  // setPackage refuses an empty company, so an empty one here means that no call has succeeded
  // yet.
  if (gIdentity.company.empty())
    throw std::runtime_error("applicationStorageDirectory - no package identity set");
  std::string base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Relative values of XDG_DATA_HOME are ignored, as the XDG rules say.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/')
      throw std::runtime_error("applicationStorageDirectory - no home folder");
    base = std::string(home) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // With XDG_DATA_HOME "/data/", company "acme" and file "game" this gives "/data/acme/game".
  return File{base + "/" + gIdentity.company + "/" + gIdentity.file};
}

}  // namespace nme
