// The layers' argument and launch failures, on the fake runtime: one row
// per message.
#include <gtest/gtest.h>

#include "FakeOpenCL.h"
#include "OpenCLTestSupport.h"

namespace {

using namespace ocltest;
using tessel::ocl::OpenCLContext;

// Makes layers fail on purpose and checks that each failure names the layer and the step. Each row
// scripts either a failing kernel argument or a failing launch, creates a fresh layer on one
// shared context, runs it on small tensors and compares the exception text. The script keeps its
// values between rows, so they are set again before each run and restored at the end.
class FakeLayerFailures : public FakeOpenCLTest {};

TEST_F(FakeLayerFailures, ArgumentAndLaunchMessages) {
  Ref<OpenCLContext> c = fakeContext();
  auto image = [](const Shape& s) { return seededTensor(TensorType::f32, s, 1); };
  struct Row {
    const char* what;
    // Number of the first argument call to fail, counted from 0. The global pool row with 4 lets
    // calls 0 to 3 pass, which gets beyond the arguments of the H step and reaches the second
    // message.
    int argFailFrom;  // -1: the launch fails instead
    std::function<tessel::Layer*()> make;
    int inputs;
    const char* message;
  } rows[] = {
      {"max pool", 0, [&] { return c->createMaxPool(2, 2, 2, 2, {}); }, 1, "OpenCLMaxPool - error setting args"},
      {"max pool", -1, [&] { return c->createMaxPool(2, 2, 2, 2, {}); }, 1,
       "OpenCLMaxPool - could not clEnqueueNDRangeKernel"},
      {"concat", 0, [&] { return c->createConcat(-1); }, 2, "OpenCLConcat - error setting args"},
      {"concat", -1, [&] { return c->createConcat(-1); }, 2, "OpenCLConcat - could not clEnqueueNDRangeKernel"},
      {"eltwise", 0, [&] { return c->createEltwise(1); }, 2, "OpenCLEltwise - error setting args"},
      {"eltwise", -1, [&] { return c->createEltwise(1); }, 2, "OpenCLEltwise - could not clEnqueueNDRangeKernel"},
      {"global pool", 0, [&] { return c->createGlobalPool(true); }, 1, "openclGlobalPool H - error setting args"},
      {"global pool", 4, [&] { return c->createGlobalPool(true); }, 1, "openclGlobalPool - error setting args"},
      {"global pool", -1, [&] { return c->createGlobalPool(true); }, 1,
       "openclGlobalPool - could not clEnqueueNDRangeKernel"},
      {"up-sampling", 0, [&] { return c->createUpSampling2D(2, 2, 0); }, 1, "OpenCLUpSampling2D - error setting args"},
      {"up-sampling", -1, [&] { return c->createUpSampling2D(2, 2, 0); }, 1,
       "OpenCLUpSampling2D - could not clEnqueueNDRangeKernel"},
  };
  for (const Row& r : rows) {
    fakeScript().argFailFrom = r.argFailFrom;
    // The count goes on across rows unless cleared, and argFailFrom is measured against it.
    fakeScript().argCalls = 0;
    fakeScript().launchResult = r.argFailFrom < 0 ? CL_OUT_OF_RESOURCES : CL_SUCCESS;
    Ref<tessel::Layer> layer(r.make());
    ASSERT_TRUE(layer) << r.what;
    testing::internal::CaptureStdout();
    const std::string message = failureOf([&] {
      if (r.inputs == 1)
        layer->run(image({4, 4, 16}), nullptr);
      else
        layer->run2(image({4, 4, 16}), image({4, 4, 16}), nullptr);
    });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, r.message) << r.what;
    // -50 is CL_INVALID_ARG_VALUE. Launch rows set their arguments successfully, so this line is
    // expected only from argument rows.
    if (r.argFailFrom >= 0) { EXPECT_NE(printed.find("Error setting kernel arg -50\n"), std::string::npos) << printed; }
  }
  fakeScript().argFailFrom = -1;
  fakeScript().launchResult = CL_SUCCESS;
}

}  // namespace
