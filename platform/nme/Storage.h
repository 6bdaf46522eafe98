#pragma once
// The package identity and the application's storage folder derived from it.
//
// The program hands the identity over once at start-up, before the window.
// The storage folder is ${XDG_DATA_HOME:-$HOME/.local/share}/<company>/<file>;
// the settings store, the first-run copy and the image cache all use it.

#include <string>

namespace nme {

struct PackageIdentity {
  std::string company;
  std::string file;
  std::string packageId;
  std::string version;
};

// Sets the identity.  Each text must be non-empty and safe as a folder name
// (no "/", "\", NUL, and not "." or ".."); otherwise std::invalid_argument.
void setPackage(const std::string& company, const std::string& file, const std::string& packageId,
                const std::string& version);
// The identity set last (all empty before setPackage).
PackageIdentity packageIdentity();

// Replaces the derived storage folder (tests, portable installs); "" restores it.
void setStorageDirectoryOverride(const std::string& path);

// The kit's file reference; only the storage folder is provided.
struct File {
  std::string nativePath;
  // The storage folder.  It is not created here.  Throws std::runtime_error
  // when no identity has been set or no home folder is known.
  static File applicationStorageDirectory();
};

}  // namespace nme
