#pragma once
// The program's one way to write a file: whole, and crash-safe.
//
// The bytes go to a new hidden temporary in the target's folder
// (".<name>.<random>.tmp"), which is synced and then renamed over the target;
// the folder is synced after the rename.  A crash at any moment leaves either
// the old file or the new one under the target's name, never a part of
// either; a leftover temporary has a hidden name that no folder scan reads.
// Two writers of one file each write their own temporary, so neither
// truncates the other's; the last rename wins.
//
// A symbolic link is written through to the file it names, as an in-place
// write would (renaming over the link would replace the link).  An existing
// file keeps its permission bits, and one the process may not write is
// refused as an in-place write would be; a new file gets the usual 0666 less
// the process's umask.  Folders are never created here.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::io {

// A failure of the file system; the text is "Could not write file <path>: "
// and the reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReplaceOptions {
  // Sync the file before the rename and the folder after it.  Only the
  // benchmark of what durability costs turns this off.
  bool sync = true;
  // With sync: the folder sync after the rename, which makes the new name
  // itself survive a crash.  A file that is only a copy made again when
  // missing (the loaders' kept copies) leaves it out: a crash may then lose
  // the name, but never leaves a part of the file under it, since the file
  // is still synced before the rename.
  bool syncFolder = true;
};

// Replaces the file at `path` by `bytes`.  On any failure the temporary is
// removed, the old file is left as it was, and the failure is raised
// (FileError, or whatever the test hook raised).
void replaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& options = {});

// The same written in pieces, for files too large to hold in memory: the
// constructor opens the temporary (refusing what replaceFile refuses),
// `write` appends, `commit` syncs and renames.  Without a commit (a failure,
// a cancel) the destructor removes the temporary and the target stays as it
// was.  One thread at a time.
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::string& path, const ReplaceOptions& options = {});
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  void write(std::string_view bytes);
  void commit();
  // Bytes written so far.
  unsigned long long length() const { return length_; }

 private:
  std::string path_, target_, temp_;
  ReplaceOptions options_;
  int fd_ = -1;
  bool committed_ = false;
  unsigned long long length_ = 0;
};

namespace testing {
// Runs inside replaceFile after the temporary is written (and synced) and
// before it is renamed over the target, in whichever thread writes.  A hook
// that raises makes the write fail there.  Null removes it; answers the
// previous hook.
using ReplaceHook = std::function<void(const std::string& target, const std::string& temporary)>;
ReplaceHook setReplaceHook(ReplaceHook hook);
}  // namespace testing

}  // namespace corvane::io
