// The context, memory, program cache and run bracket on Debian's PoCL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "FakeOpenCL.h"
#include "OpenCLTestSupport.h"
#include "tessel/native/gpu/OpenCLListing.h"
#include "tessel/native/gpu/OpenCLMaxPool.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/ModelWrapper.h"
#include "tessel/native/graph/RunUtilities.h"

namespace {

using namespace ocltest;
using tessel::ocl::OpenCLContext;

TEST(PoclListing, OnePlatformWhoseCpuDeviceOnlyTheTestModeLists) {
  ASSERT_TRUE(pocl());
  const tessel::ocl::OpenCLTestMode saved = tessel::ocl::openclTestMode();
  tessel::ocl::setOpenCLTestMode({});
  const auto plain = tessel::ocl::gatherOpenclPlatforms();
  tessel::ocl::setOpenCLTestMode(saved);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].description.at(0).second, "Portable Computing Language");
  EXPECT_EQ(plain[0].description.size(), 5u);
  EXPECT_TRUE(plain[0].devices.empty());

  const auto listed = tessel::ocl::gatherOpenclPlatforms();
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0].devices.size(), 1u);
  const auto& device = listed[0].devices[0];
  ASSERT_EQ(device.description.size(), 6u);
  EXPECT_EQ(device.description[5], std::make_pair(std::string("type"), std::string("CPU")));
  EXPECT_EQ(device.description[0].second.rfind("pthread-", 0), 0u) << device.description[0].second;
  EXPECT_GT(device.computeUnits, 0);
  EXPECT_EQ(pocl()->defaultWaitMode, 5);  // no throttle hints
  EXPECT_FALSE(pocl()->useHalf);
}

// ---- memory

class PoclMemory : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { pocl()->setWaitMode(-1); }
};

// Bytes up to the device and back through another buffer (the device
// copies), so the read must come from the device.
TEST_P(PoclMemory, RoundTripsThroughTensorData) {
  OpenCLContext* c = pocl();
  ASSERT_TRUE(c);
  c->setWaitMode(GetParam());
  auto copy = tessel::ocl::Cl::clEnqueueCopyBuffer();
  ASSERT_TRUE(copy);
  for (int64_t bytes : {int64_t{1}, int64_t{3}, int64_t{12345}, int64_t{16} << 20}) {
    Ref<Tensor> source = seededTensor(TensorType::u8, {bytes}, static_cast<uint32_t>(bytes));
    Ref<Tensor> target(new Tensor(TensorType::u8, {bytes}));
    const cl_mem from = tessel::ocl::toMem(source->data()->getAccelerator(source.get(), c, true, false, 0));
    const cl_mem to = tessel::ocl::toMem(target->data()->getAccelerator(target.get(), c, false, true, 0));
    ASSERT_EQ(copy(c->queue, from, to, 0, 0, static_cast<size_t>(bytes), 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(std::memcmp(target->cpuRead(), source->cpuRead(), static_cast<size_t>(bytes)), 0) << bytes;
  }
  EXPECT_EQ(failureOf([&] { c->alloc(nullptr, 0); }), "oclAlloc - could not create buffer");
  // Counts stay 64-bit: one beyond what the device allows is refused, not cut.
  EXPECT_EQ(failureOf([&] { c->alloc(nullptr, size_t{1} << 50); }), "oclAlloc - could not create buffer");
}

INSTANTIATE_TEST_SUITE_P(WaitModes, PoclMemory, ::testing::Values(0, 1, 5));

// ---- program cache

const char* const kPoclCacheSource = "kernel void K(global int* p) { p[0] = VALUE; }";

class PoclProgramCache : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testFolder() + "/programs-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    tessel::setCacheDir(std::filesystem::path(folder_).wstring());
    tessel::ocl::resetProgramCacheCounters();
  }
  void TearDown() override {
    tessel::setCacheDir(L"");
    std::filesystem::remove_all(folder_);
  }
  // A context of its own, so requests start with an empty kernel cache.
  static Ref<OpenCLContext> freshContext() {
    return OpenCLContext::create(pocl()->platformId, pocl()->deviceId);
  }
  static std::string pathFor(OpenCLContext& c, const char* define, const std::string& options) {
    const std::string final = tessel::ocl::finalBuildOptions(c, define, options);
    return tessel::ocl::programCachePath(tessel::ocl::programKey(c, kPoclCacheSource, "K", final));
  }
  std::string folder_;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeText(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0) << path;
}

