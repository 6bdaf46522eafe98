/*
 * Chooses the folder that settings records are kept under: the provider's answer when one is set,
 * else a fixed subfolder of the user's data folder.
 */
#include "settings/StorageFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace settings {
namespace {

StorageFolderProvider& provider() {
  static StorageFolderProvider p;
  return p;
}

std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

}  // namespace

std::string defaultStorageFolder() {
  std::string data;
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    data = xdg;
  } else {
    data = homeFolder() + "/.local/share";
  }
  return data + "/Pendry/Corvane";
}

std::string storageFolder() { return provider() ? provider()() : defaultStorageFolder(); }

// Returns the provider in use before, so a caller can put it back; an empty one brings back the
// default folder.
StorageFolderProvider setStorageFolderProvider(StorageFolderProvider p) {
  StorageFolderProvider old = std::move(provider());
  provider() = std::move(p);
  return old;
}

}  // namespace settings
