/*
 * Reads a descriptor in 64 KiB pieces until read answers 0. The path version checks the file's
 * kind between opening and reading, and closes the descriptor on each outcome.
 */
#include "platform/io/ReadToEnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::io {

bool readToEnd(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

int readRegularFile(const std::string& path, std::string& out, FileReadStep& failed) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failed = FileReadStep::Open;
    return errno;
  }
  struct stat st {};
  int err = 0;
  // Asked of the descriptor, so the file checked is the one read even if the path changes
  // meanwhile.
  if (::fstat(fd, &st) != 0) {
    err = errno;
    failed = FileReadStep::Kind;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    failed = FileReadStep::Kind;
  } else if (!readToEnd(fd, out)) {
    // Saved before close, which may change errno.
    err = errno;
    failed = FileReadStep::Read;
  }
  ::close(fd);
  return err;
}

}  // namespace corvane::io
