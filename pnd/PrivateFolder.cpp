#include "pnd/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pnd {

bool isFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void makePrivateFolder(const std::string& path) {
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("makePrivateFolder - " + path + ": " + why);
  };
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) fail(std::strerror(errno));
    // Another process may make it between the two calls: then it is checked
    // like any existing folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) fail(std::strerror(errno));
    if (::lstat(path.c_str(), &st) != 0) fail(std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) fail("not a folder");
  if (st.st_uid != ::geteuid()) fail("owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) fail("writable by group or others");
}

}  // namespace pnd
