#include "tessel/native/gpu/ProgramCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/io/AppendUtf8.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/ModelWrapper.h"

namespace tessel::ocl {

namespace {

std::atomic<int64_t> gSourceBuilds{0}, gBinaryLoads{0}, gBinaryRejects{0}, gFilesWritten{0}, gFileReads{0};

// The check record beside a cache file ("<file>.check"): what the binary
// was built from and its length and checksum.  The cache file itself is
// the device binary alone; drivers read their binaries without bounds
// checks of their own (a cut or spoiled one is read past its end), so a
// binary reaches the driver only when its record matches.
struct CheckRecord {
  char magic[8];
  uint32_t key;
  uint32_t deviceHash;
  uint64_t length;
  uint32_t checksum;
  uint32_t inputs;  // a second hash of the request (see ProgramIdentity)
};
static_assert(sizeof(CheckRecord) == 32);

std::string checkPathOf(const std::string& path) { return path + ".check"; }

// One line saying why a cache file is not used; the program is then built
// from source and the file replaced.
void traceRefusedFile(const std::string& path, const char* why) {
  std::printf("makeKernel - cache file %s %s: building from source\n", path.c_str(), why);
  std::fflush(stdout);
  ++gBinaryRejects;
}

// Only a file this user wrote may become a program: one owned by another
// user, or that others may write, could hold anyone's code.
bool trustedProgramFile(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// What a cache file must have been built from: the key (its name), the
// device, and a second hash of the source, kernel name and options taken
// another way, so that two requests whose keys collide cannot share a
// file (the program of the other would be answered for this one).
struct ProgramIdentity {
  uint32_t key;
  uint32_t deviceHash;
  uint32_t inputs;
};

ProgramIdentity identityOf(const OpenCLContext& ctx, uint32_t key, const char* source, const char* kernelName,
                           const std::string& finalOptions) {
  std::string text;
  text.append(source).push_back('\0');
  text.append(kernelName).push_back('\0');
  text.append(finalOptions);
  return {key, ctx.deviceHash,
          programChecksum(reinterpret_cast<const unsigned char*>(text.data()), text.size())};
}

CheckRecord recordOf(const ProgramIdentity& id, const std::vector<unsigned char>& binary) {
  CheckRecord r{};
  std::memcpy(r.magic, kProgramFileMagic, 8);
  r.key = id.key;
  r.deviceHash = id.deviceHash;
  r.inputs = id.inputs;
  r.length = binary.size();
  r.checksum = programChecksum(binary.data(), binary.size());
  return r;
}

// A file's whole content when it is a non-empty regular file of this
// user's that others may not write.  `refusal` says why another file is
// not used; a missing or empty file is no refusal.
std::vector<unsigned char> readOwnFile(const std::string& path, const char*& refusal) {
  refusal = nullptr;
  std::vector<unsigned char> bytes;
  // Without waiting: a FIFO in the file's place must not block the build.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return bytes;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    refusal = "cannot be read";
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "is not a regular file";
  } else if (st.st_size > 0 && !trustedProgramFile(st)) {
    refusal = "is not this user's own (another owner, or writable by others)";
  } else if (st.st_size > 0) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != bytes.size()) {
      bytes.clear();
      refusal = "cannot be read whole";
    }
  }
  ::close(fd);
  return bytes;
}

// The folder's lock ("tqx.lock" beside the cache files), held while a
// binary and its record are written (exclusive) or read (shared): each
// file is replaced whole, but the pair is two files, and two processes
// storing one program at once (drivers write a different binary at each
// build) could leave the binary of the one beside the record of the
// other, which the next run refuses and builds again; a reader could take
// a new binary with the old record likewise.  A lock that cannot be had
// (a folder that cannot be written, a lock kept too long) leaves the pair
// unguarded; the wait is bounded.
class FolderLock {
 public:
  FolderLock(const std::string& cachePath, int operation) {
    const std::string lockPath = cachePath.substr(0, cachePath.rfind('/') + 1) + "tqx.lock";
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | flags, 0600);
    if (fd_ < 0) fd_ = ::open(lockPath.c_str(), O_RDONLY | flags);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      release();
      return;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (::flock(fd_, operation | LOCK_NB) == 0) return;
      if (errno != EWOULDBLOCK && errno != EINTR) break;  // a file system without locks: no wait
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    release();
  }
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  static constexpr int kAttempts = 500;  // 5 s
  void release() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    fd_ = -1;
  }
  int fd_ = -1;
};

