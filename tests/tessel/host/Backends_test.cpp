// Back ends: the base, Core ML, the number reader and the command-line
// choice over synthetic device lists and the real library's.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ModelTestSupport.h"
#include "tessel/host/Backends.h"
#include "tessel/host/Model.h"
#include "tessel/host/ModelText.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tessel::Accelerator;

namespace {

// Tests how a back end is picked from command-line arguments and what a model does with it.
// Accelerator::fromArgs is given the arguments, a verbose flag and a source of device lists and
// makers; it takes the options it handles out of the vector and returns the back end or null. A
// synthetic source, built from the host-value helpers here, makes the results the same on every
// machine. Calls without a source ask the real library instead.
Dyn record(std::initializer_list<std::pair<const char*, Dyn>> fields) {
  Dyn r = hostrt::makeObject();
  for (const auto& [name, value] : fields) hostrt::setField(r, name, value);
  return r;
}

// The order is kept, and it matters: OpenCL ids on the command line are positions in these lists.
Dyn list(std::initializer_list<Dyn> items) {
  Dyn l = hostrt::makeArray();
  for (const Dyn& d : items) hostrt::as<hostrt::ArrayValue>(l)->push(d);
  return l;
}

Dyn str(const char* s) { return hostrt::makeString(s); }

// A back end that only remembers what it was made from.
struct Made : Accelerator {
  // In the initialiser the inner name is the parameter and the outer one the member.
  explicit Made(std::string what) : what(std::move(what)) {}
  std::string toString() const override { return what; }
  std::string what;
};

std::string nameOf(const Dyn& r) { return hostrt::toText(hostrt::getField(r, "name")); }

// Two OpenCL platforms (the second with two devices, the third with none),
// two CUDA devices, one clDNN engine.
Accelerator::Source synthetic() {
  // The lists and makers are functions, so each call builds new host values and no test sees
  // changes made by another.
  Accelerator::Source s;
  s.oclPlatforms = [] {
    auto dev = [](const char* n) {
      return record({{"name", str(n)}, {"type", str("GPU")}, {"computeUnits", hostrt::makeInt(4)}});
    };
    return list({record({{"name", str("P0")}, {"devices", list({dev("d00")})}}),
                 record({{"name", str("P1")}, {"devices", list({dev("d10"), dev("d11")})}})});
  };
  s.cudaDevices = [] {
    return list({record({{"id", hostrt::makeInt(0)}, {"name", str("c0")}}),
                 record({{"id", hostrt::makeInt(1)}, {"name", str("c1")}})});
  };
  s.cldnnDevices = [] { return list({record({{"id", hostrt::makeInt(0)}, {"name", str("k0")}})}); };
  // The text names both parts, so "cl P1 d11" proves that the platform and the device were each
  // picked correctly.
  s.makeCl = [](const Dyn& p, const Dyn& d) { return std::make_shared<Made>("cl " + nameOf(p) + " " + nameOf(d)); };
  s.makeCuda = [](const Dyn& d) { return std::make_shared<Made>("cuda " + nameOf(d)); };
  s.makeCldnn = [](const Dyn& d) { return std::make_shared<Made>("cldnn " + nameOf(d)); };
  return s;
}

struct Case {
  std::vector<std::string> args;
  bool verbose;
  std::string chosen;  // "" for none
  // The arguments expected to remain; looked at only in cases without an error.
  std::vector<std::string> left;
  std::string error;   // "" for none
  std::string printed;
};

}  // namespace

using BackEnds = ModelTest;

TEST_F(BackEnds, TheBaseAndCoreMlRunOnTheProcessor) {
  Accelerator base;
  EXPECT_TRUE(base.handle().isNull());
  EXPECT_EQ(base.toString(), "Accelerator");
  tessel::Model m;
  // False means that the back end did not run the model, which leaves the model to run its own
  // layers.
  EXPECT_FALSE(base.runModel(m));

  std::vector<std::string> args{"-coreml", "catalog"};
  auto chosen = Accelerator::fromArgs(args, true);
  ASSERT_TRUE(chosen);
  EXPECT_NE(dynamic_cast<tessel::Coreml*>(chosen.get()), nullptr);
  EXPECT_TRUE(chosen->handle().isNull());
  EXPECT_EQ(chosen->toString(), "");
  // The option is taken out and the rest stays for the program.
  EXPECT_EQ(args, std::vector<std::string>{"catalog"});

  // A model given it runs its own layers on the processor.
  tessel::TqxModel net(chosen, modelBytes("add_self.tsx"));
  const Tensor x = tensortest::f32({1, 2, 3, 4}, {2, 2, 1});
  // Each element is added to itself, so 1, 2, 3, 4 become 2, 4, 6, 8.
  EXPECT_EQ(tensortest::values(net.run(x)), (std::vector<double>{2, 4, 6, 8}));
  // Nothing follows "acc=" because the text of this back end is empty.
  EXPECT_TRUE(net.toString().ends_with(":acc=)") || net.toString() == "Model(acc=)") << net.toString();
  x.release();
}

