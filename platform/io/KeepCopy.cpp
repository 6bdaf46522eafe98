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

struct CopyName {
  std::string name;
  bool held = false;  // a copy already there holds the bytes
};

// The next name that nothing (not even a dangling link) stands at, or with
// `sameBytes` the first copy (a file, not a link) that already holds them,
// whichever comes first.  The search ends: a folder that answers every name
// (a network or user-space file system can) would otherwise hold the
// program for good.
CopyName copyName(const std::string& path, const std::string* sameBytes) {
  std::error_code ec;
  for (int n = 0; n < keptCopyNames; ++n) {
    std::string name = path + ".bak" + (n ? std::to_string(n) : "");
    const auto status = std::filesystem::symlink_status(name, ec);
    if (!std::filesystem::exists(status)) return {std::move(name), false};
    std::string bytes;
    FileReadStep failed;
    if (sameBytes && std::filesystem::is_regular_file(status) && readRegularFile(name, bytes, failed) == 0 &&
        bytes == *sameBytes)
      return {std::move(name), true};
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
  const std::string copy = copyName(path, nullptr).name;
  replaceFile(copy, bytes);
  return copy;
}

std::string keepCopyOnce(const std::string& path) {
  const std::string bytes = readWhole(path);
  const CopyName copy = copyName(path, &bytes);
  if (!copy.held) replaceFile(copy.name, bytes);
  return copy.name;
}

}  // namespace corvane::io
