// Listing, context construction and memory on the in-process fake runtime.
#include <gtest/gtest.h>

#include "FakeOpenCL.h"
#include "OpenCLTestSupport.h"
#include "tessel/native/core/BackendEntries.h"
#include "tessel/native/gpu/OpenCLListing.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/RunUtilities.h"

namespace {

using namespace ocltest;
using tessel::ocl::OpenCLContext;

// Runs device listing, context creation, memory transfers, wait modes and program builds against a
// fake OpenCL runtime inside the test process. A test fills fakeScript() with platforms, result
// codes or event states, calls the tessel::ocl code, and then checks the returned records, the
// failure message, the printed lines or the script's own counters. The script is shared with the
// code under test, so a value set for one step keeps acting on later calls until the test puts it
// back. Tests that need a missing entry point change a copy of fakecl::table() and install it.
class FakeListingTest : public FakeOpenCLTest {};

// Sets only the devices and extensions. The other fields keep their FakePlatform defaults, and the
// tests below rely on these reading as "Fake Platform" and "Fake Vendor".
FakePlatform fakeListingPlatform(std::vector<FakeDevice> devices, std::string extensions = "") {
  FakePlatform p;
  p.devices = std::move(devices);
  p.extensions = std::move(extensions);
  return p;
}

// The type defaults to GPU because an ordinary listing leaves CPU devices out, as the first test
// below shows.
FakeDevice fakeListingDevice(std::string name, std::string extensions = "", cl_device_type type = CL_DEVICE_TYPE_GPU) {
  FakeDevice d;
  d.name = std::move(name);
  d.extensions = std::move(extensions);
  d.type = type;
  return d;
}

TEST_F(FakeListingTest, CpuOnlyPlatformIsListedWithoutDevices) {
  fakeScript().platforms = {fakeListingPlatform({fakeListingDevice("Fake CPU", "", CL_DEVICE_TYPE_CPU)})};
  const auto records = tessel::ocl::gatherOpenclPlatforms();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].description.size(), 5u);
  const char* keys[] = {"name", "vendor", "version", "profile", "extensions"};
  // The description is an ordered list of pairs, so the position of each key is checked as well as
  // its presence.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(records[0].description[i].first, keys[i]);
  EXPECT_EQ(records[0].description[0].second, "Fake Platform");
  EXPECT_TRUE(records[0].devices.empty());
  // The test mode lists every type.
  tessel::ocl::OpenCLTestMode mode;
  // The same script is listed a second time with the mode on, so the CPU device that now appears
  // can only come from the mode.
  mode.on = true;
  tessel::ocl::setOpenCLTestMode(mode);
  const auto all = tessel::ocl::gatherOpenclPlatforms();
  ASSERT_EQ(all[0].devices.size(), 1u);
  EXPECT_EQ(all[0].devices[0].description.back(), std::make_pair(std::string("type"), std::string("CPU")));
  EXPECT_EQ(all[0].devices[0].computeUnits, 4);
}

// Majors 1 and 2 are dropped and 3 is kept. The device named 7 is kept because it gives no answer,
// not because 7 is high enough.
TEST_F(FakeListingTest, OldNvidiaDevicesAreDroppedUnderTheAttributeQuery) {
  std::vector<FakeDevice> devices;
  for (cl_int major : {1, 2, 3, 7}) {
    FakeDevice d = fakeListingDevice("GeForce " + std::to_string(major));
    d.answersNv = major != 7;  // 7: a device that does not answer
    d.nvMajor = major;
    devices.push_back(d);
  }
  // Both platforms hold the same four devices and differ only in the extension string, so the
  // filter must depend on cl_nv_device_attribute_query.
  fakeScript().platforms = {fakeListingPlatform(devices, "cl_khr_icd cl_nv_device_attribute_query"),
                            fakeListingPlatform(devices, "cl_khr_icd")};
  const auto records = tessel::ocl::gatherOpenclPlatforms();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].devices.size(), 2u);
  EXPECT_EQ(records[0].devices[0].description[0].second, "GeForce 3");
  EXPECT_EQ(records[0].devices[1].description[0].second, "GeForce 7");
  EXPECT_EQ(records[1].devices.size(), 4u);  // no attribute query: all stay
}

