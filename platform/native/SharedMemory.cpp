/*
 * Creates, opens and closes named POSIX shared memory. Creating and opening both translate the
 * name, obtain a descriptor and hand it to mapAll, which fills the caller's SharedView only when
 * the mapping succeeds. That view then carries what closing needs: address, length, name and
 * whether to unlink.
 */
#include "platform/native/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tessel::platform {

namespace {
// mmap cannot map 0 bytes; an empty tensor still gets a (one-byte) view.
size_t viewLength(size_t bytes) { return bytes ? bytes : 1; }

bool mapAll(int fd, size_t bytes, const std::string& posixName, bool creator, SharedView& out) {
  const size_t len = viewLength(bytes);
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return false;
  out.address = p;
  out.length = len;
  out.posixName = posixName;
  out.creator = creator;
  return true;
}
}  // namespace

std::string sharedMemoryName(const std::string& name) {
  // The leading '/' uses one of the NAME_MAX characters: with 255, a name of 254 still fits.
  if (name.empty() || name.size() > NAME_MAX - 1) return {};
  std::string out = "/";
  for (char c : name) {
    // A NUL would end the name early at c_str(), so different names could reach one object.
    if (c == '\0') return {};
    out += (c == '/' || c == '\\') ? '_' : c;
  }
  return out;
}

ShmStatus createSharedView(const std::string& name, size_t bytes, SharedView& out) {
  const std::string posixName = sharedMemoryName(name);
  if (posixName.empty() || bytes > static_cast<size_t>(LLONG_MAX)) return ShmStatus::CreateFailed;
  // O_EXCL makes the check and the creation one step: of two racing processes, one gets Exists.
  const int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? ShmStatus::Exists : ShmStatus::CreateFailed;
  // A new object has length 0, and touching a mapping beyond its end raises SIGBUS, so size it
  // before mapping.
  if (ftruncate(fd, static_cast<off_t>(viewLength(bytes))) != 0) {
    close(fd);
    // A name left behind would make later creations answer Exists.
    shm_unlink(posixName.c_str());
    return ShmStatus::CreateFailed;
  }
  const bool mapped = mapAll(fd, bytes, posixName, true, out);
  close(fd);  // the view keeps the object alive
  if (!mapped) {
    shm_unlink(posixName.c_str());
    return ShmStatus::MapFailed;
  }
  return ShmStatus::Ok;
}

ShmStatus openSharedView(const std::string& name, size_t bytes, SharedView& out) {
  const std::string posixName = sharedMemoryName(name);
  if (posixName.empty()) return ShmStatus::CreateFailed;
  const int fd = shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? ShmStatus::Missing : ShmStatus::CreateFailed;
  struct stat st {};
  // mmap would accept an object that is too short and fault only on access.
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<unsigned long long>(st.st_size) < bytes) {
    close(fd);
    return ShmStatus::MapFailed;
  }
  const bool mapped = mapAll(fd, bytes, posixName, false, out);
  close(fd);
  return mapped ? ShmStatus::Ok : ShmStatus::MapFailed;
}

void closeSharedView(const SharedView& view) {
  if (view.address) munmap(view.address, view.length);
  // Unlinking removes just the name; views other processes have mapped stay valid.
  if (view.creator) shm_unlink(view.posixName.c_str());
}

}  // namespace tessel::platform