// The binary of a cache file whose check record matches, or empty.
std::vector<unsigned char> readProgramFile(const std::string& path, const ProgramIdentity& id) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};  // none yet: no lock to take
  const FolderLock pair(path, LOCK_SH);
  const char* refusal = nullptr;
  std::vector<unsigned char> binary = readOwnFile(path, refusal);
  if (refusal) {
    traceRefusedFile(path, refusal);
    return {};
  }
  if (binary.empty()) return binary;  // absent or empty: built and stored without a word
  ++gFileReads;
  const std::vector<unsigned char> check = readOwnFile(checkPathOf(path), refusal);
  const CheckRecord want = recordOf(id, binary);
  if (check.size() != sizeof want || std::memcmp(check.data(), &want, sizeof want) != 0) {
    traceRefusedFile(path, "is damaged or not this device's");
    return {};
  }
  return binary;
}

// `bytes` to a private temporary beside `path`, then renamed over it;
// false, leaving no file, on any failure.
bool writeOwnFile(const std::string& path, const void* bytes, size_t n) {
  static std::atomic<uint32_t> counter{0};
  const size_t slash = path.rfind('/');
  char name[64];
  std::snprintf(name, sizeof name, ".tqx.%d.%u.tmp", static_cast<int>(::getpid()), counter++);
  const std::string temp = path.substr(0, slash + 1) + name;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t put = 0;
  while (put < n) {
    const ssize_t w = ::write(fd, p + put, n - put);
    if (w <= 0) break;
    put += static_cast<size_t>(w);
  }
  const bool whole = put == n && ::fsync(fd) == 0;
  ::close(fd);
  if (whole && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// The binary as the cache file, then its check record; a failure says
// nothing (a binary without its record is rebuilt by the next reader).
void writeProgramFile(const std::string& path, const ProgramIdentity& id, const std::vector<unsigned char>& binary) {
  const CheckRecord record = recordOf(id, binary);
  const FolderLock pair(path, LOCK_EX);
  if (writeOwnFile(path, binary.data(), binary.size()) && writeOwnFile(checkPathOf(path), &record, sizeof record))
    ++gFilesWritten;
}

// The built program's binary for its one device (empty when not answered).
std::vector<unsigned char> programBinary(cl_program program) {
  auto info = Cl::clGetProgramInfo();
  size_t size = 0;
  if (!info || info(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr) != CL_SUCCESS || size == 0)
    return {};
  std::vector<unsigned char> binary(size);
  unsigned char* pointers[1] = {binary.data()};
  if (info(program, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr) != CL_SUCCESS) return {};
  return binary;
}

void releaseProgram(cl_program program) {
  if (auto f = Cl::clReleaseProgram()) f(program);
}

// The build log as the failure carries it: whole up to 800 bytes, else
// its first 800 and "...".  Prints the whole log.
std::string buildLog(OpenCLContext& ctx, cl_program program) {
  auto info = Cl::clGetProgramBuildInfo();
  size_t size = 0;
  if (!info || info(program, ctx.deviceId, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS || size == 0)
    return {};
  std::vector<char> log(size + 1, 0);
  info(program, ctx.deviceId, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  std::printf("  log : %s\n", log.data());
  std::string text(log.data());
  if (text.size() > 800) text = text.substr(0, 800) + "...";
  return text;
}

cl_int buildProgram(OpenCLContext& ctx, cl_program program, const std::string& options) {
  auto build = Cl::clBuildProgram();
  return build ? build(program, 1, &ctx.deviceId, options.c_str(), nullptr, nullptr) : -1;
}

// A program built from the cache file's binary, or null (refused,
// failed to build: the caller builds from source and replaces the file).
cl_program programFromFile(OpenCLContext& ctx, const std::string& path, const ProgramIdentity& id,
                           const std::string& options) {
  const std::vector<unsigned char> binary = readProgramFile(path, id);
  if (binary.empty()) return nullptr;
  auto create = Cl::clCreateProgramWithBinary();
  if (!create) return nullptr;
  const size_t length = binary.size();
  const unsigned char* data = binary.data();
  cl_int status = CL_SUCCESS, err = CL_SUCCESS;
  cl_program program = create(ctx.context, 1, &ctx.deviceId, &length, &data, &status, &err);
  if (program && (status != CL_SUCCESS || err != CL_SUCCESS)) {
    releaseProgram(program);
    program = nullptr;
  }
  if (program && buildProgram(ctx, program, options) != CL_SUCCESS) {
    releaseProgram(program);
    program = nullptr;
  }
  if (!program) {
    traceRefusedFile(path, "is refused by the driver");
    return nullptr;
  }
  ++gBinaryLoads;
  return program;
}

}  // namespace

uint32_t programChecksum(const unsigned char* bytes, size_t n) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

std::string finalBuildOptions(const OpenCLContext& context, const char* defineName, const std::string& options) {
  std::string text = options + " -D " + defineName;
  if (context.subgroupMode == 2) text += " -cl-std=CL2.0";
  return text;
}

uint32_t programKey(const OpenCLContext& context, const char* source, const char* kernelName,
                    const std::string& finalOptions) {
  uint32_t h = extendHash(context.deviceHash, source);
  h = extendHash(h, kernelName);
  return extendHash(h, finalOptions);
}

namespace {
// The folder's characters (Unicode code points, as the host hands them)
// as UTF-8, the file system's encoding, whatever the process locale: the
// program runs in the C locale, where the library's own conversion refuses
// every character outside ASCII.  Code points that are no characters
// (surrogates, beyond U+10FFFF) answer "": no binary cache.
std::string utf8Of(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto c = static_cast<uint32_t>(wc);
    if ((c >= 0xD800 && c < 0xE000) || c >= 0x110000) return {};
    corvane::io::appendUtf8(out, c);
  }
  return out;
}
}  // namespace

std::string programCachePath(uint32_t key) {
  const std::string folder = utf8Of(cacheDir());
  if (folder.empty()) return {};
  char name[32];
  std::snprintf(name, sizeof name, "/tqx_%08x.ocl", key);
  return folder + name;
}

cl_kernel makeKernel(OpenCLContext& ctx, const char* defineName, const char* source, const char* kernelName,
                     std::string options) {
  if (queueVerbose()) {
    std::printf("begin:makeKernel\n");
    std::fflush(stdout);
  }
  const std::string finalOptions = finalBuildOptions(ctx, defineName, options);
  const uint32_t key = programKey(ctx, source, kernelName, finalOptions);
  auto& entry = ctx.kernelCache[key];  // inserted empty when absent
  if (!entry.second) {
    const std::string path = programCachePath(key);
    const ProgramIdentity id = identityOf(ctx, key, source, kernelName, finalOptions);
    cl_program program = path.empty() ? nullptr : programFromFile(ctx, path, id, finalOptions);
    const bool fromSource = !program;
    if (fromSource) {
      auto create = Cl::clCreateProgramWithSource();
      cl_int err = CL_SUCCESS;
      program = create ? create(ctx.context, 1, &source, nullptr, &err) : nullptr;
      if (!program || err != CL_SUCCESS) {
        if (program) releaseProgram(program);
        std::printf("Error in clCreateProgramWithSource : %d\n", create ? err : -1);
        throwToHost("clCreateProgramWithSource - error");
      }
      ++gSourceBuilds;
      err = buildProgram(ctx, program, finalOptions);
      if (err != CL_SUCCESS) {
        std::printf("Error clBuildProgram : (%p) %d\n", static_cast<void*>(ctx.deviceId), err);
        const std::string log = buildLog(ctx, program);
        releaseProgram(program);
        throwToHost("clBuildProgram - error\n" + log);
      }
      if (!path.empty()) {
        const std::vector<unsigned char> binary = programBinary(program);
        if (!binary.empty()) writeProgramFile(path, id, binary);
      }
    }
    auto createKernel = Cl::clCreateKernel();
    cl_int err = CL_SUCCESS;
    cl_kernel kernel = createKernel ? createKernel(program, kernelName, &err) : nullptr;
    if (!kernel || err != CL_SUCCESS) {
      releaseProgram(program);
      std::printf("Error clCreateKernel : %d\n", createKernel ? err : -1);
      throwToHost("clCreateKernel - error");
    }
    entry = {program, kernel};
  }
  if (queueVerbose()) {
    std::printf("end:makeKernel\n");
    std::fflush(stdout);
  }
  return entry.second;
}

ProgramCacheCounters programCacheCounters() {
  return {gSourceBuilds.load(), gBinaryLoads.load(), gBinaryRejects.load(), gFilesWritten.load(), gFileReads.load()};
}

void resetProgramCacheCounters() {
  gSourceBuilds = gBinaryLoads = gBinaryRejects = gFilesWritten = gFileReads = 0;
}

}  // namespace tessel::ocl
