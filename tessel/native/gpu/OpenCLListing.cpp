/*
 * Lists OpenCL platforms and devices with their texts, trying the driver in a forked child first
 * so that a crash or hang there does not take this process down. A platform listing tests gAvoid,
 * then probeFaulted runs the child once under gProbeLock. The child sends records through a pipe,
 * and runProbe judges them by the end mark, the way the child ended and the time limit. After a
 * good probe the ids are queried again here, since the child's handles mean nothing in this
 * process.
 */
#include "tessel/native/gpu/OpenCLListing.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tessel::ocl {

namespace {

std::atomic<bool> gAvoid{false};
std::atomic<bool> gListingVerbose{false};
std::atomic<int32_t> gProbeLimitMs{10000};
// Guards gProbeRan and is held for the whole probe, so another thread's first listing, and
// probeHasRun too, waits until the child is done.
std::mutex gProbeLock;
bool gProbeRan = false;
// The test mode has several fields; copying it whole under this lock keeps a reader from seeing
// half of a new mode.
std::mutex gTestModeLock;
OpenCLTestMode gTestMode;

// The flush matters: the driver call that follows may kill the process, and the probe child leaves
// by _exit, which drops buffered text.
void step(const char* what) {
  if (!gListingVerbose.load(std::memory_order_relaxed)) return;
  std::printf("opencl:%s\n", what);
  std::fflush(stdout);
}

// The platform ids in the driver's order (count, then the ids into a
// zeroed array); empty without the entry point.
std::vector<cl_platform_id> platformIds() {
  std::vector<cl_platform_id> ids;
  auto getIds = Cl::clGetPlatformIDs();
  if (!getIds) return ids;
  step("clGetPlatformIDs");
  cl_uint count = 0;
  if (getIds(0, nullptr, &count) != CL_SUCCESS || count == 0) return ids;
  std::vector<cl_platform_id> buffer(count, nullptr);
  if (getIds(count, buffer.data(), nullptr) != CL_SUCCESS) return ids;
  return buffer;
}

// One platform text: size, size + 1 zeroed bytes, the value.
std::string platformText(cl_platform_id platform, cl_platform_info what) {
  auto info = Cl::clGetPlatformInfo();
  if (!info) return {};
  size_t size = 0;
  if (info(platform, what, 0, nullptr, &size) != CL_SUCCESS) return {};
  // The size from OpenCL counts the closing zero, so "Foo" has size 4 and gets 5 bytes; the extra
  // zero ends the text even if the driver wrote none.
  std::vector<char> value(size + 1, 0);
  if (info(platform, what, size, value.data(), nullptr) != CL_SUCCESS) return {};
  return std::string(value.data());
}

// Matched by index with platformKeys(), whose size bounds the loops over this table: a key added
// there needs its entry at the same place here, or k runs past the end.
constexpr cl_platform_info kPlatformInfo[] = {CL_PLATFORM_NAME, CL_PLATFORM_VENDOR, CL_PLATFORM_VERSION,
                                              CL_PLATFORM_PROFILE, CL_PLATFORM_EXTENSIONS};
constexpr cl_device_info kDeviceInfo[] = {CL_DEVICE_NAME, CL_DEVICE_VERSION, CL_DRIVER_VERSION,
                                          CL_DEVICE_OPENCL_C_VERSION, CL_DEVICE_EXTENSIONS};

// ---- the probe: a child lists and describes, reporting through a pipe

enum ProbeTag : char { TagPlatform = 'P', TagPair = 'D', TagEnd = 'E' };

bool writeAll(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// A record is the tag, two 32-bit lengths in the machine's own byte order, then both texts. The
// pair "name", "Foo" takes 1 + 8 + 4 + 3 = 16 bytes.
void report(int fd, char tag, const std::string& a = {}, const std::string& b = {}) {
  const uint32_t lengths[2] = {static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size())};
  writeAll(fd, &tag, 1);
  writeAll(fd, lengths, sizeof lengths);
  writeAll(fd, a.data(), a.size());
  writeAll(fd, b.data(), b.size());
}

[[noreturn]] void runProbeChild(int fd) {
  // A fault ends the child by its signal, whatever handlers the parent had.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) ::signal(sig, SIG_DFL);
  const std::vector<cl_platform_id> ids = platformIds();
  for (cl_platform_id id : ids) {
    // The platform mark goes out before its texts are read, and each text as soon as it is known.
    // A fault in the third query thus still leaves the parent this platform with two pairs.
    report(fd, TagPlatform);
    for (size_t k = 0; k < platformKeys().size(); ++k)
      report(fd, TagPair, platformKeys()[k], platformText(id, kPlatformInfo[k]));
  }
  // Sent even when there are no platforms, because a report without it counts as a fault.
  report(fd, TagEnd);
  ::close(fd);
  ::_exit(0);  // no exit handlers, no leak report, no stdio flush in the child
}

struct ProbeResult {
  bool faulted = false;
  std::vector<OpenclPlatformRecord> reported;
};

// Parses what the child sent; answers whether the end mark came.
bool parseReport(const std::string& bytes, std::vector<OpenclPlatformRecord>& out) {
  size_t at = 0;
  // Nine bytes are the tag and the two lengths. A record whose texts have not fully arrived ends
  // the loop, so only whole records are kept.
  while (at + 9 <= bytes.size()) {
    const char tag = bytes[at];
    uint32_t lengths[2];
    std::memcpy(lengths, bytes.data() + at + 1, sizeof lengths);
    const size_t need = size_t{lengths[0]} + lengths[1];
    if (at + 9 + need > bytes.size()) break;
    const std::string a = bytes.substr(at + 9, lengths[0]);
    const std::string b = bytes.substr(at + 9 + lengths[0], lengths[1]);
    at += 9 + need;
    if (tag == TagEnd) return true;
    if (tag == TagPlatform) out.emplace_back();
    if (tag == TagPair && !out.empty()) out.back().description.emplace_back(a, b);
  }
  return false;
}

ProbeResult runProbe() {
  ProbeResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;  // no probe possible: list in-process
  // The child inherits the stdio buffers, and the flush in step would print any pending text a
  // second time; so they are emptied before the fork.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (child == 0) {
    ::close(fds[0]);
    runProbeChild(fds[1]);
  }
  ::close(fds[1]);
  // The pipe is read to its end before waitpid, since a child blocked on a full pipe would not
  // exit. The parent's copy of the write end is closed by now; while it stayed open, read would
  // not report the end.
  std::string bytes;
  bool timedOut = false;
  // A fixed point in time, so interrupted polls do not stretch the limit. With a limit of 0 the
  // first pass times out: the child is killed and the probe counts as faulted with no records.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gProbeLimitMs.load());
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      if (ready == 0) continue;  // the loop's deadline test ends it
      break;
    }
    char chunk[4096];
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end
    bytes.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool ended = parseReport(bytes, result.reported);
  // The missing end mark also catches a child that left without a signal, for instance because the
  // driver called exit.
  result.faulted = timedOut || WIFSIGNALED(status) || !ended;
  return result;
}

}  // namespace