// The device binary the driver answers for the program behind `kernel`.
std::string binaryOf(OpenCLContext& c, cl_kernel kernel) {
  for (const auto& [key, entry] : c.kernelCache) {
    if (entry.second != kernel) continue;
    auto info = tessel::ocl::Cl::clGetProgramInfo();
    size_t size = 0;
    EXPECT_EQ(info(entry.first, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr), CL_SUCCESS);
    std::string binary(size, '\0');
    unsigned char* pointers[1] = {reinterpret_cast<unsigned char*>(binary.data())};
    EXPECT_EQ(info(entry.first, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr), CL_SUCCESS);
    return binary;
  }
  return {};
}

TEST_F(PoclProgramCache, BuildsOnceStoresAndLoadsTheBinary) {
  ASSERT_TRUE(pocl());
  Ref<OpenCLContext> a = freshContext();
  const cl_kernel k1 = tessel::ocl::makeKernel(*a, "ONE", kPoclCacheSource, "K", " -D VALUE=1");
  const cl_kernel k2 = tessel::ocl::makeKernel(*a, "ONE", kPoclCacheSource, "K", " -D VALUE=1");
  EXPECT_EQ(k1, k2);
  auto n = tessel::ocl::programCacheCounters();
  EXPECT_EQ(n.sourceBuilds, 1);
  EXPECT_EQ(n.filesWritten, 1);
  const std::string file = pathFor(*a, "ONE", " -D VALUE=1");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file is the device binary and nothing else.
  const std::string binary = binaryOf(*a, k1);
  ASSERT_FALSE(binary.empty());
  EXPECT_TRUE(fileText(file) == binary);
  ASSERT_EQ(::stat((file + ".check").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);

  // A second context loads the file; another define name is another key.
  Ref<OpenCLContext> b = freshContext();
  tessel::ocl::makeKernel(*b, "ONE", kPoclCacheSource, "K", " -D VALUE=1");
  n = tessel::ocl::programCacheCounters();
  EXPECT_EQ(n.sourceBuilds, 1);
  EXPECT_EQ(n.binaryLoads, 1);
  EXPECT_NE(pathFor(*a, "TWO", " -D VALUE=1"), file);
}

// A file whose binary does not match its check record never reaches the
// driver (PoCL reads a cut binary past its end); each is rebuilt from
// source and replaced by the right binary and record.
TEST_F(PoclProgramCache, DamagedFilesAreRebuiltAndReplaced) {
  ASSERT_TRUE(pocl());
  Ref<OpenCLContext> a = freshContext();
  const cl_kernel built = tessel::ocl::makeKernel(*a, "DAMAGED", kPoclCacheSource, "K", " -D VALUE=2");
  const std::string file = pathFor(*a, "DAMAGED", " -D VALUE=2"), check = file + ".check";
  const std::string good = binaryOf(*a, built), goodCheck = fileText(check);
  ASSERT_GT(good.size(), 64u);
  ASSERT_EQ(goodCheck.size(), 32u);
  std::string spoiled = good;
  for (size_t k = good.size() / 3; k < good.size() / 3 + 64; ++k) spoiled[k] = static_cast<char>(spoiled[k] ^ 0x5a);
  const struct Damage {
    const char* name;
    std::string binary, record;
    bool said;  // a line names the file
  } damages[] = {
      {"zero bytes", "", goodCheck, false},
      {"junk", "junk that is no program", goodCheck, true},
      {"cut in half", good.substr(0, good.size() / 2), goodCheck, true},
      {"bytes spoiled", spoiled, goodCheck, true},
      {"no record (another program's file)", good, "", true},
      {"a cut record", good, goodCheck.substr(0, 20), true},
  };
  for (const Damage& d : damages) {
    writeText(file, d.binary);
    if (d.record.empty())
      std::filesystem::remove(check);
    else
      writeText(check, d.record);
    Ref<OpenCLContext> c = freshContext();
    const auto before = tessel::ocl::programCacheCounters();
    testing::internal::CaptureStdout();
    const cl_kernel k = tessel::ocl::makeKernel(*c, "DAMAGED", kPoclCacheSource, "K", " -D VALUE=2");
    const std::string printed = testing::internal::GetCapturedStdout();
    const auto after = tessel::ocl::programCacheCounters();
    EXPECT_EQ(after.binaryLoads, before.binaryLoads) << d.name;
    EXPECT_EQ(after.sourceBuilds, before.sourceBuilds + 1) << d.name;
    EXPECT_EQ(after.filesWritten, before.filesWritten + 1) << d.name;
    EXPECT_EQ(printed.find("makeKernel - cache file " + file) != std::string::npos, d.said) << d.name << ": " << printed;
    EXPECT_TRUE(fileText(file) == binaryOf(*c, k)) << d.name;
    EXPECT_EQ(fileText(check).size(), 32u) << d.name;
  }
  // The replaced file loads.
  Ref<OpenCLContext> e = freshContext();
  const auto before = tessel::ocl::programCacheCounters();
  tessel::ocl::makeKernel(*e, "DAMAGED", kPoclCacheSource, "K", " -D VALUE=2");
  EXPECT_EQ(tessel::ocl::programCacheCounters().binaryLoads, before.binaryLoads + 1);
}

// What the cache's test kernel K writes when run once on `c`.
int32_t valueWritten(OpenCLContext& c, cl_kernel kernel) {
  const tessel::AcceleratorBuffer buffer = c.alloc(nullptr, sizeof(int32_t));
  cl_mem mem = tessel::ocl::toMem(buffer);
  const size_t one = 1;
  EXPECT_EQ(tessel::ocl::Cl::clSetKernelArg()(kernel, 0, sizeof mem, &mem), CL_SUCCESS);
  EXPECT_EQ(tessel::ocl::Cl::clEnqueueNDRangeKernel()(c.queue, kernel, 1, nullptr, &one, &one, 0, nullptr, nullptr),
            CL_SUCCESS);
  int32_t value = -1;
  c.download(&value, buffer, sizeof value);
  c.free(buffer);
  return value;
}

// Two requests whose keys collide name one file: the file of the one
// (its record whole, its key the other's) must not answer the other's
// kernel.  Here request VALUE=5's file stands under VALUE=6's name with
// VALUE=6's key: the kernel built must still write 6.
TEST_F(PoclProgramCache, AFileOfAnotherRequestUnderTheSameKeyIsNotLoaded) {
  ASSERT_TRUE(pocl());
  Ref<OpenCLContext> a = freshContext();
  const cl_kernel five = tessel::ocl::makeKernel(*a, "SAME", kPoclCacheSource, "K", " -D VALUE=5");
  ASSERT_EQ(valueWritten(*a, five), 5);
  const std::string fiveFile = pathFor(*a, "SAME", " -D VALUE=5"), sixFile = pathFor(*a, "SAME", " -D VALUE=6");
  std::string record = fileText(fiveFile + ".check");
  ASSERT_EQ(record.size(), 32u);
  const uint32_t sixKey = tessel::ocl::programKey(*a, kPoclCacheSource, "K",
                                                  tessel::ocl::finalBuildOptions(*a, "SAME", " -D VALUE=6"));
  std::memcpy(record.data() + 8, &sixKey, 4);  // the record's key
  writeText(sixFile, fileText(fiveFile));
  writeText(sixFile + ".check", record);
  Ref<OpenCLContext> b = freshContext();
  const auto before = tessel::ocl::programCacheCounters();
  testing::internal::CaptureStdout();
  const cl_kernel six = tessel::ocl::makeKernel(*b, "SAME", kPoclCacheSource, "K", " -D VALUE=6");
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(valueWritten(*b, six), 6);
  EXPECT_EQ(tessel::ocl::programCacheCounters().binaryLoads, before.binaryLoads);
  EXPECT_NE(printed.find("makeKernel - cache file " + sixFile), std::string::npos) << printed;
}

// A cache file is made a program only when this user owns it and nobody
// else may write it; a file of another owner, one others may write and a
// FIFO in its place are each said in one line, built from source and
// replaced by the user's own file.
TEST_F(PoclProgramCache, FilesOthersCouldHaveWrittenAreRebuiltNotLoaded) {
  ASSERT_TRUE(pocl());
  Ref<OpenCLContext> a = freshContext();
  tessel::ocl::makeKernel(*a, "PLANTED", kPoclCacheSource, "K", " -D VALUE=3");
  const std::string file = pathFor(*a, "PLANTED", " -D VALUE=3");
  ASSERT_TRUE(std::filesystem::exists(file));
  // Each answers whether it could plant (giving a file away needs root).
  const struct Plant {
    const char* name;
    std::function<bool()> make;
  } plants[] = {
      {"writable by others", [&] { return ::chmod(file.c_str(), 0666) == 0; }},
      {"writable by the group", [&] { return ::chmod(file.c_str(), 0620) == 0; }},
      {"another owner", [&] { return ::chown(file.c_str(), ::geteuid() + 1, ::getegid()) == 0; }},
      {"a FIFO", [&] { return std::filesystem::remove(file) && ::mkfifo(file.c_str(), 0600) == 0; }},
  };
  for (const Plant& plant : plants) {
    if (!plant.make()) {
      EXPECT_STREQ(plant.name, "another owner") << "could not plant";
      continue;
    }
    Ref<OpenCLContext> c = freshContext();
    const auto before = tessel::ocl::programCacheCounters();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(tessel::ocl::makeKernel(*c, "PLANTED", kPoclCacheSource, "K", " -D VALUE=3")) << plant.name;
    const std::string printed = testing::internal::GetCapturedStdout();
    const auto after = tessel::ocl::programCacheCounters();
    EXPECT_EQ(after.binaryLoads, before.binaryLoads) << plant.name;
    EXPECT_EQ(after.sourceBuilds, before.sourceBuilds + 1) << plant.name;
    EXPECT_NE(printed.find("makeKernel - cache file " + file), std::string::npos) << plant.name << ": " << printed;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << plant.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << plant.name;
    EXPECT_EQ(st.st_uid, ::geteuid()) << plant.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << plant.name;
  }
  // The user's own replacement loads.
  Ref<OpenCLContext> d = freshContext();
  const auto before = tessel::ocl::programCacheCounters();
  tessel::ocl::makeKernel(*d, "PLANTED", kPoclCacheSource, "K", " -D VALUE=3");
  EXPECT_EQ(tessel::ocl::programCacheCounters().binaryLoads, before.binaryLoads + 1);
}

// A cache folder that cannot hold files (its name is a file's): every
// request builds from source and answers its kernel; nothing is stored.
TEST_F(PoclProgramCache, AFolderThatCannotBeWrittenOnlyCostsTheBuild) {
  ASSERT_TRUE(pocl());
  const std::string blocker = folder_ + "/not-a-folder";
  { std::ofstream(blocker) << "x"; }
  tessel::setCacheDir(std::filesystem::path(blocker + "/programs").wstring());
  for (int round = 0; round < 2; ++round) {
    Ref<OpenCLContext> c = freshContext();
    EXPECT_TRUE(tessel::ocl::makeKernel(*c, "NOWHERE", kPoclCacheSource, "K", " -D VALUE=4")) << round;
  }
  const auto n = tessel::ocl::programCacheCounters();
  EXPECT_EQ(n.sourceBuilds, 2);
  EXPECT_EQ(n.filesWritten, 0);
  EXPECT_EQ(n.binaryLoads, 0);
}

// The folder arrives as code points and is named in UTF-8 whatever the
// process locale (the program keeps the C locale): a folder named outside
// ASCII (a user's name in the storage path) holds the files as any other.
TEST_F(PoclProgramCache, AFolderNamedOutsideAsciiStoresAndLoads) {
  ASSERT_TRUE(pocl());
  const std::string utf8 = folder_ + "/caf\xc3\xa9-\xe6\x97\xa5\xf0\x9f\x90\x9d";
  ASSERT_TRUE(std::filesystem::create_directory(utf8));
  tessel::setCacheDir(std::wstring(folder_.begin(), folder_.end()) + L"/caf\u00e9-\u65e5\U0001F41D");
  Ref<OpenCLContext> a = freshContext();
  tessel::ocl::makeKernel(*a, "ONE", kPoclCacheSource, "K", " -D VALUE=1");
  const std::string file = pathFor(*a, "ONE", " -D VALUE=1");
  EXPECT_EQ(file.rfind(utf8 + "/tqx_", 0), 0u) << file;
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::exists(file + ".check"));
  Ref<OpenCLContext> b = freshContext();
  tessel::ocl::makeKernel(*b, "ONE", kPoclCacheSource, "K", " -D VALUE=1");
  const auto n = tessel::ocl::programCacheCounters();
  EXPECT_EQ(n.sourceBuilds, 1);
  EXPECT_EQ(n.binaryLoads, 1);
  // A code point that is no character names no folder: built, not stored.
  tessel::setCacheDir(std::wstring(folder_.begin(), folder_.end()) + L"/" + std::wstring(1, static_cast<wchar_t>(0xD800)));
  EXPECT_EQ(tessel::ocl::programCachePath(1), "");
}

