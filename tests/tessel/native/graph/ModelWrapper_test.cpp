/*
 * Checks that a wrapper around a model passes each call to the right place: input settings to the
 * first layer, shape, boxes and activation to output 0, and timing to the model's timing mode. The
 * fixture's two outputs differ in their constants and in what they report, so an answer from the
 * wrong one shows. The other tests cover failed runs and loads, whose messages must reach the
 * host, a model without layers, and the cache directory setting.
 */
#include "tessel/native/graph/ModelWrapper.h"

#include <gtest/gtest.h>

#include "GraphTestSupport.h"
#include "RunDoubles.h"

using namespace tessel;
using graphtest::CalcLayer;
using graphtest::failureOf;
using graphtest::floats;
using graphtest::valuesOf;

namespace {
// input -> first (+1) -> out0 (+2); first -> out1 (+3).
struct Wrapped : graphtest::RunModel {
  CalcLayer *first, *out0, *out1;
  Ref<ModelWrapper> wrapper;
  Wrapped() {
    input();
    first = &calc("first", {0}, 1);
    out0 = &calc("out0", {1}, 2);
    out1 = &calc("out1", {1}, 3);
    model->setOutputLayers({2, 3});
    // Width comes first here, but shapes put height first, so getInputShape answers {480, 640, 3}.
    model->setInputSize(640, 480);
    model->inputChannels = 3;
    out0->reportedOutputShape = {1, 2, 3};
    out1->boxClass = 9;
    wrapper = new ModelWrapper(model);
  }
};
}  // namespace

TEST(ModelWrapper, RunsTheModelAndAnswersItsFirstOutput) {
  Wrapped w;
  EXPECT_EQ(w.wrapper->getName(), "ModelWrapper");
  // The second tensor is offered as the output, yet the answer is the model's own output 0: 1 + 1
  // + 2 = 4.
  Ref<Tensor> out = w.wrapper->run(floats({1, 1, 2}, {1, 2}), floats({1}, {0}));
  EXPECT_EQ(valuesOf(*out), (std::vector<float>{4, 5}));
  EXPECT_EQ(out->refCount(), 3);  // ours, the model's outputs and its output node
  EXPECT_EQ(out, w.model->getOutput(0));
  EXPECT_EQ(w.wrapper->getOutputCount(), 2);
  EXPECT_EQ(valuesOf(*w.wrapper->getOutput(1)), (std::vector<float>{5, 6}));
  EXPECT_EQ(failureOf([&] { w.wrapper->getOutput(2); }), "Invalid output index");
  EXPECT_EQ(w.wrapper->timedRuns(), 1);
}

TEST(ModelWrapper, ForwardsToTheFirstLayerAndToOutputZero) {
  Wrapped w;
  EXPECT_EQ(w.wrapper->getModel(), w.model.get());
  EXPECT_EQ(w.wrapper->getInputShape(), (Shape{480, 640, 3}));
  EXPECT_EQ(w.wrapper->getOutputShape(), (Shape{1, 2, 3}));
  std::vector<Box> boxes;
  w.wrapper->getBoxes(boxes);
  ASSERT_EQ(boxes.size(), 1u);
  // The box comes from out0, whose class was not changed; out1 would answer 9.
  EXPECT_EQ(boxes[0].classId, 7);

  w.out0->acceptsActivation = true;
  EXPECT_TRUE(w.wrapper->setActivation(2));
  EXPECT_EQ(w.out0->activationsOffered.back(), 2);
  // Earlier offers to out1 are allowed for; what matters is that this call's 2 did not reach it.
  EXPECT_TRUE(w.out1->activationsOffered.empty() || w.out1->activationsOffered.back() != 2);

  w.wrapper->setPadInput();
  EXPECT_EQ(w.first->padInputCalls, 1);
  w.wrapper->removeMean({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(w.first->means, (std::vector<float>{1, 2, 3}));
  EXPECT_FALSE(w.wrapper->supportsUInt8Input());
  w.first->takesUInt8 = true;
  EXPECT_TRUE(w.wrapper->supportsUInt8Input());
  EXPECT_EQ(w.wrapper->setInputShape(1, {4, 4, 5}), 0);

  w.wrapper->setInternalTimes(true);
  EXPECT_EQ(w.model->timingMode, 3);
  // Leaving mode 3 prints the report, so the capture has to begin before the switch.
  testing::internal::CaptureStdout();
  w.wrapper->setInternalTimes(false);
  std::string report = testing::internal::GetCapturedStdout();
  EXPECT_EQ(w.model->timingMode, 0);
  EXPECT_NE(report.find("Total : "), std::string::npos);
}

TEST(ModelWrapper, AFailedRunIsTimedOnceAndTheNextRunWorks) {
  for (bool host : {false, true}) {
    Wrapped w;
    w.first->failRuns = 1;
    // The first pass fails with a standard exception and the second with a host one; both must
    // arrive as a HostException with their own message.
    w.first->hostFailure = host;
    // Standard failures reach the host with their message.
    testhost::connectInProcess();
    hostrt::CallScope scope;
    std::string message;
    try {
      w.wrapper->run(floats({1}, {0}), nullptr);
    } catch (const hostrt::HostException& e) {
      message = e.message();
    }
    EXPECT_EQ(message, host ? "calc host failure" : "calc failure");
    // The failed run counts too, and once.
    EXPECT_EQ(w.wrapper->timedRuns(), 1);
    // The single armed failure is used up, so this run gives 0 + 1 + 2 = 3.
    EXPECT_EQ(valuesOf(*w.wrapper->run(floats({1}, {0}), nullptr)), (std::vector<float>{3}));
    EXPECT_EQ(w.wrapper->timedRuns(), 2);
  }
}

TEST(ModelWrapper, LoadFailureReachesTheHostWithItsMessage) {
  testhost::connectInProcess();
  hostrt::CallScope scope;
  const uint8_t bytes[4] = {1, 2, 3, 4};
  std::string message;
  try {
    Ref<ModelWrapper> w(ModelWrapper::create(nullptr, bytes, sizeof bytes));
  } catch (const hostrt::HostException& e) {
    message = e.message();
  }
  EXPECT_EQ(message, "mad magic");
}

TEST(ModelWrapper, ModelWithoutLayersFailsCleanly) {
  Ref<ModelWrapper> w(new ModelWrapper(TsxModel::create(nullptr, nullptr)));
  EXPECT_EQ(failureOf([&] { w->setPadInput(); }), "ModelWrapper - the model has no first layer");
  EXPECT_EQ(failureOf([&] { w->getOutputShape(); }), "ModelWrapper - the model has no outputs");
  EXPECT_EQ(failureOf([&] { w->setActivation(1); }), "ModelWrapper - the model has no outputs");
  EXPECT_EQ(failureOf([&] { w->run(floats({1}, {0}), nullptr); }), "Model output is not built");
  // Of the four failing calls, run alone adds to the count.
  EXPECT_EQ(w->timedRuns(), 1);
}

TEST(ModelWrapper, CacheDirIsStored) {
  EXPECT_EQ(cacheDir(), L"");
  setCacheDir(L"/tmp/ocl cache");
  EXPECT_EQ(cacheDir(), L"/tmp/ocl cache");
  // The setting lives outside any object, so the test puts back the value it started from.
  setCacheDir(L"");
}