const std::vector<std::string>& platformKeys() {
  static const std::vector<std::string> keys{"name", "vendor", "version", "profile", "extensions"};
  return keys;
}

const std::vector<std::string>& deviceKeys() {
  static const std::vector<std::string> keys{"name",       "version", "driverVersion", "deviceOpenCLCVersion",
                                             "extensions", "type"};
  return keys;
}

bool avoidOpenCL() { return gAvoid.load(std::memory_order_acquire); }
void setListingVerbose(bool on) { gListingVerbose.store(on); }

void setOpenCLTestMode(const OpenCLTestMode& mode) {
  std::lock_guard<std::mutex> hold(gTestModeLock);
  gTestMode = mode;
}

OpenCLTestMode openclTestMode() {
  std::lock_guard<std::mutex> hold(gTestModeLock);
  return gTestMode;
}

void setProbeTimeLimitMs(int32_t milliseconds) { gProbeLimitMs.store(milliseconds); }

void resetProbeForTests() {
  std::lock_guard<std::mutex> hold(gProbeLock);
  gProbeRan = false;
  gAvoid.store(false);
}

bool probeHasRun() {
  std::lock_guard<std::mutex> hold(gProbeLock);
  return gProbeRan;
}

// The added blanks let the first and last words match like the others: in "abc de" the name "de"
// is found and "ab" is not.
bool hasExtension(const std::string& extensions, const char* name) {
  const std::string text = " " + extensions + " ";
  return text.find(std::string(" ") + name + " ") != std::string::npos;
}

namespace {
// Runs the probe once per process (until reset); answers its records when
// it faulted (OpenCL is then avoided), else nothing.
bool probeFaulted(std::vector<OpenclPlatformRecord>* reported) {
  std::lock_guard<std::mutex> hold(gProbeLock);
  if (gProbeRan) return false;
  // Marked before the run, so the probe is tried once whatever comes of it. Later calls answer
  // false even after a fault; it is gAvoid that remembers one.
  gProbeRan = true;
  ProbeResult probe = runProbe();
  if (!probe.faulted) return false;
  gAvoid.store(true, std::memory_order_release);
  if (reported) *reported = std::move(probe.reported);
  return true;
}
}  // namespace

