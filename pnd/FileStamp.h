// What a file's status says of its contents: which file it is, its size and
// its two change times.  Two stamps of one path differ when the file was
// written, replaced (renamed or copied over, with its old times or new) or
// removed in between.  A path that cannot be read has the empty stamp, so
// two looks at a path that is not a file agree.
#pragma once

#include <cstdint>
#include <string>

namespace pnd {

struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = -1;
  int64_t modified = 0, changed = 0;  // nanoseconds since the epoch

  static FileStamp of(const std::string& path);
  bool operator==(const FileStamp&) const = default;
};

}  // namespace pnd
