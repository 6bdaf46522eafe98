#include "platform/io/KeepCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/io/ReadToEnd.h"
#include "platform/io/ReplaceFile.h"

namespace corvane::io {

namespace {

// The next name that nothing (not even a dangling link) stands at.  The
// search ends: a folder that answers every name (a network or user-space
// file system can) would otherwise hold the program for good.
std::string freeCopyName(const std::string& path) {
  std::error_code ec;
  for (int n = 0; n < keptCopyNames; ++n) {
    std::string name = path + ".bak" + (n ? std::to_string(n) : "");
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  }
  throw FileError("Could not keep a copy of " + path + ": " + path + ".bak to .bak" +
                  std::to_string(keptCopyNames - 1) + " all exist");
}

// Only a file's bytes are copied: a folder or a device is refused.
std::string readWhole(const std::string& path) {
  std::string bytes;
  FileReadStep failed;
  if (const int err = readRegularFile(path, bytes, failed))
    throw FileError("Could not read file " + path + ": " + std::strerror(err));
  return bytes;
}

}  // namespace

std::string keepCopy(const std::string& path) {
  const std::string bytes = readWhole(path);
  const std::string copy = freeCopyName(path);
  replaceFile(copy, bytes);
  return copy;
}

}  // namespace corvane::io