TEST_F(FakeListingTest, FaultInPlatformQueryKeepsWhatWasReadAndAvoidsOpenCL) {
  FakePlatform p = fakeListingPlatform({fakeListingDevice("Fake GPU")});
  // The fault comes after two answered keys, so name and vendor survive while version, profile and
  // extensions are lost.
  p.faultAfterKeys = 2;
  fakeScript().platforms = {p};
  const auto records = tessel::ocl::gatherOpenclPlatforms();
  ASSERT_EQ(records.size(), 1u);
  // The platform is still reported, but with a null id: its description can be shown, yet there is
  // no handle to open it with.
  EXPECT_EQ(records[0].id, nullptr);
  ASSERT_EQ(records[0].description.size(), 2u);
  EXPECT_EQ(records[0].description[0], std::make_pair(std::string("name"), std::string("Fake Platform")));
  EXPECT_EQ(records[0].description[1], std::make_pair(std::string("vendor"), std::string("Fake Vendor")));
  // One fault marks OpenCL as avoided, and from then on both listing calls return nothing,
  // although the script still holds the platform.
  EXPECT_TRUE(tessel::ocl::avoidOpenCL());
  EXPECT_TRUE(tessel::ocl::gatherOpenclPlatforms().empty());
  EXPECT_TRUE(tessel::ocl::listOpenclPlatforms(false).empty());
  EXPECT_EQ(fakeScript().keysAnswered, 0);  // nothing was asked in this process
}

// Follows the same fault through the function table, where a platform is only a void pointer. The
// null id has to carry the partial description to the caller.
TEST_F(FakeListingTest, FaultThroughTheBackEndTable) {
  FakePlatform p = fakeListingPlatform({fakeListingDevice("Fake GPU")});
  p.faultAfterKeys = 2;
  fakeScript().platforms = {p};
  tessel::BackendEntries entries;
  tessel::fillOpenCLEntries(entries);
  const std::vector<void*> ids = entries.listOpenclPlatforms();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], nullptr);
  // Describing the null id gives the pairs read before the fault. The second describe below gives
  // nothing, so a caller must keep what the first one returned.
  const tessel::DescriptionPairs read = entries.describeOpenclPlatform(ids[0]);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].second, "Fake Vendor");
  EXPECT_TRUE(entries.listOpenclDevices(ids[0]).empty());
  EXPECT_TRUE(entries.describeOpenclPlatform(nullptr).empty());
  EXPECT_TRUE(entries.listOpenclPlatforms().empty());
}

TEST_F(FakeListingTest, VerboseListingPrintsItsSteps) {
  fakeScript().platforms = {fakeListingPlatform({fakeListingDevice("Fake GPU")})};
  tessel::ocl::listOpenclPlatforms(false);  // the probe, quietly
  testing::internal::CaptureStdout();
  const auto ids = tessel::ocl::listOpenclPlatforms(true);
  // This call takes no verbose argument but still prints its step, because the flag given to the
  // listing above stays set. That is why it is cleared by hand after the capture.
  tessel::ocl::listOpenclDevices(ids.at(0));
  const std::string printed = testing::internal::GetCapturedStdout();
  tessel::ocl::setListingVerbose(false);
  EXPECT_EQ(printed, "opencl:clGetPlatformIDs\nopencl:clGetDeviceIDs\n");
}

TEST_F(FakeListingTest, MissingRuntimeListsNothing) {
  // The fake table has to go first, or its entries would still answer and no library would be
  // looked for. The probe is then reset so that an earlier result is not reused.
  tessel::ocl::restoreClEntries();
  tessel::ocl::setClRuntimeFiles({"libNoSuchOpenCLRuntime.so.1"});
  tessel::ocl::resetProbeForTests();
  EXPECT_TRUE(tessel::ocl::gatherOpenclPlatforms().empty());
  EXPECT_FALSE(tessel::ocl::clRuntimeLoaded());
  // The file list outlives this test, so a usual library name is put back for the tests that
  // follow.
  tessel::ocl::setClRuntimeFiles({"libOpenCL.so.1"});
}

// ---- construction