TEST_F(BackEnds, ReadingANumber) {
  using tessel::modeltext::readNumber;
  // Leading space and a sign are accepted, and reading stops at the first character that does not
  // fit: " 12abc" is 12. A leading zero does not mean octal, so "010" is 10, while "0x1F" is read
  // as hexadecimal 31. Without a digit there is no number, and a value too large stops at
  // INT32_MAX.
  const std::vector<std::pair<std::string, std::optional<int32_t>>> cases{
      {" 12abc", 12}, {"0x1F", 31}, {"-3", -3}, {"010", 10}, {"0x", 0}, {"abc", std::nullopt}, {"", std::nullopt},
      {"+7", 7},      {"-", std::nullopt}, {"99999999999", INT32_MAX}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(readNumber(text), expected) << "'" << text << "'";
}

TEST_F(BackEnds, ChoosingFromTheCommandLine) {
  const std::string clList = "[{name: d10, type: GPU, computeUnits: 4},{name: d11, type: GPU, computeUnits: 4}]";
  // Options match by their beginning, so "-cudaX=1" counts as cuda. In "-opencl=1.1.7" the first
  // two numbers are platform 1 and device 1 and the third is ignored, giving d11; "-opencl=0.1.7"
  // fails because P0 has only device 0. A second "=" turns the option into a request for the list,
  // which without verbose is dropped, so "-cuda=1" after it is chosen. Once a back end is found,
  // later options stay in the arguments.
  const std::vector<Case> cases{
      {{"a", "b"}, true, "", {"a", "b"}, "", ""},
      {{"-cuda=0", "cat.db"}, true, "cuda c0", {"cat.db"}, "", ""},
      {{"-cuda", "x"}, false, "", {"x"}, "", ""},
      {{"-cudaX=1"}, false, "cuda c1", {}, "", ""},
      {{"-cldnn=0"}, false, "cldnn k0", {}, "", ""},
      {{"-opencl=1"}, true, "", {}, "Invalid device id null (" + clList + ").  Use -opencl to get list.",
       "Using opencl platform P1\n"},
      {{"-opencl=0.1.7"}, false, "", {}, "Invalid device id 1 ([{name: d00, type: GPU, computeUnits: 4}]).  Use -opencl to get list.", ""},
      {{"-opencl=1.1.7"}, false, "cl P1 d11", {}, "", ""},
      {{"-opencl=1=0", "-cuda=1"}, false, "cuda c1", {}, "", ""},
      {{"-opencl= 1.0x"}, false, "cl P1 d10", {}, "", ""},
      {{"-opencl=2.0"}, false, "", {}, "Invalid platform id 2.  Use -opencl to get list.", ""},
      {{"-opencl=x"}, false, "", {}, "Invalid platform id null.  Use -opencl to get list.", ""},
      {{"-cuda="}, false, "", {}, "Invalid device id null.  Use -cuda to get list.", ""},
      {{"-cuda=abc"}, false, "", {}, "Invalid device id null.  Use -cuda to get list.", ""},
      {{"-cuda=-1"}, false, "", {}, "Invalid device id -1.  Use -cuda to get list.", ""},
      {{"-cuda=0", "-opencl=0.0", "cat"}, false, "cuda c0", {"-opencl=0.0", "cat"}, "", ""},
      {{"-coreml", "-cuda=0"}, false, "", {"-cuda=0"}, "", ""},
  };
  const auto source = synthetic();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string() : c.args[0]);
    // A copy, because fromArgs removes the options it uses.
    std::vector<std::string> args = c.args;
    testing::internal::CaptureStdout();
    std::shared_ptr<Accelerator> chosen;
    const std::string error = errorOf([&] { chosen = Accelerator::fromArgs(args, c.verbose, source); });
    // Checked in failing cases too: "-opencl=1" names its platform before the missing device id
    // stops it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(args, c.left);
      // The empty text of Coreml would look the same as no choice, so it is recognised by its
      // type.
      if (c.args[0] == "-coreml")
        EXPECT_NE(dynamic_cast<tessel::Coreml*>(chosen.get()), nullptr);
      else
        EXPECT_EQ(chosen ? chosen->toString() : "", c.chosen);
    }
  }
}

