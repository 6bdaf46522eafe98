// The binary cache shared by processes: several processes building the
// same programs into one folder at the same time each get working kernels,
// and what they leave is loaded by the next context without a build; a
// reader never takes a binary and a record from two different writes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OpenCLTestSupport.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/ModelWrapper.h"

extern char** environ;

namespace {

using namespace ocltest;
using tessel::ocl::OpenCLContext;

constexpr const char* kSharedFolderVariable = "CORVANE_OCL_SHARED_CACHE";
constexpr const char* kWriterDriverFolderVariable = "CORVANE_OCL_WRITER_DRIVER_CACHE";
constexpr int kSharedPrograms = 8;
const char* const kSharedSource = "kernel void Store(global int* p) { p[0] = VALUE; }";

std::string sharedOptions(int program) { return " -D VALUE=" + std::to_string(1000 + program); }

// Builds (or loads) every shared program on `context` and runs each once:
// "" when each stored its own value, else what went wrong.
std::string runSharedPrograms(OpenCLContext& context) {
  auto set = tessel::ocl::Cl::clSetKernelArg();
  auto launch = tessel::ocl::Cl::clEnqueueNDRangeKernel();
  for (int program = 0; program < kSharedPrograms; ++program) {
    const cl_kernel kernel =
        tessel::ocl::makeKernel(context, "SHARED", kSharedSource, "Store", sharedOptions(program));
    Ref<Tensor> out(new Tensor(TensorType::s32, {1}));
    const cl_mem mem = tessel::ocl::toMem(out->data()->getAccelerator(out.get(), &context, false, true, 0));
    const size_t one = 1;
    if (set(kernel, 0, sizeof mem, &mem) != CL_SUCCESS ||
        launch(context.queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr) != CL_SUCCESS)
      return "program " + std::to_string(program) + " did not launch";
    const int32_t got = out->cpuRead<int32_t>()[0];
    if (got != 1000 + program)
      return "program " + std::to_string(program) + " stored " + std::to_string(got);
  }
  return "";
}

bool waitForFile(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One of the writing processes (started by the test below): ready once its
// context exists, then builds when the test says go.
TEST(OpenCLSharedCacheWriter, DISABLED_BuildsWhenTold) {
  const char* folder = std::getenv(kSharedFolderVariable);
  const char* driverFolder = std::getenv(kWriterDriverFolderVariable);
  ASSERT_TRUE(folder && driverFolder);
  // The driver's own cache of this writer alone, empty: every program is
  // compiled here, and no writer reads what another's driver keeps.
  ::setenv("POCL_CACHE_DIR", driverFolder, 1);
  ASSERT_TRUE(pocl());
  tessel::setCacheDir(std::filesystem::path(folder).wstring());
  Ref<OpenCLContext> context = OpenCLContext::create(pocl()->platformId, pocl()->deviceId);
  ASSERT_TRUE(context);
  std::ofstream(std::string(folder) + "/../ready-" + std::to_string(::getpid())) << "ready";
  ASSERT_TRUE(waitForFile(std::string(folder) + "/../go"));
  EXPECT_EQ(runSharedPrograms(*context), "");
  tessel::setCacheDir(L"");
}

// This executable again as one writer, its report into `log`.
pid_t startSharedCacheWriter(const std::string& folder, const std::string& driverFolder, const std::string& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);
  env.push_back(std::string(kSharedFolderVariable) + "=" + folder);
  env.push_back(std::string(kWriterDriverFolderVariable) + "=" + driverFolder);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=OpenCLSharedCacheWriter.DISABLED_BuildsWhenTold";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &files, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&files);
  return spawned == 0 ? pid : -1;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OpenCLSharedCache, ProcessesBuildingAtOnceLeaveLoadableFiles) {
  ASSERT_TRUE(pocl());
  const std::string root = testFolder() + "/shared-cache-" + std::to_string(::getpid());
  const std::string folder = root + "/programs";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(folder);
  constexpr int kWriters = 4;
  pid_t writers[kWriters];
  for (int k = 0; k < kWriters; ++k) {
    const std::string name = root + "/writer" + std::to_string(k);
    std::filesystem::create_directories(name + "-driver");
    writers[k] = startSharedCacheWriter(folder, name + "-driver", name + ".log");
    ASSERT_GT(writers[k], 0);
  }
  for (pid_t pid : writers) EXPECT_TRUE(waitForFile(root + "/ready-" + std::to_string(pid))) << pid;
  std::ofstream(root + "/go") << "go";
  for (int k = 0; k < kWriters; ++k) {
    int status = 0;
    ASSERT_EQ(::waitpid(writers[k], &status, 0), writers[k]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "writer " << k << ":\n" << fileBytes(root + "/writer" + std::to_string(k) + ".log");
  }

  // Each program has its binary and its record beside the folder's lock,
  // and nothing half written is left.
  int binaries = 0, records = 0, locks = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name == "tqx.lock")
      ++locks;
    else if (name.size() > 6 && name.compare(name.size() - 6, 6, ".check") == 0)
      ++records;
    else if (name.rfind("tqx_", 0) == 0)
      ++binaries;
    else
      ADD_FAILURE() << "left in the folder: " << name;
  }
  EXPECT_EQ(binaries, kSharedPrograms);
  EXPECT_EQ(records, kSharedPrograms);
  EXPECT_EQ(locks, 1);

