// The OpenCL back end through the program's API on PoCL (test mode: its
// processor device is listed): the platform records, the "-opencl" list and
// choice, and a model of pooling, concatenation and sums run on the chosen
// context, which equals the processor run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "../host/ModelTestSupport.h"
#include "tessel/host/Backends.h"
#include "tessel/host/TqxModel.h"

namespace {

using namespace modeltest;
using tensortest::errorOf;

inline tessel::Primitive<"biiiiv"> oclSetTestMode{"oclSetTestMode"};

class OpenCLHost : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    static bool bound = [] {
      oclSetTestMode.bindWith(tensortest::libraryLoader(), "tessel");
      return true;
    }();
    (void)bound;
    oclSetTestMode(true, -1, -1, -1, -1);
  }
  void TearDown() override {
    oclSetTestMode(false, -1, -1, -1, -1);
    ModelTest::TearDown();
  }
};

Dyn hostAt(const Dyn& list, int i) { return hostrt::as<hostrt::ArrayValue>(list)->at(i); }
int hostLength(const Dyn& list) { return hostrt::as<hostrt::ArrayValue>(list)->length(); }

TEST_F(OpenCLHost, PlatformRecordsListPoclsDevice) {
  const Dyn platforms = tessel::ClCtx::get_platforms();
  ASSERT_EQ(hostLength(platforms), 1) << "no OpenCL platform: install PoCL with scripts/packages.sh";
  const Dyn platform = hostAt(platforms, 0);
  EXPECT_EQ(hostrt::toText(hostrt::getField(platform, "name")), "Portable Computing Language");
  EXPECT_EQ(hostrt::getField(platform, "extensions").type(), htArray);  // split into words
  const Dyn devices = hostrt::getField(platform, "devices");
  ASSERT_EQ(hostLength(devices), 1);
  EXPECT_EQ(hostrt::toText(hostrt::getField(hostAt(devices, 0), "type")), "CPU");
}

TEST_F(OpenCLHost, BareOptionPrintsTheDevicesAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Dyn device = hostAt(hostrt::getField(hostAt(tessel::ClCtx::get_platforms(), 0), "devices"), 0);
  const std::string line = "    0.0] " + hostrt::toText(hostrt::getField(device, "name")) + "(CPUx" +
                           hostrt::toText(hostrt::getField(device, "computeUnits")) + ")\n";
  EXPECT_EQ(line.rfind("    0.0] pthread-", 0), 0u) << line;
  // Beside the executable, named after this process (another run at the same
  // time writes its own).  The death test's child is a new run of the
  // executable: it takes the name from the environment it inherits.
  constexpr const char* listVariable = "CORVANE_OPENCL_HOST_LIST";
  if (!std::getenv(listVariable)) {
    const std::string name = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                             "/opencl-host-list-" + std::to_string(::getpid()) + ".txt";
    ::setenv(listVariable, name.c_str(), 1);
  }
  const std::string printed = std::getenv(listVariable);
  EXPECT_EXIT(
      {
        if (!std::freopen(printed.c_str(), "w", stdout)) std::_Exit(3);
        std::vector<std::string> args{"-opencl"};
        tessel::Accelerator::fromArgs(args, true);  // the list, then the end of the process
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(printed);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(printed.c_str());
  ::unsetenv(listVariable);
  EXPECT_NE(text.find("use -opencl=#.#, choose # from:\n 0] Portable Computing Language\n" + line), std::string::npos)
      << text;
}

TEST_F(OpenCLHost, ChosenContextRunsTheModelAsTheProcessorDoes) {
  std::vector<std::string> args{"-opencl=0.0"};
  const std::shared_ptr<tessel::Accelerator> chosen = tessel::Accelerator::fromArgs(args, false);
  ASSERT_TRUE(chosen);
  const Dyn bytes = hostrt::makeBytes(readFile(std::string(OPENCL_TEST_DATA) + "/pool_concat_add.tsx"));
  tessel::TqxModel onDevice(chosen, bytes), onProcessor(nullptr, bytes);
  std::vector<float> values(16 * 12 * 8);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 7919) % 1000) * 0.01f - 5.0f;
  const Tensor x = tensortest::f32(values, {16, 12, 8});
  const Tensor a = onDevice.run(x, false), b = onProcessor.run(x, false);
  EXPECT_EQ(a.shape(), (std::vector<int32_t>{8, 6, 16}));
  EXPECT_EQ(tensortest::values(a), tensortest::values(b));
  x.release();
}

}  // namespace