class FakeContextTest : public FakeOpenCLTest {
 protected:
  Ref<OpenCLContext> contextFor(const FakeDevice& device) { return fakeContext(device); }
};

// A refused device gives a null context and a printed reason, not an exception. Callers must
// therefore check the returned Ref.
TEST_F(FakeContextTest, IntelWithoutSubgroupsIsRefused) {
  testing::internal::CaptureStdout();
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Intel(R) UHD Graphics", "cl_khr_fp16"));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(c);
  EXPECT_NE(printed.find("Intel does not support cl_intel_subgroups. Stopping.\n"), std::string::npos);
}

TEST_F(FakeContextTest, SubgroupAndHalfPrecisionRules) {
  // In these rows useHalf is true just where hasFp16 is true and subgroupMode is not 0. The first
  // two rows show that an Intel device with cl_khr_fp16 also needs cl_intel_subgroups_short before
  // hasFp16 is set. The last row shows that extensions are matched as whole words, since
  // cl_khr_fp16_extra does not count.
  struct Case {
    const char* name;
    const char* extensions;
    int mode, size;
    bool fp16, useHalf;
  } cases[] = {
      {"Intel(R) Iris", "cl_khr_fp16 cl_intel_subgroups cl_khr_icd", 1, 8, false, false},
      {"Intel(R) Iris", "cl_intel_subgroups cl_intel_subgroups_short cl_khr_fp16", 1, 8, true, true},
      {"GeForce GTX 1080", "cl_khr_fp16", 3, 16, true, true},
      {"NVIDIA A100", "cl_khr_fp16", 0, 8, true, false},
      {"Some GPU", "cl_khr_subgroups cl_khr_fp16", 0, 8, true, false},  // mode 2 is not kept
      {"Some GPU", "cl_khr_fp16", 0, 8, true, false},                  // first word counts
      {"Some GPU", "cl_khr_icd  cl_khr_fp16", 0, 8, true, false},      // last word, runs of blanks
      {"Some GPU", "cl_khr_fp16_extra cl_khr_icd", 0, 8, false, false},  // a longer name does not
  };
  for (const Case& k : cases) {
    Ref<OpenCLContext> c = contextFor(fakeListingDevice(k.name, k.extensions));
    // Stops the test on a null context, because the checks below dereference it.
    ASSERT_TRUE(c) << k.name << " / " << k.extensions;
    EXPECT_EQ(c->subgroupMode, k.mode) << k.name << " / " << k.extensions;
    EXPECT_EQ(c->subgroupSize, k.size) << k.name << " / " << k.extensions;
    EXPECT_EQ(c->hasFp16, k.fp16) << k.name << " / " << k.extensions;
    EXPECT_EQ(c->useHalf, k.useHalf) << k.name << " / " << k.extensions;
    EXPECT_EQ(std::string(c->getName()), k.name);
  }
}

TEST_F(FakeContextTest, EqualDescriptionsHashEqually) {
  Ref<OpenCLContext> a = contextFor(fakeListingDevice("Device", "x y"));
  Ref<OpenCLContext> b = contextFor(fakeListingDevice("Device", "x y"));
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device", "x z"));
  EXPECT_EQ(a->deviceHash, b->deviceHash);
  EXPECT_NE(a->deviceHash, c->deviceHash);
  // Repeats the hash by hand: start from 0 and fold in each description value in order. The keys
  // are not hashed, so changing a value or the order of the pairs changes deviceHash.
  uint32_t h = 0;
  for (const auto& pair : a->description) h = tessel::ocl::extendHash(h, pair.second);
  EXPECT_EQ(a->deviceHash, h);
}

