#include "platform/io/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

namespace corvane::io {

namespace {

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}

testing::ReplaceHook& hookSlot() {
  static testing::ReplaceHook hook;
  return hook;
}

testing::ReplaceHook currentHook() {
  std::lock_guard lock(hookMutex());
  return hookSlot();
}

[[noreturn]] void fail(const std::string& path, int err) {
  throw FileError("Could not write file " + path + ": " + std::strerror(err));
}

std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

std::string nameOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The file a write of `path` lands in: symbolic links followed to their end
// (the end itself may not exist yet).
std::string resolveLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (hops == 40) fail(path, ELOOP);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) fail(path, errno);
    if (static_cast<size_t>(n) == sizeof buf) fail(path, ENAMETOOLONG);
    const std::string link(buf, static_cast<size_t>(n));
    at = link[0] == '/' ? link : folderOf(at) + "/" + link;
  }
}

std::string randomSuffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng(std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32));
  std::string s(8, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// The start of a temporary's path beside `target`: hidden, then as much of
// the target's name as lets the whole name (with the random part and
// ".tmp") fit in a folder entry of 255 bytes, cut between characters; a
// name near the limit would otherwise fail to be written.
std::string temporaryPrefix(const std::string& target) {
  constexpr size_t kEntryMax = 255;
  constexpr size_t kAround = 1 + 1 + 8 + 4;  // ".", ".", the random part, ".tmp"
  std::string name = nameOf(target);
  if (name.size() > kEntryMax - kAround) {
    size_t cut = kEntryMax - kAround;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return folderOf(target) + "/." + name + ".";
}

// Opens a new temporary beside `target`; answers its descriptor and sets
// `temp` to its path.
int createTemporary(const std::string& target, const std::string& path, std::string& temp) {
  const std::string prefix = temporaryPrefix(target);
  for (int attempt = 0;; ++attempt) {
    temp = prefix + randomSuffix() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) fail(path, errno);
  }
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, errno);
    }
    done += static_cast<size_t>(n);
  }
}

void syncFolder(const std::string& folder, const std::string& path) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  // Some file systems cannot sync a folder (EINVAL): the rename stands.
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) fail(path, err);
}

}  // namespace

namespace testing {
ReplaceHook setReplaceHook(ReplaceHook hook) {
  std::lock_guard lock(hookMutex());
  return std::exchange(hookSlot(), std::move(hook));
}
}  // namespace testing

ReplacingFile::ReplacingFile(const std::string& path, const ReplaceOptions& options) : path_(path), options_(options) {
  if (path.empty()) fail(path, ENOENT);
  target_ = resolveLinks(path);
  struct stat old;
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) fail(path, EISDIR);
  // A device or pipe is never replaced by a file (a save aimed at
  // /dev/null must not remove the device).
  if (exists && !S_ISREG(old.st_mode)) throw FileError("Could not write file " + path + ": Not a regular file");
  // A file this process may not write stays as it is, as with a write in
  // place (the rename alone would need only the folder's permission).
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) fail(path, errno);

  fd_ = createTemporary(target_, path, temp_);
  if (exists && ::fchmod(fd_, old.st_mode & 07777) != 0) {
    const int err = errno;
    ::close(std::exchange(fd_, -1));
    ::unlink(temp_.c_str());
    fail(path, err);
  }
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_.c_str());
}

void ReplacingFile::write(std::string_view bytes) {
  if (fd_ < 0) fail(path_, EBADF);
  writeAll(fd_, bytes, path_);
  length_ += bytes.size();
}

void ReplacingFile::commit() {
  if (fd_ < 0) fail(path_, EBADF);
  if (options_.sync && ::fsync(fd_) != 0) fail(path_, errno);
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) fail(path_, errno);
  if (testing::ReplaceHook hook = currentHook()) hook(target_, temp_);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(path_, errno);
  committed_ = true;
  if (options_.sync && options_.syncFolder) syncFolder(folderOf(target_), path_);
}

void replaceFile(const std::string& path, std::string_view bytes, const ReplaceOptions& options) {
  ReplacingFile file(path, options);
  file.write(bytes);
  file.commit();
}

}  // namespace corvane::io
