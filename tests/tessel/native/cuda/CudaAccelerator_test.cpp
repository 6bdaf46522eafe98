// Listing, creation, memory, names and layer offers of the CUDA back end.
#include <cstdio>

#include "CudaTestSupport.h"
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/graph/LayerTypes.h"

namespace cudatest {
namespace {

using tessel::CudaAccelerator;
using tessel::Padding;

// Reduces the listing to pairs of number and name, so that a test can compare a whole list with
// one equality.
std::vector<std::pair<int, std::string>> listedDevices() {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& d : CudaAccelerator::listDevices()) out.emplace_back(d.index, d.name);
  return out;
}

TEST(CudaListing, DevicesOfCapabilityThreeAndAboveKeepTheirNumbers) {
  testhost::connectInProcess();
  // The two numbers after the name are the capability (major, minor) and the last two are the PCI
  // bus and slot, which the pairing tests below rely on. "Old" has capability 2.1 and falls below
  // the limit of 3.
  fakecuda::install({{"A", 7, 5, 1, 0}, {"Old", 2, 1, 2, 0}, {"B", 7, 5, 3, 0}});
  // The dropped device leaves a gap: B stays number 2 and does not move up to 1. The listed number
  // is the one handed to create, so renumbering would open the wrong device.
  EXPECT_EQ(listedDevices(), (std::vector<std::pair<int, std::string>>{{0, "A"}, {2, "B"}}));
}

TEST(CudaListing, TheBackEndTableListsAndCreatesThroughTheAccelerator) {
  testhost::connectInProcess();
  fakecuda::install({{"A", 7, 5, 1, 0}, {"Old", 2, 1, 2, 0}, {"B", 8, 6, 3, 0}});
  tessel::BackendEntries entries;
  tessel::fillCudaEntries(entries);
  std::vector<std::pair<int, std::string>> listed;
  for (const auto& d : entries.listCudaDevices()) listed.emplace_back(d.index, d.name);
  EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{{0, "A"}, {2, "B"}}));
  // Uses the number from the listing, not the position in it. B is second in the list but is
  // created with 2, and the fake's current device shows that 2 reached the runtime unchanged.
  Ref<tessel::Accelerator> made = entries.createCuda(2);
  ASSERT_TRUE(made);
  EXPECT_STREQ(made->getName(), "cuDNN + CPU");
  EXPECT_EQ(fakecuda::fake().currentDevice, 2);
  // Number 5 lies beyond the three installed devices. Creation answers null here instead of
  // raising, so callers have to test the reference.
  EXPECT_FALSE(entries.createCuda(5));
}

TEST(CudaListing, NoRuntimeOrAFailingCountListsNothing) {
  testhost::connectInProcess();
  fakecuda::installNothing();
  EXPECT_TRUE(listedDevices().empty());
  EXPECT_FALSE(CudaAccelerator::create(0));
  // A working runtime is installed first, so the second half tests a failing count call and not
  // the absence of a runtime. Both cases give an empty list without raising.
  fakecuda::install();
  fakecuda::fake().failAt("cudaGetDeviceCount", 35);
  EXPECT_TRUE(listedDevices().empty());
}

TEST(CudaListing, AnUnreadableDeviceFailsTheListing) {
  testhost::connectInProcess();
  fakecuda::install({{"A", 7, 5, 1, 0}});
  fakecuda::fake().failAt("cudaGetDeviceProperties", 101);
  // Unlike a failing count, a device whose properties cannot be read raises. The tag "gdi" belongs
  // to the listing; the same runtime call made while pairing reports "gdp".
  EXPECT_EQ(failureOf([] { CudaAccelerator::listDevices(); }), "CUDA Error @ 101 gdi: invalid device ordinal");
}