TEST_F(FakeContextTest, WaitModes) {
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device"));
  EXPECT_EQ(c->defaultWaitMode, 5);  // no throttle hints
  EXPECT_EQ(c->timerPeriod, 1);
  // Mode 2 is not kept and becomes 0, while -1 selects defaultWaitMode, here 5.
  c->setWaitMode(2);
  EXPECT_EQ(c->waitMode, 0);
  c->setWaitMode(-1);
  EXPECT_EQ(c->waitMode, 5);
  // Six reads complete at the first look, none ever pending: blocking reads.
  const Ref<Tensor> t = seededTensor(TensorType::f32, {4}, 1);
  const tessel::AcceleratorBuffer b = c->alloc(t.get(), 16);
  float back[4];
  // Five reads that are complete at the first look leave the mode at 5, and the sixth switches it
  // to 0.
  for (int i = 0; i < 5; ++i) c->download(back, b, sizeof back);
  EXPECT_EQ(c->waitMode, 5);
  c->download(back, b, sizeof back);
  EXPECT_EQ(c->waitMode, 0);
  // Six downloads release six events, so the read that switches the mode gives its event back too.
  EXPECT_EQ(fakeScript().releasedEvents, 6);
  // A pending read is waited for, and then early completions count no more.
  c->setWaitMode(-1);
  // The reads above have run this count up, so it is cleared to let the pending case start afresh.
  c->earlyCompletions = 0;
  fakeScript().eventStatus = CL_QUEUED;
  c->download(back, b, sizeof back);
  EXPECT_TRUE(c->sawPending);
  fakeScript().eventStatus = CL_COMPLETE;
  // Eight reads are more than the six that switched the mode before, so staying at 5 shows that
  // the one pending read has ended the counting.
  for (int i = 0; i < 8; ++i) c->download(back, b, sizeof back);
  EXPECT_EQ(c->waitMode, 5);
  c->free(b);
}

// With cl_khr_throttle_hints the default is 0 from the start, where the plain device above gets 5.
TEST_F(FakeContextTest, ThrottleHintsGiveBlockingReads) {
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device", "cl_khr_throttle_hints"));
  EXPECT_TRUE(c->queueHasProperties);
  EXPECT_EQ(c->defaultWaitMode, 0);
}

TEST_F(FakeContextTest, PciPairingByBusAndSlot) {
  FakeDevice old = fakeListingDevice("GeForce old");
  old.answersNv = true;
  // Major 2 is too old here as it is in the listing, so bus 3 slot 0 gives no context although the
  // device is found there.
  old.pciBus = 3, old.pciSlot = 0, old.nvMajor = 2;
  FakeDevice unanswered = fakeListingDevice("GeForce unanswered");
  unanswered.answersNv = true;
  // Shares bus 3 with the old device, so the slot has to be compared too. A major of -1 does not
  // count as too old, although it is below 3.
  unanswered.pciBus = 3, unanswered.pciSlot = 1, unanswered.nvMajor = -1;
  FakeDevice modern = fakeListingDevice("GeForce modern");
  modern.answersNv = true;
  modern.pciBus = 4, modern.pciSlot = 0, modern.nvMajor = 8;
  fakeScript().platforms = {fakeListingPlatform({old, unanswered, modern})};
  EXPECT_FALSE(OpenCLContext::createForPciDevice(3, 0));  // compute capability 2
  Ref<OpenCLContext> a = OpenCLContext::createForPciDevice(3, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(a->getName()), "GeForce unanswered");
  Ref<OpenCLContext> b = OpenCLContext::createForPciDevice(4, 0);
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b->getName()), "GeForce modern");
  // No device sits on bus 5. The null result is the same as for the refused device, so a caller
  // cannot tell the two cases apart.
  EXPECT_FALSE(OpenCLContext::createForPciDevice(5, 0));
}

// Kept at namespace scope because an entry point is a plain function pointer and cannot capture a
// local counter. It has to be zeroed before each use.
int gFakeContextsReleased = 0;
cl_int CL_API_CALL countedReleaseContext(cl_context) {
  ++gFakeContextsReleased;
  return CL_SUCCESS;
}

// A context whose queue cannot be made is released before the failure
// (each failed choice of the device would leak one otherwise).
TEST_F(FakeContextTest, ContextWithoutTheEntryPointFails) {
  fakeScript().platforms = {fakeListingPlatform({fakeListingDevice("Device")})};
  auto t = fakecl::table();
  // A null member stands for an entry point that the runtime does not provide.
  t.clCreateContext = nullptr;
  install(t);
  EXPECT_EQ(failureOf([] { OpenCLContext::create(fakecl::platformHandle(0), fakecl::deviceHandle(0, 0)); }),
            "Could not create OpenCL Context");
  // Starts again from a full table so that clCreateContext works. Otherwise the first failure
  // would come back and the queue step would never be reached.
  t = fakecl::table();
  t.clCreateCommandQueue = nullptr;
  t.clReleaseContext = &countedReleaseContext;
  install(t);
  gFakeContextsReleased = 0;
  EXPECT_EQ(failureOf([] { OpenCLContext::create(fakecl::platformHandle(0), fakecl::deviceHandle(0, 0)); }),
            "Could not create OpenCL command queue");
  EXPECT_EQ(gFakeContextsReleased, 1);
}