std::vector<cl_platform_id> listOpenclPlatforms(bool verbose) {
  if (avoidOpenCL()) return {};
  // Set before the probe because the fork copies it, and the child then prints its steps as well.
  setListingVerbose(verbose);
  if (probeFaulted(nullptr)) return {};
  return platformIds();
}

Description describeOpenclPlatform(cl_platform_id platform) {
  Description d;
  if (!platform) return d;
  step("clGetPlatformInfo");
  for (size_t k = 0; k < platformKeys().size(); ++k)
    d.emplace_back(platformKeys()[k], platformText(platform, kPlatformInfo[k]));
  return d;
}

bool platformHasNvAttributeQuery(cl_platform_id platform) {
  return hasExtension(platformText(platform, CL_PLATFORM_EXTENSIONS), "cl_nv_device_attribute_query");
}

std::vector<cl_device_id> listOpenclDevices(cl_platform_id platform) {
  std::vector<cl_device_id> ids;
  if (!platform) return ids;
  auto getIds = Cl::clGetDeviceIDs();
  if (!getIds) return ids;
  step("clGetDeviceIDs");
  const cl_device_type type = openclTestMode().on ? CL_DEVICE_TYPE_ALL : CL_DEVICE_TYPE_GPU;
  cl_uint count = 0;
  if (getIds(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) return ids;
  std::vector<cl_device_id> all(count, nullptr);
  if (getIds(platform, type, count, all.data(), nullptr) != CL_SUCCESS) return ids;
  const bool nvidia = platformHasNvAttributeQuery(platform);
  auto info = Cl::clGetDeviceInfo();
  for (cl_device_id id : all) {
    if (nvidia && info) {
      cl_int major = -1;  // a device that does not answer stays
      info(id, CL_DEVICE_COMPUTE_CAPABILITY_MAJOR_NV, sizeof major, &major, nullptr);
      if (major == 1 || major == 2) continue;
    }
    ids.push_back(id);
  }
  return ids;
}

Description describeOpenclDevice(cl_device_id device, int32_t& computeUnits) {
  Description d;
  auto info = Cl::clGetDeviceInfo();
  // A failed query still adds its key with an empty text, so the description keeps its six entries
  // in the order of deviceKeys().
  for (size_t k = 0; k < 5; ++k) {
    std::string text;
    size_t size = 0;
    if (info && info(device, kDeviceInfo[k], 0, nullptr, &size) == CL_SUCCESS) {
      std::vector<char> value(size + 1, 0);
      if (info(device, kDeviceInfo[k], size, value.data(), nullptr) == CL_SUCCESS) text = value.data();
    }
    d.emplace_back(deviceKeys()[k], text);
  }
  cl_uint units = 0;
  if (info) info(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
  computeUnits = static_cast<int32_t>(units);
  // The preset 1 equals none of the three types compared below, so a failed query gives "Unknown".
  // So does a type with several bits set, as the tests are for equality.
  cl_device_type type = 1;
  if (info) info(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
  const char* word = type == CL_DEVICE_TYPE_CPU           ? "CPU"
                     : type == CL_DEVICE_TYPE_GPU         ? "GPU"
                     : type == CL_DEVICE_TYPE_ACCELERATOR ? "Accelerator"
                                                          : "Unknown";
  d.emplace_back(deviceKeys()[5], word);
  return d;
}

std::vector<OpenclPlatformRecord> listOpenclPlatformRecords() {
  std::vector<OpenclPlatformRecord> records;
  if (avoidOpenCL()) return records;
  setListingVerbose(false);
  if (probeFaulted(&records)) return records;  // what the child read before the fault
  for (cl_platform_id id : platformIds()) {
    records.emplace_back();
    records.back().id = id;
  }
  return records;
}

std::vector<OpenclPlatformRecord> gatherOpenclPlatforms() {
  std::vector<OpenclPlatformRecord> records = listOpenclPlatformRecords();
  for (OpenclPlatformRecord& p : records) {
    // A null id comes from a faulted probe: its description stays as the child reported it, and
    // the driver is not asked.
    if (!p.id) continue;
    p.description = describeOpenclPlatform(p.id);
    for (cl_device_id device : listOpenclDevices(p.id)) {
      OpenclDeviceRecord r;
      r.id = device;
      r.description = describeOpenclDevice(device, r.computeUnits);
      p.devices.push_back(std::move(r));
    }
  }
  return records;
}

}  // namespace tessel::ocl