TEST(CudaCreation, FailsWhenTheDeviceOrCudnnCannotStart) {
  testhost::connectInProcess();
  fakecuda::install();
  fakecuda::fake().failAt("cudaSetDevice", 35);
  EXPECT_FALSE(CudaAccelerator::create(0));
  // Installing again starts from a fake without the earlier failure. Otherwise cudaSetDevice would
  // still fail, and the cudnnCreate case would pass for the wrong reason.
  fakecuda::install();
  fakecuda::fake().failAt("cudnnCreate", 1001);
  EXPECT_FALSE(CudaAccelerator::create(0));
  fakecuda::install();
  Ref<CudaAccelerator> a = CudaAccelerator::create(0);
  ASSERT_TRUE(a);
  EXPECT_EQ(fakecuda::fake().currentDevice, 0);
  EXPECT_EQ(fakecuda::fake().deviceFlags, 4u);
  EXPECT_STREQ(a->getName(), "cuDNN + CPU");
}

using CudaMemory = CudaFixture;

TEST_F(CudaMemory, FreeOfNullOrOfAnUnknownBlock) {
  const int64_t before = CudaAccelerator::allocationTotal();
  accelerator->free(0);
  void* foreign = nullptr;
  ASSERT_EQ(tessel::cuda::cudaMalloc(&foreign, 64), 0);
  // This block came straight from the runtime, so the accelerator has no size recorded for it. It
  // is still released, but the total must not move, because nothing was added for it.
  accelerator->free(reinterpret_cast<uintptr_t>(foreign));
  EXPECT_FALSE(fakecuda::fake().isDevice(foreign));
  EXPECT_EQ(CudaAccelerator::allocationTotal(), before);
  // The total counts requested bytes: 1000 are added by alloc and the same 1000 are taken off by
  // free, which needs only the block and no size.
  const auto block = accelerator->alloc(nullptr, 1000);
  EXPECT_EQ(CudaAccelerator::allocationTotal(), before + 1000);
  accelerator->free(block);
  EXPECT_EQ(CudaAccelerator::allocationTotal(), before);
}

TEST_F(CudaMemory, AFailedFreeIsReportedNotRaised) {
  Ref<Tensor> t = randomTensor({4, 4, 3}, 1);
  // Asking for the device input gives the tensor a device block. Without this step there would be
  // nothing to free when the tensor goes.
  tessel::cudalayers::deviceInput(*t, *accelerator);
  const int64_t before = CudaAccelerator::allocationTotal();
  fakecuda::fake().failAt("cudaFree", 1);
  // The free runs inside a destructor, where raising would end the program, so the failure can be
  // seen only on standard output.
  testing::internal::CaptureStdout();
  t = nullptr;  // the tensor data frees its device block from its destructor
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "CUDA Error @ free: invalid argument\n");
  // The total drops by 4 * 4 * 3 floats of 4 bytes, 192 in all, although the runtime refused the
  // free. The count follows what the accelerator has let go of, not what the runtime took back.
  EXPECT_EQ(CudaAccelerator::allocationTotal(), before - 4 * 4 * 3 * 4);
  EXPECT_EQ(fakecuda::fake().lastError, 0);
  fakecuda::fake().failures.clear();
}

TEST_F(CudaMemory, AFailedAllocationReportsTheTotal) {
  const int64_t before = CudaAccelerator::allocationTotal();
  // The message under test prints an absolute total, so the expected 3072M holds only if no
  // counted block is left over from before.
  ASSERT_EQ(before, 0);
  std::vector<tessel::AcceleratorBuffer> blocks;
  // Three blocks of 1 GiB make 3 * 1024 = 3072 MiB, the figure in the message.
  for (int i = 0; i < 3; ++i) blocks.push_back(accelerator->alloc(nullptr, size_t{1} << 30));
  // The third argument is the number of the call that fails, counted from the fake's install.
  // Calls so far plus one therefore means the next one.
  fakecuda::fake().failAt("cudaMalloc", 2, fakecuda::fake().calls["cudaMalloc"] + 1);
  // The 4096 bytes that could not be had are not part of the reported total, and the three blocks
  // are still valid and freed one by one below.
  EXPECT_EQ(failureOf([&] { accelerator->alloc(nullptr, 4096); }), "CUDA Error: out of memory, totalAlloc=3072M");
  for (auto b : blocks) accelerator->free(b);
  EXPECT_EQ(CudaAccelerator::allocationTotal(), 0);
}

