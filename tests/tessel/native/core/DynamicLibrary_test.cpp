/*
 * Exercises lazy loading of shared libraries. A DynamicLibrary opens its file on the first getProc
 * rather than at construction, remembers the outcome, and answers null for a missing library or
 * entry. Four tests build their own objects, one of them with a counting opener. The last walks
 * the process-wide runtimeLibrary handles and expects them still unopened, so a test that asked
 * one for an entry earlier in the same process would break it.
 */
#include "tessel/native/core/DynamicLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "platform/native/DynamicLoad.h"
#include "support/TestHost.h"

namespace tessel {
namespace {

// Atomic because the opener runs on whichever asking thread gets there first.
std::atomic<int> gOpens{0};
void* countingOpen(const char* name) {
  gOpens.fetch_add(1);
  return platform::openLibrary(name);
}

TEST(DynamicLibrary, LoadsNothingUntilAskedAndTriesOnce) {
  gOpens = 0;
  DynamicLibrary lib("libcorvane-no-such-runtime.so.1", &countingOpen);
  EXPECT_FALSE(lib.loadAttempted());
  EXPECT_EQ(gOpens.load(), 0);
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i)
    askers.emplace_back([&] {
      // Forty lookups from four threads race for the first load, yet the opener runs once: the
      // failure is remembered and not retried.
      for (int k = 0; k < 10; ++k) EXPECT_EQ(lib.getProc("cudaMalloc"), nullptr);
    });
  for (auto& t : askers) t.join();
  EXPECT_EQ(gOpens.load(), 1);
  EXPECT_TRUE(lib.loadAttempted());
  EXPECT_FALSE(lib.isLoaded());
}

TEST(DynamicLibrary, FindsAnEntryOfALoadedLibrary) {
  DynamicLibrary lib(testhost::testLibDir() + "libcorvane_probe.so");
  void* entry = lib.getProc("corvaneProbeAnswer");
  ASSERT_NE(entry, nullptr) << lib.fileName();
  EXPECT_EQ(reinterpret_cast<int (*)()>(entry)(), 42);
  EXPECT_EQ(lib.getProc("noSuchEntry"), nullptr);
  EXPECT_TRUE(lib.isLoaded());
}

// A worker that used a thread-local of a loaded library is still running
// when the process ends (workers are never joined): the process still ends
// with its own status.  In the checked build the leak check at the end used
// to die on the worker's block of the library's thread-locals.
TEST(DynamicLibrary, AWorkerUsingALoadedLibrarysThreadLocalLetsTheProcessEndCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        DynamicLibrary lib(testhost::testLibDir() + "libcorvane_probe.so");
        auto* slot = reinterpret_cast<int* (*)()>(lib.getProc("corvaneProbeThreadSlot"));
        if (!slot) std::_Exit(3);
        std::promise<void> used;
        std::thread([slot, &used] {
          *slot() = 1;
          // Signalled only after the write, so the process exits with the worker's thread-local
          // block already in existence.
          used.set_value();
          for (;;) ::pause();
        }).detach();
        used.get_future().wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DynamicLibrary, RelativePathsNeverLoad) {
  for (const char* name : {"./libcorvane_probe.so", "tests/lib/libcorvane_probe.so", ""}) {
    DynamicLibrary lib(name);
    // A refused name still counts as an attempt, as the next check shows.
    EXPECT_EQ(lib.getProc("corvaneProbeAnswer"), nullptr) << name;
    EXPECT_TRUE(lib.loadAttempted());
  }
}

TEST(DynamicLibrary, RuntimeHandlesAreDeferred) {
  const Runtime all[] = {Runtime::OpenCL, Runtime::Cldnn, Runtime::CudaRuntime, Runtime::Cublas, Runtime::Cudnn};
  const char* names[] = {"libOpenCL.so.1", "libclDNN64.so", "libcudart.so.11.0", "libcublas.so.11", "libcudnn.so.8"};
  for (int i = 0; i < 5; ++i) {
    DynamicLibrary& lib = runtimeLibrary(all[i]);
    EXPECT_EQ(lib.fileName(), names[i]);
    // The same object must come back at every call, since the load state lives in it.
    EXPECT_EQ(&lib, &runtimeLibrary(all[i]));
    EXPECT_FALSE(lib.loadAttempted());
  }
}

}  // namespace
}  // namespace tessel
