/*
 * Turns the result of stat on a path into a comparable FileStamp.
 */
#include "pnd/FileStamp.h"

#include <sys/stat.h>

namespace pnd {

namespace {
int64_t nanoseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }
}  // namespace

FileStamp FileStamp::of(const std::string& path) {
  struct stat st {};
  // An existing file of zero bytes still differs from the empty stamp, whose size is -1.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size), nanoseconds(st.st_mtim),
          nanoseconds(st.st_ctim)};
}

}  // namespace pnd