// ---- memory failures

TEST_F(FakeContextTest, MemoryFailuresNameTheOperation) {
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device"));
  float values[4] = {1, 2, 3, 4};
  // Allocated while every entry still works, since the failing transfers below all need an
  // existing buffer.
  const tessel::AcceleratorBuffer b = c->alloc(nullptr, sizeof values);
  // A size of 0 is a failure, not an empty buffer, and its message equals the one for a missing
  // clCreateBuffer below.
  EXPECT_EQ(failureOf([&] { c->alloc(nullptr, 0); }), "oclAlloc - could not create buffer");

  fakeScript().writeResult = CL_OUT_OF_RESOURCES;
  testing::internal::CaptureStdout();
  EXPECT_EQ(failureOf([&] { c->upload(b, values, sizeof values); }), "oclUpload - could not clEnqueueWriteBuffer");
  // The code, -5 for CL_OUT_OF_RESOURCES, appears only in the printed line. The exception names
  // just the operation.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in clEnqueueWriteBuffer -5\n");
  fakeScript().writeResult = CL_SUCCESS;

  // Download enqueues the read before it flushes, so this failure is met after the read was
  // accepted. Each result is put back before the next step so that a single cause is tested at a
  // time.
  fakeScript().flushResult = CL_OUT_OF_RESOURCES;
  EXPECT_EQ(failureOf([&] { c->download(values, b, sizeof values); }), "oclDownload - could not flush queue");
  fakeScript().flushResult = CL_SUCCESS;
  fakeScript().readResult = CL_INVALID_VALUE;
  EXPECT_EQ(failureOf([&] { c->download(values, b, sizeof values); }), "oclDownload - could not clEnqueueReadBuffer");
  fakeScript().readResult = CL_SUCCESS;

  c->setWaitMode(3);
  // In OpenCL a negative execution status means that the command itself ended with an error, so
  // download must fail instead of waiting for completion.
  fakeScript().eventStatus = -5;
  EXPECT_EQ(failureOf([&] { c->download(values, b, sizeof values); }), "oclDownload - bad clGetEventInfo");
  fakeScript().eventStatus = CL_COMPLETE;
  testing::internal::CaptureStdout();
  // In mode 3 the first good read that is already complete switches to blocking reads, where mode
  // 5 takes six.
  c->download(values, b, sizeof values);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "clGetEventInfo is blocking!\n");
  EXPECT_EQ(c->waitMode, 0);
  c->free(b);

  // Missing entry points fail instead of answering nothing.
  auto t = fakecl::table();
  // The three entries are removed together because each call below needs a different one. The
  // buffer was freed above, but its handle reaches neither the write nor the release entry, as
  // both are null.
  t.clCreateBuffer = nullptr;
  t.clEnqueueWriteBuffer = nullptr;
  t.clReleaseMemObject = nullptr;
  install(t);
  EXPECT_EQ(failureOf([&] { c->alloc(nullptr, 16); }), "oclAlloc - could not create buffer");
  EXPECT_EQ(failureOf([&] { c->upload(b, values, sizeof values); }), "oclUpload - could not clEnqueueWriteBuffer");
  EXPECT_EQ(failureOf([&] { c->free(b); }), "oclFree - could not clReleaseMemObject");
}