  // A new context takes every program from the files.
  tessel::setCacheDir(std::filesystem::path(folder).wstring());
  tessel::ocl::resetProgramCacheCounters();
  Ref<OpenCLContext> reader = OpenCLContext::create(pocl()->platformId, pocl()->deviceId);
  ASSERT_TRUE(reader);
  EXPECT_EQ(runSharedPrograms(*reader), "");
  const auto counters = tessel::ocl::programCacheCounters();
  EXPECT_EQ(counters.binaryLoads, kSharedPrograms);
  EXPECT_EQ(counters.sourceBuilds, 0);
  EXPECT_EQ(counters.binaryRejects, 0);
  tessel::setCacheDir(L"");
  std::filesystem::remove_all(root);
}

// A binary and its record are two files: a process rewriting the pair
// holds the folder's lock, and a reader waits for it instead of taking the
// new binary with the old record (refused, and built again).  Here the
// test is the writer, half way through: a binary that is not the
// record's, put right before the lock is let go.
TEST(OpenCLSharedCache, AReaderWaitsForAPairBeingWritten) {
  ASSERT_TRUE(pocl());
  const std::string folder = testFolder() + "/pair-lock-" + std::to_string(::getpid());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  tessel::setCacheDir(std::filesystem::path(folder).wstring());
  Ref<OpenCLContext> first = OpenCLContext::create(pocl()->platformId, pocl()->deviceId);
  ASSERT_TRUE(first);
  ASSERT_EQ(runSharedPrograms(*first), "");
  const std::string file = tessel::ocl::programCachePath(tessel::ocl::programKey(
      *first, kSharedSource, "Store", tessel::ocl::finalBuildOptions(*first, "SHARED", sharedOptions(0))));
  const std::string binary = fileBytes(file);
  ASSERT_FALSE(binary.empty()) << file;

  Ref<OpenCLContext> reader = OpenCLContext::create(pocl()->platformId, pocl()->deviceId);
  ASSERT_TRUE(reader);
  tessel::ocl::resetProgramCacheCounters();
  const int lock = ::open((folder + "/tqx.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "a binary being replaced";
  std::string failure;
  std::thread read([&] { failure = runSharedPrograms(*reader); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reader meets the half-written pair
  std::ofstream(file, std::ios::binary | std::ios::trunc) << binary;
  ::close(lock);
  read.join();
  EXPECT_EQ(failure, "");
  const auto counters = tessel::ocl::programCacheCounters();
  EXPECT_EQ(counters.binaryRejects, 0);
  EXPECT_EQ(counters.sourceBuilds, 0);
  EXPECT_EQ(counters.binaryLoads, kSharedPrograms);
  tessel::setCacheDir(L"");
  std::filesystem::remove_all(folder);
}

}  // namespace