TEST_F(CudaMemory, TheWorkspaceGrowsOnlyAndIsNotCounted) {
  const int64_t mallocs = fakecuda::fake().counters.mallocs;
  // A request for zero bytes answers null and must not reach the runtime, which the unchanged
  // malloc count proves.
  EXPECT_EQ(accelerator->getWorkspace(0), nullptr);
  EXPECT_EQ(fakecuda::fake().counters.mallocs, mallocs);
  void* four = accelerator->getWorkspace(4 << 20);
  EXPECT_NE(four, nullptr);
  // A smaller request gets the existing 4 MiB block back, same address and same size. Pointers
  // handed out earlier stay good until a larger request arrives.
  EXPECT_EQ(accelerator->getWorkspace(1 << 20), four);
  EXPECT_EQ(accelerator->workspaceBytes(), uint64_t{4} << 20);
  EXPECT_EQ(CudaAccelerator::allocationTotal(), 0);
  fakecuda::fake().failAt("cudaMalloc", 2, fakecuda::fake().calls["cudaMalloc"] + 1);
  // Growing from 4 to 8 MiB fails here, and afterwards the size is 0 and not the old 4 MiB. A
  // pointer from an earlier call must not be used after a failed growth.
  EXPECT_EQ(failureOf([&] { accelerator->getWorkspace(8 << 20); }), "CUDA Error @ 2 get workspace: out of memory");
  EXPECT_EQ(accelerator->workspaceBytes(), 0u);
}

TEST_F(CudaMemory, FailedCopiesPrintAndRaiseWithTheirTag) {
  const auto block = accelerator->alloc(nullptr, 16);
  float host[4] = {1, 2, 3, 4};
  accelerator->upload(block, host, sizeof host);
  float back[4] = {};
  accelerator->download(back, block, sizeof back);
  EXPECT_EQ(std::memcmp(host, back, sizeof host), 0);
  // A host address where a device one belongs fails as the runtime does.
  testing::internal::CaptureStdout();
  const std::string failure =
      failureOf([&] { accelerator->download(back, reinterpret_cast<uintptr_t>(host), 16); });
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(failure, "CUDA Error @ 1 download: invalid argument");
  // The failure shows up twice in different forms: the printed line has the tag alone, the raised
  // text also has the error number. The search allows for other output around the printed line.
  EXPECT_NE(printed.find("CUDA Error @ download: invalid argument\n"), std::string::npos);
  // Without a call number the failure applies to each later call, so it has to be cleared before
  // the runtime is used normally again.
  fakecuda::fake().failAt("cudaMemcpy", 2);
  EXPECT_EQ(failureOf([&] { accelerator->upload(block, host, 16); }), "CUDA Error @ 2 upload: out of memory");
  // The sticky error is cleared by the check.
  EXPECT_EQ(fakecuda::fake().lastError, 0);
  fakecuda::fake().failures.clear();
  accelerator->free(block);
}