// Two converted uploads in a row pass through one scratch: the first is done
// before the second's conversion rewrites it.
TEST_F(FakeContextTest, ConvertedUploadsDoNotShareTheirBytesWithTheNextOne) {
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device"));
  // With writes deferred, a scratch rewritten too early shows up as wrong bytes in the first
  // buffer. An immediate copy would hide the mistake.
  fakeScript().deferWrites = true;
  struct Upload {
    // Two rows, one column, two channels: 1, 2, 3, 4 holds the channel pairs (1, 2) and (3, 4). By
    // channel this becomes 1, 3 and then 2, 4.
    float hwc[4];   // [2][1][2]
    float chw[4];   // what the device must hold
  } uploads[] = {{{1, 2, 3, 4}, {1, 3, 2, 4}}, {{5, 6, 7, 8}, {5, 7, 6, 8}}};
  // Gives uploadConverted the shape that it needs to reorder the values.
  Ref<tessel::Tensor> owner = new tessel::Tensor(tessel::TensorType::f32, {2, 1, 2});
  std::vector<tessel::AcceleratorBuffer> buffers;
  for (const Upload& u : uploads) {
    buffers.push_back(c->alloc(nullptr, sizeof u.hwc));
    c->uploadConverted(buffers.back(), u.hwc, sizeof u.hwc, 1, owner.get());
  }
  // Completes the writes still held back before deferral is switched off and the buffers are read.
  c->finish();
  fakeScript().deferWrites = false;
  for (size_t i = 0; i < buffers.size(); ++i) {
    float back[4];
    // A plain download does not convert back, so the values compared are in the device's own
    // order.
    c->download(back, buffers[i], sizeof back);
    EXPECT_EQ(std::vector<float>(back, back + 4), std::vector<float>(uploads[i].chw, uploads[i].chw + 4)) << i;
    c->free(buffers[i]);
  }
}

TEST_F(FakeContextTest, QueueVerboseLinesAroundTransfers) {
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device"));
  float values[2] = {1, 2};
  const tessel::AcceleratorBuffer b = c->alloc(nullptr, sizeof values);
  // Switched on after the allocation so that only the two transfers print. The flag is global and
  // is cleared before the check.
  tessel::setVerboseProgress(true);
  testing::internal::CaptureStdout();
  c->upload(b, values, sizeof values);
  c->download(values, b, sizeof values);
  const std::string printed = testing::internal::GetCapturedStdout();
  tessel::setVerboseProgress(false);
  // The lines nest: the read, the flush and the status query all lie inside the download pair.
  // There is one status pair because the event is complete at the first look. The text is compared
  // exactly, spelling included.
  EXPECT_EQ(printed,
            "beinEnque:upload\nendEnque:upload\n"
            "beinEnque:download\nbeinEnque:enqueReadBufferWaitable\nendEnque:enqueReadBufferWaitable\n"
            "beinEnque:flush\nendEnque:flush\n"
            "beinEnque:CL_EVENT_COMMAND_EXECUTION_STATUS\nendEnque:CL_EVENT_COMMAND_EXECUTION_STATUS\n"
            "endEnque:download\n");
  c->free(b);
}

// ---- build failures

TEST_F(FakeContextTest, BuildLogIsCutAfter800Bytes) {
  Ref<OpenCLContext> c = contextFor(fakeListingDevice("Device"));
  fakeScript().buildResult = CL_BUILD_PROGRAM_FAILURE;
  // A log of 800 bytes is kept whole, one of 801 becomes 800 bytes plus three dots, and an empty
  // one leaves the message ending at its line break.
  for (size_t length : {size_t{800}, size_t{801}, size_t{0}}) {
    fakeScript().buildLog = std::string(length, 'x');
    testing::internal::CaptureStdout();
    const std::string message =
        failureOf([&] { tessel::ocl::makeKernel(*c, "FAKE", "kernel void K() {}", "K", ""); });
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string kept = length > 800 ? std::string(800, 'x') + "..." : std::string(length, 'x');
    EXPECT_EQ(message, "clBuildProgram - error\n" + kept) << length;
    EXPECT_NE(printed.find("Error clBuildProgram : ("), std::string::npos);
  }
  // The failed key builds again on the next request, and then succeeds.
  fakeScript().buildResult = CL_SUCCESS;
  // The failed attempts above have already raised the counter, so only the difference is checked.
  const int before = fakeScript().builds;
  EXPECT_TRUE(tessel::ocl::makeKernel(*c, "FAKE", "kernel void K() {}", "K", ""));
  EXPECT_EQ(fakeScript().builds, before + 1);
}

}  // namespace
