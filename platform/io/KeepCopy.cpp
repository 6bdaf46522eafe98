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

// The next name that nothing (not even a dangling link) stands at.
std::string freeCopyName(const std::string& path) {
  std::error_code ec;
  for (int n = 0;; ++n) {
    std::string name = path + ".bak" + (n ? std::to_string(n) : "");
    if (!std::filesystem::exists(std::filesystem::symlink_status(name, ec))) return name;
  }
}

std::string readWhole(const std::string& path) {
  auto fail = [&](int err) { throw FileError("Could not read file " + path + ": " + std::strerror(err)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  // Only a file's bytes are copied: a folder or a device is refused.
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  else if (!S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (err) {
    ::close(fd);
    fail(err);
  }
  std::string bytes;
  if (!readToEnd(fd, bytes)) {
    const int err = errno;
    ::close(fd);
    fail(err);
  }
  ::close(fd);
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