// A device-list request prints the list and ends the process with code 0;
// the child writes its standard output to standard error for the check.
TEST_F(BackEnds, DeviceListsEndTheProgram) {
  // The child starts afresh, without the library's worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto source = synthetic();
  const auto listOf = [&](std::vector<std::string> args) {
    // Death tests match standard error only, so standard output is pointed there before the list
    // is printed.
    dup2(2, 1);
    Accelerator::fromArgs(args, true, source);
    // Reached only if fromArgs returned; code 1 then fails the check for code 0.
    std::exit(1);
  };
  EXPECT_EXIT(listOf({"-cuda"}), testing::ExitedWithCode(0), "use -cuda=#, choose # from:\n 0\\] c0\n 1\\] c1\n");
  EXPECT_EXIT(listOf({"-cldnnX"}), testing::ExitedWithCode(0), "use -cldnn=#, choose # from:\n 0\\] k0\n");
  // The text is a regular expression, hence the escaped dots and brackets. "GPUx4" is the type
  // followed by the number of compute units.
  const std::string cl =
      "use -opencl=#\\.#, choose # from:\n 0\\] P0\n    0\\.0\\] d00\\(GPUx4\\)\n 1\\] P1\n"
      "    1\\.0\\] d10\\(GPUx4\\)\n    1\\.1\\] d11\\(GPUx4\\)\n";
  EXPECT_EXIT(listOf({"-openclXYZ"}), testing::ExitedWithCode(0), cl);
  EXPECT_EXIT(listOf({"-opencl=0=1"}), testing::ExitedWithCode(0), cl);

  std::vector<std::string> quiet{"-opencl", "-cuda"};
  testing::internal::CaptureStdout();
  // Without verbose the same requests print nothing and do not end the program; both are removed
  // and no back end is chosen.
  EXPECT_FALSE(Accelerator::fromArgs(quiet, false, source));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(quiet.empty());
}

TEST_F(BackEnds, SplittingExtensionsAndPlatformsWithoutDevices) {
  const Dyn platforms = list({record({{"name", str("P")}, {"extensions", str("a b ")}, {"devices", list({})}})});
  // The platform records are changed in place, which is why the words are read back from the same
  // list.
  tessel::ClCtx::splitExtensions(platforms);
  const Dyn words = hostrt::getField(hostrt::as<hostrt::ArrayValue>(platforms)->at(0), "extensions");
  // The space at the end of "a b " leaves an empty third word, and that word is kept.
  EXPECT_EQ(hostrt::toText(words), "[a,b,]");
  // With no devices there is none to fall back on, so the constructor fails and names the
  // platform.
  EXPECT_EQ(errorOf([&] { tessel::ClCtx ctx(hostrt::as<hostrt::ArrayValue>(platforms)->at(0)); }),
            "Could not find device for platform {name: P, extensions: [a,b,], devices: []}");
}

TEST_F(BackEnds, TheRealLibraryHasNoGpuDevicesHere) {
  // This test holds only on a machine where the library finds no CUDA or clDNN device.
  EXPECT_EQ(hostrt::as<hostrt::ArrayValue>(tessel::CudaCtx::get_devices())->length(), 0);
  EXPECT_EQ(hostrt::as<hostrt::ArrayValue>(tessel::CldnnCtx::get_devices())->length(), 0);
  std::vector<std::string> args{"-cuda=0"};
  // With an empty list even id 0 is out of range, so the choice fails before a context is made.
  EXPECT_EQ(errorOf([&] { Accelerator::fromArgs(args, false); }), "Invalid device id 0.  Use -cuda to get list.");
  std::vector<std::string> cl{"-opencl=0.0"};
  const int platforms = hostrt::as<hostrt::ArrayValue>(tessel::ClCtx::get_platforms())->length();
  // A machine may have an OpenCL platform without a GPU, so this message is expected only when
  // there is no platform at all.
  if (platforms == 0) {
    EXPECT_EQ(errorOf([&] { Accelerator::fromArgs(cl, false); }), "Invalid platform id 0.  Use -opencl to get list.");
  }
  std::vector<std::string> cldnn{"-cldnn=0"};
  EXPECT_EQ(errorOf([&] { Accelerator::fromArgs(cldnn, false); }), "Invalid device id 0.  Use -cldnn to get list.");
  // A context asked for all the same fails with the library's own text.
  const Dyn device = record({{"id", hostrt::makeInt(0)}});
  // Building the context directly skips the check of the id against the list, so the failure comes
  // from creating it.
  EXPECT_EQ(errorOf([&] { tessel::CudaCtx ctx(device); }), "Could not create Cuda accelerator");
  EXPECT_EQ(errorOf([&] { tessel::CldnnCtx ctx(device); }), "Could not create Cldnn accelerator");
}