TEST_F(PoclProgramCache, WithoutAFolderNothingIsReadOrWritten) {
  ASSERT_TRUE(pocl());
  tessel::setCacheDir(L"");
  Ref<OpenCLContext> a = freshContext();
  EXPECT_EQ(tessel::ocl::programCachePath(1), "");
  tessel::setVerboseProgress(true);
  testing::internal::CaptureStdout();
  tessel::ocl::makeKernel(*a, "ONE", kPoclCacheSource, "K", " -D VALUE=1");
  const std::string printed = testing::internal::GetCapturedStdout();
  tessel::setVerboseProgress(false);
  EXPECT_EQ(printed, "begin:makeKernel\nend:makeKernel\n");
  const auto n = tessel::ocl::programCacheCounters();
  EXPECT_EQ(n.sourceBuilds, 1);
  EXPECT_EQ(n.fileReads + n.filesWritten, 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(PoclProgramCache, FailedBuildCarriesTheLogAndBuildsAgain) {
  ASSERT_TRUE(pocl());
  Ref<OpenCLContext> a = freshContext();
  const char* broken = "kernel void K(global int* p) { p[0] = undeclared_name; }";
  for (int attempt = 0; attempt < 2; ++attempt) {
    testing::internal::CaptureStdout();
    const std::string message = failureOf([&] { tessel::ocl::makeKernel(*a, "BROKEN", broken, "K", ""); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message.rfind("clBuildProgram - error\n", 0), 0u) << message;
    EXPECT_NE(message.find("undeclared_name"), std::string::npos) << message;
  }
  EXPECT_EQ(tessel::ocl::programCacheCounters().sourceBuilds, 2);
  EXPECT_EQ(tessel::ocl::programCacheCounters().filesWritten, 0);
}

// ---- layer lifetime

// A layer made on a context keeps it: the host may drop the context's
// handle and go on running the layer.  Each layer below is made on a
// context of its own, whose reference is dropped before the layer runs,
// and must compute what the same layer made on the shared context does.
TEST(PoclLayerLifetime, ALayerKeepsItsContextAlive) {
  ASSERT_TRUE(pocl());
  Ref<Tensor> weights = seededTensor(TensorType::f32, {8, 3, 3, 4}, 41, 1.0f);
  Ref<Tensor> bias = seededTensor(TensorType::f32, {8}, 42, 1.0f);
  const struct Made {
    const char* name;
    std::function<tessel::Layer*(OpenCLContext&)> make;
    std::vector<Shape> inputs;
  } layers[] = {
      {"max pool", [](OpenCLContext& c) { return c.createMaxPool(2, 2, 2, 2, tessel::Padding{}); }, {{6, 8, 4}}},
      {"concatenation", [](OpenCLContext& c) { return c.createConcat(-1); }, {{5, 6, 4}, {5, 6, 8}}},
      {"sum", [](OpenCLContext& c) { return c.createEltwise(1); }, {{5, 6, 4}, {5, 6, 4}}},
      {"global pool", [](OpenCLContext& c) { return c.createGlobalPool(true); }, {{5, 6, 4}}},
      {"up-sampling", [](OpenCLContext& c) { return c.createUpSampling2D(2, 2, 0); }, {{5, 6, 4}}},
      {"convolution",
       [&](OpenCLContext& c) {
         return c.createConv2D(1, 1, false, 1, tessel::Padding{}, weights.get(), bias.get(), 1, 1);
       },
       {{7, 9, 4}}},
  };
  uint32_t seed = 50;
  for (const Made& m : layers) {
    Ref<OpenCLContext> own = OpenCLContext::create(pocl()->platformId, pocl()->deviceId);
    ASSERT_TRUE(own) << m.name;
    Ref<tessel::Layer> onOwn(m.make(*own));
    Ref<tessel::Layer> onShared(m.make(*pocl()));
    ASSERT_TRUE(onOwn && onShared) << m.name;
    own = nullptr;  // the host drops the context's handle
    std::vector<Ref<Tensor>> inputs;
    for (const Shape& shape : m.inputs) inputs.push_back(seededTensor(TensorType::f32, shape, seed++));
    SCOPED_TRACE(m.name);
    EXPECT_TWINS_AGREE(runTwins(*onOwn, *onShared, inputs, Tolerance::exact()));
  }
}

// ---- run bracket

TEST(PoclRunBracket, PerLayerTimingCollectsOneKernelPerLaunch) {
  OpenCLContext* c = pocl();
  ASSERT_TRUE(c);
  tessel::setPerLayerTiming(true);
  {
    Ref<tessel::ocl::OpenCLMaxPool> pool(new tessel::ocl::OpenCLMaxPool(c, 2, 2, 2, 2, {}));
    Ref<Tensor> input = seededTensor(TensorType::f32, {8, 8, 16}, 3);
    pool->run(input, nullptr);
    EXPECT_TRUE(pool->kernelEvent().pending);
    EXPECT_EQ(pool->kernelEvent().kernelCount, 0);
    pool->run(input, nullptr);
    EXPECT_EQ(pool->kernelEvent().kernelCount, 1);
    EXPECT_GT(pool->kernelEvent().kernelTime, 0.0);
    EXPECT_EQ(pool->timedRuns(), 2);
  }
  tessel::setPerLayerTiming(false);
  // Accurate timing waits for the queue.
  tessel::setAccurateTiming(true);
  Ref<tessel::ocl::OpenCLMaxPool> pool(new tessel::ocl::OpenCLMaxPool(c, 2, 2, 2, 2, {}));
  Ref<Tensor> out = pool->run(seededTensor(TensorType::f32, {8, 8, 16}, 3), nullptr);
  tessel::setAccurateTiming(false);
  EXPECT_FALSE(pool->kernelEvent().pending);
  EXPECT_EQ(out->shape(), (Shape{4, 4, 16}));
}

class FakeRunBracket : public FakeOpenCLTest {};

TEST_F(FakeRunBracket, FailingFinishUnderAccurateTiming) {
  Ref<OpenCLContext> c = fakeContext();
  Ref<tessel::ocl::OpenCLMaxPool> pool(new tessel::ocl::OpenCLMaxPool(c.get(), 2, 2, 2, 2, {}));
  Ref<Tensor> input = seededTensor(TensorType::f32, {4, 4, 16}, 1);
  fakeScript().finishResult = CL_OUT_OF_RESOURCES;
  tessel::setAccurateTiming(true);
  testing::internal::CaptureStdout();
  const std::string message = failureOf([&] { pool->run(input, nullptr); });
  const std::string printed = testing::internal::GetCapturedStdout();
  tessel::setAccurateTiming(false);
  EXPECT_EQ(message, "Error waiting clFinish");
  EXPECT_NE(printed.find("Error in clFinish OpenCLMaxPool = -5\n"), std::string::npos) << printed;
  EXPECT_EQ(fakeScript().launches, 1);
  fakeScript().finishResult = CL_SUCCESS;
  pool = nullptr;
}

}  // namespace