TEST_F(CudaMemory, ImagesReachTheDevicePlanarAndRowsInHostOrder) {
  // The tens digit is the pixel and the units digit the channel. On the device channel 0 of all
  // four pixels comes first (0, 10, 20, 30), then channel 1, then channel 2.
  Ref<Tensor> image = tensorOf({2, 2, 3}, {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32});
  const float* d = tessel::cudalayers::deviceInput(*image, *accelerator);
  EXPECT_EQ(fakecuda::readDevice(d, 12), (std::vector<float>{0, 10, 20, 30, 1, 11, 21, 31, 2, 12, 22, 32}));
  Ref<Tensor> rows = tensorOf({2, 3}, {1, 2, 3, 4, 5, 6});
  // Two-dimensional tensors have no channel planes to separate, so their order is the same on both
  // sides.
  EXPECT_EQ(fakecuda::readDevice(tessel::cudalayers::deviceInput(*rows, *accelerator), 6),
            (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // Written on the device, read back in host order.
  float* out = tessel::cudalayers::deviceOutput(*image, *accelerator);
  // Each plane holds 2 * 2 = 4 values, so pixel 0 reads back as elements 0, 4 and 8, and pixel 1
  // as 1, 5 and 9.
  const float planar[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::memcpy(out, planar, sizeof planar);
  EXPECT_EQ(valuesOf(*image), (std::vector<float>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
}

TEST_F(CudaMemory, TheCublasHandleIsMadeOnceAndItsFailureRaises) {
  fakecuda::fake().failAt("cublasCreate_v2", 3);
  EXPECT_EQ(failureOf([&] { accelerator->getCublasHandle(); }), "CUBLAS Error @ create: 3");
  fakecuda::fake().failures.clear();
  EXPECT_NE(accelerator->getCublasHandle(), nullptr);
  // The failed attempt counts as call 1 and the successful one as call 2, so a failure is not
  // remembered. The third request leaves the count at 2, because the handle is kept.
  EXPECT_EQ(fakecuda::fake().calls["cublasCreate_v2"], 2);
  accelerator->getCublasHandle();
  EXPECT_EQ(fakecuda::fake().calls["cublasCreate_v2"], 2);
}

// ---- names and the image back end

class NamedBackEnd : public tessel::Accelerator {
 public:
  const char* getName() const override { return "OpenCL GPU"; }
  tessel::AcceleratorBuffer alloc(const Tensor*, size_t) override { return 0; }
  void free(tessel::AcceleratorBuffer) override {}
  void download(void*, tessel::AcceleratorBuffer, size_t) override {}
  void upload(tessel::AcceleratorBuffer, const void*, size_t) override {}
  tessel::Layer* createOutputUpdate(int32_t width, int32_t height, bool horizontal) override {
    // Keeps the arguments in call order, with the flag stored as 1 or 0, so that one integer
    // vector can serve creators of different signatures.
    seen = {width, height, horizontal ? 1 : 0};
    return answer;
  }
  tessel::Layer* createBlur(int32_t w, int32_t h, int32_t p, int32_t f) override {
    seen = {w, h, p, f};
    return answer;
  }
  std::vector<int> seen;
  // A plain pointer that this class does not own. The test that sets it must hold a reference for
  // as long as the creators may return it.
  tessel::Layer* answer = nullptr;
};

// The pairing factory is a plain function pointer and cannot capture, so the back end it hands out
// has to live at namespace scope.
Ref<tessel::Accelerator> pairedBackEnd;
Ref<tessel::Accelerator> pairWithFake(int32_t bus, int32_t device) {
  return bus == 7 && device == 3 ? pairedBackEnd : nullptr;
}

using CudaImageBackEnd = CudaFixture;

TEST_F(CudaImageBackEnd, PairsByBusAndSlotOnceAndNamesIt) {
  // Places the device on bus 7, slot 3, the one pair that pairWithFake answers. The accelerator is
  // then made anew, since the fixture's was created against the earlier device list.
  fakecuda::install({{"G", 8, 6, 7, 3}});
  accelerator = CudaAccelerator::create(0);
  Ref<NamedBackEnd> other(new NamedBackEnd);
  pairedBackEnd = other;
  CudaAccelerator::setPairingFactory(&pairWithFake);
  EXPECT_EQ(accelerator->getImageAccelerator(), other.get());
  EXPECT_STREQ(accelerator->getName(), "cuDNN + OpenCL GPU");
  // The factory is set on the class and not on one accelerator, so it would outlast this test and
  // affect the pairing tests further down.
  CudaAccelerator::setPairingFactory(nullptr);
  pairedBackEnd = nullptr;
}

TEST_F(CudaImageBackEnd, AFailedPairingIsNotRetriedAndTheImageCreatorsAnswerNull) {
  fakecuda::fake().failAt("cudaGetDeviceProperties", 101);
  EXPECT_EQ(failureOf([&] { accelerator->findImageAccelerator(); }), "CUDA Error @ 101 gdp: invalid device ordinal");
  fakecuda::fake().failures.clear();
  // The count is taken after the failed attempt, with the runtime working again. If it stays the
  // same, the creators did not look a second time, even though a new attempt could have succeeded.
  const int64_t asked = fakecuda::fake().calls["cudaGetDeviceProperties"];
  EXPECT_EQ(accelerator->createOutputUpdate(4, 4, true), nullptr);
  EXPECT_EQ(accelerator->createChangeDetector(), nullptr);
  EXPECT_EQ(fakecuda::fake().calls["cudaGetDeviceProperties"], asked);
  EXPECT_STREQ(accelerator->getName(), "cuDNN + CPU");
}

TEST_F(CudaImageBackEnd, ImageCreatorsAreForwardedWithTheirArguments) {
  Ref<NamedBackEnd> other(new NamedBackEnd);
  EXPECT_TRUE(accelerator->setImageAccelerator(other));
  EXPECT_STREQ(accelerator->getName(), "cuDNN + OpenCL GPU");
  // The test compares addresses only, so a bare layer will do. This reference owns it while the
  // fake back end returns the plain pointer.
  Ref<tessel::Layer> marker(new tessel::Layer);
  other->answer = marker.get();
  EXPECT_EQ(accelerator->createOutputUpdate(640, 480, true), marker.get());
  EXPECT_EQ(other->seen, (std::vector<int>{640, 480, 1}));
  EXPECT_EQ(accelerator->createBlur(5, 6, 7, 8), marker.get());
  EXPECT_EQ(other->seen, (std::vector<int>{5, 6, 7, 8}));
  EXPECT_EQ(accelerator->getImageAccelerator(), other.get());
}

// ---- the layer offers

using CudaOffers = CudaFixture;

TEST_F(CudaOffers, WhatTheAcceleratorMakesAndLeavesToTheProcessor) {
  Ref<Tensor> w = randomTensor({4, 3, 3, 2}, 1);
  Ref<Tensor> tw = randomTensor({4, 2, 2, 2}, 2);
  // Takes ownership of the new layer, so it is released once its name has been read. A null
  // answer, meaning the accelerator leaves the layer to the processor, becomes the text "null".
  auto made = [](tessel::Layer* l) {
    Ref<tessel::Layer> keep(l);
    return l ? l->getName() : std::string("null");
  };
  Padding same;
  EXPECT_EQ(made(accelerator->createConv2D(1, 1, false, 0, same, w.get(), nullptr, 2, 2)), "CudaConv2D");
  // A transposed convolution is taken without dilation only: 2 by 2 is refused, 1 by 1 accepted
  // with the same weights.
  EXPECT_EQ(made(accelerator->createConv2D(2, 2, true, 0, same, tw.get(), nullptr, 2, 2)), "null");
  EXPECT_EQ(made(accelerator->createConv2D(2, 2, true, 0, same, tw.get(), nullptr, 1, 1)), "CudaConv2D");
  for (int code : {4, 5, 6}) EXPECT_EQ(made(accelerator->createConv2D(1, 1, false, code, same, w.get(), nullptr, 1, 1)), "null");
  Ref<Tensor> depthwise = randomTensor({4, 3, 3}, 3);
  EXPECT_EQ(made(accelerator->createConv2D(1, 1, false, 0, same, depthwise.get(), nullptr, 1, 1)), "null");
  EXPECT_EQ(made(accelerator->createMaxPool(2, 2, 2, 2, same)), "CudaMaxPool");
  // A stride beyond the pool size is refused. The random pooling tests keep their strides within
  // the pool for this reason.
  EXPECT_EQ(made(accelerator->createMaxPool(1, 1, 2, 2, same)), "null");
  EXPECT_EQ(made(accelerator->createConcat(-1)), "CudaConcat");
  EXPECT_EQ(made(accelerator->createConcat(2)), "CudaConcat");
  // The channel axis of an image can be written as -1 or 2. Any caller passing 1 gets an exception
  // here and not the null that means "use the processor".
  EXPECT_EQ(failureOf([&] { accelerator->createConcat(1); }), "Cuda - todo concat axis");
  EXPECT_EQ(made(accelerator->createEltwise(1)), "CudaEltwise");
  EXPECT_EQ(made(accelerator->createUpSampling2D(2.0, 2.0, 0)), "Some Layer");
  EXPECT_EQ(made(accelerator->createUpSampling2D(1.5, 2.0, 0)), "null");
  EXPECT_EQ(made(accelerator->createYolo({1, 1}, 1, 2, 0.25f)), "CudaYoloLayer");
  // Code 6 is taken as a layer of its own, although the convolution above refuses it as a built-in
  // activation.
  for (int code : {1, 2, 3, 6, 7}) EXPECT_EQ(made(accelerator->createActivation(code)), "Some Layer");
  for (int code : {0, 4, 5}) EXPECT_EQ(made(accelerator->createActivation(code)), "null");
  Ref<Tensor> dw = randomTensor({10, 4}, 4);
  EXPECT_EQ(made(accelerator->createDense(dw.get(), nullptr, 0)), "Some Layer");
  EXPECT_EQ(made(accelerator->createCrop(0, 0)), "null");
  EXPECT_EQ(made(accelerator->createGlobalPool(true)), "null");
  EXPECT_EQ(made(accelerator->createInputTransform(0, 4, 4, 0, false, false, 0)), "null");
}

}  // namespace
}  // namespace cudatest

// ---- pairing with the OpenCL back end (its fake runtime)
#include "../gpu/FakeOpenCL.h"

namespace cudatest {
namespace {

class CudaOpenClPairing : public ocltest::FakeOpenCLTest {
 protected:
  void SetUp() override {
    ocltest::FakeOpenCLTest::SetUp();
    testhost::connectInProcess();
    ocltest::FakeDevice nvidia;
    nvidia.name = "Fake NVIDIA";
    nvidia.answersNv = true;
    nvidia.nvMajor = 7;
    nvidia.pciBus = 7;
    nvidia.pciSlot = 3;
    ocltest::FakePlatform platform;
    // The matching device comes second, so a pairing that simply took the first device would not
    // pass.
    platform.devices = {ocltest::FakeDevice{}, nvidia};
    ocltest::fakeScript().platforms = {platform};
  }
};

TEST_F(CudaOpenClPairing, TheOpenClContextOfTheSameBusAndSlotServesTheImageLayers) {
  fakecuda::install({{"G", 7, 5, 7, 3}});
  Ref<CudaAccelerator> a = CudaAccelerator::create(0);
  ASSERT_TRUE(a);
  // Creation alone does not pair. The name changes once the image accelerator has been asked for,
  // so the order of these checks matters.
  EXPECT_STREQ(a->getName(), "cuDNN + CPU");
  tessel::Accelerator* image = a->getImageAccelerator();
  ASSERT_NE(image, nullptr);
  EXPECT_STREQ(a->getName(), "cuDNN + Fake NVIDIA");
  EXPECT_EQ(a->getImageAccelerator(), image);
}

TEST_F(CudaOpenClPairing, NoGpuOnTheBusLeavesTheProcessor) {
  // The CUDA device now sits on bus 9, slot 0, while the scripted NVIDIA device stays on bus 7,
  // slot 3, so there is no match.
  fakecuda::install({{"G", 7, 5, 9, 0}});
  Ref<CudaAccelerator> a = CudaAccelerator::create(0);
  EXPECT_EQ(a->getImageAccelerator(), nullptr);
  EXPECT_EQ(a->createOutputFilter(1, 8, 8), nullptr);
  EXPECT_STREQ(a->getName(), "cuDNN + CPU");
}

}  // namespace
}  // namespace cudatest
