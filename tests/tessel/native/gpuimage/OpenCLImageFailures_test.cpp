// The failures of the OpenCL image layers on the in-process fake runtime:
// a refused kernel argument prints "Error setting kernel arg %d\n" and
// raises the layer's message, a refused or missing launch raises its
// launch message; refused plane uploads, and a failed read-back of the
// change detector.
#include <gtest/gtest.h>

#include <functional>

#include "../gpu/FakeOpenCL.h"
#include "ImageLayerTestSupport.h"
#include "tessel/native/gpu/OpenCLBlur.h"
#include "tessel/native/gpu/OpenCLChangeDetector.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/OpenCLInputTransform.h"

namespace {

using namespace imagetest;
using ocltest::fakeScript;
using tessel::ocl::OpenCLContext;

// CL_INVALID_ARG_SIZE is -51 in the OpenCL headers, the number the test then looks for in the
// printed line.
cl_int CL_API_CALL refusedImageArg(cl_kernel, cl_uint, size_t, const void*) { return CL_INVALID_ARG_SIZE; }
// Stands in for the launch entry and fails at once, so no kernel work is recorded or done.
cl_int CL_API_CALL refusedImageLaunch(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                      const size_t*, cl_uint, const cl_event*, cl_event*) {
  return CL_OUT_OF_RESOURCES;
}
// Refuses the write numbered refusedImageWriteAt (from 1).
int refusedImageWriteAt = 0;
// Passes each write on to the fake except the chosen one. With refusedImageWriteAt at 0 nothing is
// refused, because the number of a write starts at 1.
cl_int CL_API_CALL refusedImageWrite(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size,
                                     const void* src, cl_uint n, const cl_event* wait, cl_event* event) {
  // The counter holds the writes already made, so adding 1 gives the number of this one. A refused
  // write is counted here because it never reaches the fake's writeBuffer.
  if (fakeScript().writes + 1 == refusedImageWriteAt) {
    ++fakeScript().writes;
    return CL_OUT_OF_RESOURCES;
  }
  return ocltest::fakecl::writeBuffer(q, m, blocking, offset, size, src, n, wait, event);
}

// The sleep slot selected while a read runs.
OpenCLContext* slotWatchContext = nullptr;
// Starts at -1, which is no slot the test expects, so a read that never happens cannot pass for
// one under slot 2.
int32_t slotAtImageRead = -1;
// Notes the slot before passing the read on, so it is recorded even when the fake is scripted to
// fail the read.
cl_int CL_API_CALL slotWatchingRead(cl_command_queue q, cl_mem m, cl_bool blocking, size_t offset, size_t size,
                                    void* dst, cl_uint n, const cl_event* wait, cl_event* event) {
  if (slotWatchContext) slotAtImageRead = slotWatchContext->selectedSlot;
  return ocltest::fakecl::readBuffer(q, m, blocking, offset, size, dst, n, wait, event);
}

// Adds nothing to the base fixture. It only gives these tests a suite name of their own.
class FakeImageLayers : public ocltest::FakeOpenCLTest {};

// One run of a layer with inputs it accepts.
struct ImageLayerRun {
  // The run must get as far as setting arguments and launching, otherwise the two messages could
  // not be reached. The same entry serves the argument test and the launch test.
  const char* name;
  std::function<void(OpenCLContext&)> run;
  const char* argsMessage;
  const char* launchMessage;
};

// The contents are not chosen, since the tests here look at messages, levels and slots and never
// at pixels.
Ref<Tensor> fakeBytes(const Shape& shape) {
  Ref<Tensor> t(new Tensor(TensorType::u8, shape));
  t->cpuWrite();
  return t;
}

// Lists a run for each kind of image layer. Each call of run creates a new layer on the context it
// is given, so the list holds no state between tests or contexts. A new layer kind needs an entry
// here to have its two messages checked.
std::vector<ImageLayerRun> imageLayerRuns() {
  using tessel::Layer;
  // Takes hold of the raw pointer the factory returns, so the layer is released at the end of the
  // statement even when the run throws. The entries capture this helper by value because they
  // outlive the function.
  const auto own = [](Layer* l) { return Ref<Layer>(l); };
  return {
      {"input transform",
       [=](OpenCLContext& c) {
         const Bytes frame(16 * 8 * 3, 7);
         own(c.createInputTransform(3, 8, 4, 3, true, false, 0))->uploadRun(frame.data(), nullptr, nullptr, 16, 8, 48);
       },
       "OpenCLInputTransform - error setting args", "OpenCLInputTransform - could not clEnqueueNDRangeKernel"},
      {"output filter",
       [=](OpenCLContext& c) {
         Ref<Tensor> f = fakeBytes({8, 16, 3});
         own(c.createOutputFilter(1, 16, 8))->runUpdate(f, f, fakeBytes({8, 16}));
       },
       "OpenCLOutputFilter - error setting args", "OpenCLOutputFilter - could not clEnqueueNDRangeKernel"},
      {"output update",
       [=](OpenCLContext& c) {
         Ref<Tensor> f = fakeBytes({8, 16, 3});
         own(c.createOutputUpdate(16, 8, true))->runUpdate(f, f, fakeBytes({8, 16}));
       },
       "OpenCLOutputUpdate - error setting args", "OpenCLOutputUpdate - could not clEnqueueNDRangeKernel"},
      {"change detector",
       [=](OpenCLContext& c) {
         Ref<Tensor> f = fakeBytes({8, 16, 3});
         own(c.createChangeDetector())->runUpdate(f, nullptr, f);
       },
       "OpenCLChangeDetector - error setting args", "OpenCLChangeDetector - could not clEnqueueNDRangeKernel"},
      {"compositor",
       [=](OpenCLContext& c) {
         own(c.createCompositor(16, 8, 0, 0, 48, 3, false))
             ->runComposite3(fakeBytes({8, 16, 3}), fakeBytes({8, 16, 3}), nullptr, fakeBytes({8, 16}));
       },
       "OpenCLCompositorLayer - error setting args", "OpenCLCompositorLayer - could not clEnqueueNDRangeKernel"},
      {"two-plane compositor",
       [=](OpenCLContext& c) {
         // The two-plane path has its own argument message, with nv12 in it, but shares the launch
         // message with the packed path.
         own(c.createCompositor(16, 8, 0, 0, 16, 2, false))
             ->runComposite5(fakeBytes({8, 16}), fakeBytes({4, 16}), fakeBytes({8, 16}), fakeBytes({4, 16}), nullptr,
                             nullptr, fakeBytes({8, 16}));
       },
       "OpenCLCompositorLayer nv12 - error setting args", "OpenCLCompositorLayer - could not clEnqueueNDRangeKernel"},
      {"alpha combination",
       [=](OpenCLContext& c) {
         own(c.createAlphaCombine(16, 8, 0, 0, 48, 3))->runPair(fakeBytes({8, 16, 3}), nullptr, fakeBytes({8, 16}));
       },
       "OpenCLAlphaCombine - error setting args", "OpenCLAlphaCombine - could not clEnqueueNDRangeKernel"},
      {"overlay",
       [=](OpenCLContext& c) {
         own(c.createOverlay(false, 3))
             ->runFilter(fakeBytes({8, 16, 3}), fakeBytes({8, 16, 3}), nullptr, fakeBytes({8, 16}));
       },
       "OpenCLOverlay - error setting args", "OpenCLOverlay - could not clEnqueueNDRangeKernel"},
      {"horizontal blur",
       [=](OpenCLContext& c) {
         own(c.createBlur(16, 8, 16, 3))->runPair(fakeBytes({8, 16, 3}), nullptr, fakeBytes({8, 16}));
       },
       "OpenCLBlurX - error setting args", "OpenCLBlurX - could not clEnqueueNDRangeKernel"},
      {"vertical blur",
       [=](OpenCLContext& c) {
         // The vertical pass takes the horizontal pass's output, so its input is made by hand in
         // that form: floats, width before height, and three colours plus one.
         Ref<Tensor> sums(new Tensor(TensorType::f32, Shape{16, 8, 4}));
         sums->cpuWrite();
         own(c.createRegionBlur(16, 8, 0, 0, 16, 8, 3))->runBlur(sums);
       },
       "OpenCLBlurY - error setting args", "OpenCLBlurY - could not clEnqueueNDRangeKernel"},
      {"background blur",
       [=](OpenCLContext& c) { own(c.createBackgroundBlur(16, 8))->runBlur(fakeBytes({8, 16, 3})); },
       "OpenCLBgBlur - error setting args", "OpenCLBgBlur - could not clEnqueueNDRangeKernel"},
  };
}

// The refusal has to stop each layer before its launch, print the runtime's code and surface as an
// error with the layer's own text.
TEST_F(FakeImageLayers, RefusedArgumentsPrintTheCodeAndRaiseTheLayersMessage) {
  // Works on a copy of the fake's table with one entry replaced. It is installed before the
  // context is created.
  tessel::ocl::ClEntryTable table = ocltest::fakecl::table();
  table.clSetKernelArg = &refusedImageArg;
  install(table);
  Ref<OpenCLContext> c = fakeContext();
  ASSERT_TRUE(c);
  for (const ImageLayerRun& r : imageLayerRuns()) {
    // The capture ends before the checks, so a failed expectation is still printed and not
    // swallowed with the layer's output.
    testing::internal::CaptureStdout();
    const std::string message = ocltest::failureOf([&] { r.run(*c); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, r.argsMessage) << r.name;
    EXPECT_NE(printed.find("Error setting kernel arg -51\n"), std::string::npos) << r.name << ": " << printed;
  }
  // Counted over all the runs: not one of them went on to launch after its refused argument.
  EXPECT_EQ(fakeScript().launches, 0);
}

// A launch entry that returns an error and one that is null must end in the same message, so a
// layer may not call the entry without checking it.
TEST_F(FakeImageLayers, RefusedAndMissingLaunchesRaiseTheLaunchMessage) {
  for (bool missing : {false, true}) {
    tessel::ocl::ClEntryTable table = ocltest::fakecl::table();
    table.clEnqueueNDRangeKernel = missing ? nullptr : &refusedImageLaunch;
    install(table);
    Ref<OpenCLContext> c = fakeContext();
    ASSERT_TRUE(c);
    for (const ImageLayerRun& r : imageLayerRuns())
      EXPECT_EQ(ocltest::failureOf([&] { r.run(*c); }), r.launchMessage) << r.name << (missing ? " (missing)" : "");
  }
}

// Refuses the first, second and third write in turn and expects the message to name the matching
// plane, counted from 0.
TEST_F(FakeImageLayers, RefusedPlaneUploads) {
  tessel::ocl::ClEntryTable table = ocltest::fakecl::table();
  table.clEnqueueWriteBuffer = &refusedImageWrite;
  install(table);
  Ref<OpenCLContext> c = fakeContext();
  const Bytes luma(64 * 16, 1), chroma(32 * 8, 2);
  for (int plane : {0, 1, 2}) {
    Ref<tessel::Layer> layer(c->createInputTransform(5, 8, 8, 3, true, false, 0));
    // The count restarts for each new layer, so that plane + 1 numbers the writes of this upload
    // alone. Without it the second pass would start from the writes of the first.
    fakeScript().writes = 0;
    refusedImageWriteAt = plane + 1;
    // The second and third planes share the 32 x 8 chroma bytes, as only the order of the writes
    // matters here.
    EXPECT_EQ(ocltest::failureOf([&] { layer->uploadRun(luma.data(), chroma.data(), chroma.data(), 64, 16, 64); }),
              "OpenCLInputTransform - Could not upload buffer" + std::to_string(plane));
  }
  // The number is a global, so it is put back to 0, which refuses nothing.
  refusedImageWriteAt = 0;
}

// Fails the read-back once, checks what the detector leaves behind, then lets the same detector
// run again with reads working.
TEST_F(FakeImageLayers, FailedReadBackKeepsTheLevelAndRestoresTheSlot) {
  tessel::ocl::ClEntryTable table = ocltest::fakecl::table();
  table.clEnqueueReadBuffer = &slotWatchingRead;
  install(table);
  Ref<OpenCLContext> c = fakeContext();
  slotWatchContext = c.get();
  Ref<tessel::Layer> detector(c->createChangeDetector());
  Ref<Tensor> f = fakeBytes({8, 16, 3});
  // Slot 4 differs both from slot 2, used during the read, and from 0, so the later check can tell
  // a restored slot from either.
  c->selectIndex(4);
  fakeScript().readResult = CL_OUT_OF_RESOURCES;
  EXPECT_EQ(ocltest::failureOf([&] { detector->runUpdate(f, nullptr, f); }),
            "oclDownload - could not clEnqueueReadBuffer");
  // 100 is the level of a detector without a finished run, so the failed one has left no partial
  // result.
  EXPECT_EQ(detector->getLevel(), 100.0);
  EXPECT_EQ(slotAtImageRead, 2) << "the counts are read under sleep slot 2";
  // selectIndex returns the slot selected until then, so this reads the slot while changing it to
  // 0.
  EXPECT_EQ(c->selectIndex(0), 4) << "the slot selected before the run";
  fakeScript().readResult = CL_SUCCESS;
  detector->runUpdate(f, nullptr, f);
  EXPECT_EQ(detector->getLevel(), 0.0) << "the fake's counts are zeros";
  // Clears the global pointer before the context goes away with this test, because
  // slotWatchingRead would otherwise follow it.
  slotWatchContext = nullptr;
}

}  // namespace
