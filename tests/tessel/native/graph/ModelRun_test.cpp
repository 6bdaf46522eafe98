/*
 * Runs small graphs of test layers through the model and checks the values, which layers ran,
 * which tensors and buffers were reused, and what is printed. Nodes are numbered in the order they
 * are added, with the input as 0, and the input and output lists hold those numbers; the outputs
 * must be set before a run. Calc layers add a constant, so an expected value is the input plus the
 * constants along its path. Later groups cover cropping to another node's size, producers that
 * write straight into a concatenation, timing output and byte outputs.
 */
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "GraphTestSupport.h"
#include "RunDoubles.h"
#include "tessel/native/graph/RunUtilities.h"
#include "tessel/native/layers/LogitToByte.h"

using namespace tessel;
using graphtest::CalcLayer;
using graphtest::failureOf;
using graphtest::floats;
using graphtest::RunModel;
using graphtest::valuesOf;

namespace {
// input -> A (+1) -> B (+2) -> C (+3), every node one input.
struct Chain : RunModel {
  CalcLayer *a, *b, *c;
  Chain() {
    input();
    a = &calc("A", {0}, 1);
    b = &calc("B", {1}, 2);
    c = &calc("C", {2}, 3);
    model->setOutputLayers({3});
  }
};
}  // namespace

TEST(ModelRun, ChainGivesItsValuesAndTheSecondRunAllocatesNothing) {
  Chain m;
  Ref<Tensor> in = floats({2, 3, 1}, {0, 1, 2, 3, 4, 5});
  Ref<Tensor> first = m.model->run(in, false);
  EXPECT_EQ(valuesOf(*first), (std::vector<float>{6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(m.model->getOutput(0), first);
  EXPECT_EQ(m.model->planCount, 1);
  // Pooled nodes were offered their bound tensors.
  EXPECT_EQ(m.a->lastOffered, m.node("A").output.get());

  // Counting starts after the first run has planned the graph and made its buffers, and with the
  // input already built, so the second run alone is measured.
  graphtest::startCountingAllocations();
  Ref<Tensor> second = m.model->run(in, false);
  EXPECT_EQ(graphtest::stopCountingAllocations(), 0);
  EXPECT_EQ(second, first);  // the output node's tensor is offered again
  EXPECT_EQ(m.model->planCount, 1);
  EXPECT_EQ(m.a->runs, 2);
  // C is offered the tensor the caller still holds as first. A kept result is thus the object the
  // next run fills, and code that needs the old values must copy them.
  EXPECT_EQ(m.c->lastOffered, first.get());
  EXPECT_EQ(failureOf([&] { m.model->getOutput(1); }), "Invalid output index");
}

TEST(ModelRun, FailsBeforeTheOutputsAreBuiltAndRecoversAfterAFailedRun) {
  RunModel unbuilt;
  unbuilt.input();
  unbuilt.calc("A", {0});
  EXPECT_EQ(failureOf([&] { unbuilt.model->run(floats({1}, {0}), false); }), "Model output is not built");

  Chain m;
  m.b->failRuns = 1;
  Ref<Tensor> in = floats({1, 2, 1}, {1, 2});
  EXPECT_EQ(failureOf([&] { m.model->run(in, false); }), "calc failure");
  // B throws before C has its turn.
  EXPECT_EQ(m.c->runs, 0);
  EXPECT_EQ(valuesOf(*m.model->run(in, false)), (std::vector<float>{7, 8}));
  // A ran in the failed run and again in the good one: a retry starts from the input and does not
  // resume at B.
  EXPECT_EQ(m.a->runs, 2);
}

TEST(ModelRun, SharedNodesRunOncePerRunForSeveralOutputs) {
  RunModel m;
  m.input();
  CalcLayer& a = m.calc("A", {0}, 1);
  m.calc("B", {1}, 10);
  m.calc("C", {1}, 100);
  m.model->setOutputLayers({2, 3});
  Ref<Tensor> in = floats({1, 1, 2}, {1, 2});
  Ref<Tensor> out = m.model->run(in, false);
  // B and C both read A; walking the graph once per output would make this 2.
  EXPECT_EQ(a.runs, 1);
  EXPECT_EQ(valuesOf(*out), (std::vector<float>{12, 13}));
  EXPECT_EQ(valuesOf(*m.model->getOutput(1)), (std::vector<float>{102, 103}));
}

TEST(ModelRun, UInt8InputIsConvertedWhenTheFirstLayerWantsFloats) {
  std::vector<uint8_t> bytes{0, 7, 200, 255};
  Ref<Tensor> in(new Tensor(TensorType::u8, {2, 2, 1}, bytes.data()));
  {
    Chain m;
    Ref<Tensor> out = m.model->run(in, false);
    EXPECT_EQ(m.a->lastInputType, TensorType::f32);
    EXPECT_EQ(m.model->inputNode->elementType, TensorType::f32);  // planned for Float32
    // Bytes become floats without scaling: 255 gives 261, which a byte could not hold.
    EXPECT_EQ(valuesOf(*out), (std::vector<float>{6, 13, 206, 261}));
    graphtest::startCountingAllocations();
    m.model->run(in, false);
    EXPECT_EQ(graphtest::stopCountingAllocations(), 0);  // the converted copy is reused
    EXPECT_EQ(m.model->planCount, 1);
  }
  {
    Chain m;
    // With this set, the caller's byte tensor itself becomes the input node's output, with no
    // converted copy in between.
    m.a->takesUInt8 = true;
    m.model->run(in, false);
    EXPECT_EQ(m.a->lastInputType, TensorType::u8);
    EXPECT_EQ(m.model->inputNode->elementType, TensorType::u8);
    EXPECT_EQ(m.node("input").output, in);
  }
}

TEST(ModelRun, MeansAreSubtractedFromTheModelsOwnCopy) {
  Chain m;
  m.model->inputNode->inputMeans = {1, 2, 3};
  Ref<Tensor> in = floats({1, 2, 3}, {10, 20, 30, 40, 50, 60});
  // One mean per channel, repeated for each pixel: 10 - 1 + 6 = 15, 20 - 2 + 6 = 24, and in the
  // second pixel 40 - 1 + 6 = 45.
  EXPECT_EQ(valuesOf(*m.model->run(in, false)), (std::vector<float>{15, 24, 33, 45, 54, 63}));
  EXPECT_EQ(valuesOf(*in), (std::vector<float>{10, 20, 30, 40, 50, 60}));  // the caller's tensor as it was
  graphtest::startCountingAllocations();
  // If the means came off an already reduced copy, the first pixel would now give 14, 22, 30.
  Ref<Tensor> again = m.model->run(in, false);
  EXPECT_EQ(graphtest::stopCountingAllocations(), 0);
  EXPECT_EQ(valuesOf(*again), (std::vector<float>{15, 24, 33, 45, 54, 63}));  // subtracted once

  // UInt8 with means: Float32 from the start, also for the planning.
  std::vector<uint8_t> bytes{1, 2, 3, 4, 5, 6};
  // A would accept bytes now, but the means still force floats: 1 - 1 + 6 = 6 and 4 - 1 + 6 = 9.
  m.a->takesUInt8 = true;
  EXPECT_EQ(valuesOf(*m.model->run(new Tensor(TensorType::u8, {1, 2, 3}, bytes.data()), false)),
            (std::vector<float>{6, 6, 6, 9, 9, 9}));
  EXPECT_EQ(m.model->preparedType, TensorType::f32);

  EXPECT_EQ(failureOf([&] { m.model->run(floats({1, 1, 2}, {1, 2}), false); }),
            "Model - the input needs 3 channels for its means");
}

TEST(ModelRun, ThreeOrMoreInputsGoToRunMany) {
  RunModel m;
  m.input();
  m.calc("A", {0}, 1);
  m.calc("B", {0}, 2);
  m.calc("C", {0}, 3);
  CalcLayer& sum = m.calc("sum", {1, 2, 3}, 0);
  m.model->setOutputLayers({4});
  Ref<Tensor> out = m.model->run(floats({1, 1, 2}, {1, 2}), false);
  // The three inputs arrive in one call: (1 + 1) + (1 + 2) + (1 + 3) = 9.
  EXPECT_EQ(sum.lastManyCount, 3u);
  EXPECT_EQ(valuesOf(*out), (std::vector<float>{9, 12}));
  // The entries are null after the run, so the node does not keep its producers' tensors alive.
  for (const auto& t : m.node("sum").manyInputs) EXPECT_EQ(t, nullptr);
}

TEST(ModelRun, NodeWithoutInputsAnswersItsCachedOutput) {
  RunModel m;
  m.input();
  CalcLayer& constant = m.calc("const", {}, 0, {1, 1, 2});
  // The node has nothing to compute from, so this tensor feeds the sum: 1 + 5 = 6 and 2 + 6 = 8.
  constant.cached = floats({1, 1, 2}, {5, 6});
  m.calc("sum", {0, 1}, 0);
  m.model->setOutputLayers({2});
  EXPECT_EQ(valuesOf(*m.model->run(floats({1, 1, 2}, {1, 2}), false)), (std::vector<float>{6, 8}));
}

TEST(ModelRun, EightBitOutputsGoThroughTheLogitsLayer) {
  Chain m;
  // This layer adds 1000, so 0 + 6 + 1000 = 1006 shows that the byte request sent C's result
  // through it.
  Ref<CalcLayer> logits(new CalcLayer("logits", 1000));
  m.model->logitsLayer = logits;
  // Not zero, so that the check below can see the run reset it.
  m.model->frameCounter = 5;
  Ref<Tensor> out = m.model->run(floats({1, 1, 1}, {0}), true);
  EXPECT_EQ(valuesOf(*out), (std::vector<float>{1006}));
  EXPECT_EQ(logits->runs, 1);
  EXPECT_EQ(m.model->frameCounter, 0);
}

// ---- crop-to nodes

namespace {
// input [4, 4, 2] -> A; S [2, 3, 1]; cropTo(A, S) -> D (+0).
struct CropModel : RunModel {
  CalcLayer *a, *s;
  graphtest::CropStub* crop;
  CropModel(Shape sizeShape = {2, 3, 1}) {
    input();
    a = &calc("A", {0}, 0);
    s = &calc("S", {0}, 0, sizeShape);
    // The nodes are input 0, A 1, S 2, cropTo 3 and D 4. The crop takes its pixels from its first
    // input and its height and width from the second.
    crop = &add(Ref<graphtest::CropStub>(new graphtest::CropStub), "cropTo", {1, 2}, kindCropTo);
    calc("D", {3}, 0);
    model->setOutputLayers({4});
  }
};

// Each value is its own index, so a result shows which input position it came from.
std::vector<float> ramp(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i);
  return v;
}
}  // namespace

TEST(ModelRun, CropToAsksItsProducerForTheSize) {
  CropModel m;
  m.a->acceptsSize = true;
  Ref<Tensor> out = m.model->run(floats({4, 4, 2}, ramp(32)), false);
  // Height and width come from S, while the two channels stay A's own. That makes 12 values, 0 to
  // 11 without a gap; a cut would have skipped 6 and 7.
  EXPECT_EQ(m.a->requested, (Shape{2, 3}));
  EXPECT_EQ(m.crop->runs, 0);  // the producer made the size itself
  EXPECT_EQ(out->shape(), (Shape{2, 3, 2}));
  EXPECT_EQ(valuesOf(*out), ramp(12));  // A computed its first 2 x 3 pixels
  LayerInfo& a = m.node("A");
  LayerInfo& crop = m.node("cropTo");
  EXPECT_EQ(a.output->shape(), (Shape{2, 3, 2}));
  // The smaller output still lies in A's pool slot, and the crop node passes on the same memory
  // without a copy.
  EXPECT_EQ(a.output->data(), m.model->bufferPool.slots[static_cast<size_t>(a.bufferIndex)].data);
  EXPECT_EQ(crop.output->data(), a.output->data());
}

TEST(ModelRun, CropToCutsWhenTheProducerCannotMakeTheSize) {
  CropModel m;
  Ref<Tensor> out = m.model->run(floats({4, 4, 2}, ramp(32)), false);
  EXPECT_EQ(m.crop->runs, 1);
  // An input row holds 4 pixels of 2 channels, 8 values. Keeping 3 pixels gives 0 to 5 from row 0,
  // drops 6 and 7, and goes on at 8 in row 1.
  EXPECT_EQ(valuesOf(*out), (std::vector<float>{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}));
  EXPECT_NE(m.node("cropTo").output->data(), m.node("A").output->data());
}

TEST(ModelRun, CropToALargerSizeGrowsTheSharedSlot) {
  // Asked for 6 x 5 pixels of a producer planned for 4 x 4.
  CropModel m({6, 5, 1});
  m.a->acceptsSize = true;
  Ref<Tensor> out = m.model->run(floats({4, 4, 2}, ramp(32)), false);
  LayerInfo& a = m.node("A");
  EXPECT_EQ(a.output->shape(), (Shape{6, 5, 2}));
  // The output needs 6 x 5 x 2 floats, 240 bytes, against 128 planned. The slot is looked up after
  // the run because its memory may have been replaced by then.
  EXPECT_EQ(a.output->data(), m.model->bufferPool.slots[static_cast<size_t>(a.bufferIndex)].data);
  EXPECT_EQ(out->shape(), (Shape{6, 5, 2}));
  EXPECT_EQ(valuesOf(*out), valuesOf(*a.output));
}

TEST(ModelRun, PushOutputSizeNeverBindsMoreThanTheSlotHolds) {
  Chain m;
  m.a->acceptsSize = true;
  m.model->run(floats({2, 2, 1}, {1, 2, 3, 4}), false);
  LayerInfo& a = m.node("A");
  // Bound by reference, so the checks below compare with whatever the slot holds at that moment.
  const Ref<TensorData>& slot = m.model->bufferPool.slots[static_cast<size_t>(a.bufferIndex)].data;
  // The arguments are width, then height, while shapes put height first: (1, 2) gives {2, 1, 1},
  // whose 8 bytes fit the slot.
  EXPECT_TRUE(a.pushOutputSize(1, 2));
  EXPECT_EQ(a.output->shape(), (Shape{2, 1, 1}));
  EXPECT_EQ(a.output->data(), slot);
  EXPECT_TRUE(a.pushOutputSize(3, 3));  // 36 bytes: more than the slot's 16
  EXPECT_EQ(a.output->shape(), (Shape{3, 3, 1}));
  EXPECT_NE(a.output->data(), slot);
  m.a->acceptsSize = false;
  // A refused size changes nothing: the output keeps its shape from the call before.
  EXPECT_FALSE(a.pushOutputSize(1, 1));
  EXPECT_EQ(a.output->shape(), (Shape{3, 3, 1}));
}

// ---- linked concatenation

namespace {
struct LinkedModel : RunModel {
  graphtest::LinkedProducer *p1, *p2;
  graphtest::ConcatStub* concat;
  LinkedModel() {
    input();
    calc("pre", {0}, 0);
    // The numbers are the channel count and the first added value: for input x, P1 writes x + 1
    // and x + 2, and P2 writes x + 10 to x + 12.
    p1 = &add(Ref<graphtest::LinkedProducer>(new graphtest::LinkedProducer("P1", 2, 1)), "P1", {1});
    p2 = &add(Ref<graphtest::LinkedProducer>(new graphtest::LinkedProducer("P2", 3, 10)), "P2", {1});
    concat = &add(Ref<graphtest::ConcatStub>(new graphtest::ConcatStub), "concat", {2, 3}, kindConcat);
    calc("out", {4}, 0);
    model->setOutputLayers({5});
  }
};
}  // namespace

TEST(ModelRun, LinkedConcatenationIsWrittenByItsProducers) {
  LinkedModel m;
  Ref<Tensor> out = m.model->run(floats({1, 2, 1}, {100, 200}), false);
  // The join's tensor must exist before its producers run, since they write into it and the join
  // layer itself does not run.
  EXPECT_TRUE(m.node("concat").allocateFirst);
  EXPECT_EQ(m.concat->runs, 0);
  EXPECT_EQ(m.p1->offset, 0);
  // P2 starts after P1's two channels, so a pixel is five values wide: 101, 102, then 110, 111,
  // 112.
  EXPECT_EQ(m.p2->offset, 2);
  EXPECT_EQ(valuesOf(*out), (std::vector<float>{101, 102, 110, 111, 112, 201, 202, 210, 211, 212}));
  EXPECT_EQ(m.node("P1").output, m.node("concat").output);
  EXPECT_EQ(m.node("concat").output->quantization(), nullptr);
}

TEST(ModelRun, LinkedConcatenationJoinsTheQuantisationOfBothInputs) {
  LinkedModel m;
  // Minimums come first, then maximums, one entry per channel; 2 and 3 entries join to 5 in
  // channel order.
  m.p1->quant = new QuantizationData({0, -1}, {1, 2});
  m.p2->quant = new QuantizationData({0, 0, 0}, {3, 4, 5});
  m.model->run(floats({1, 1, 1}, {0}), false);
  Ref<QuantizationData> q = m.node("concat").output->quantization();
  ASSERT_TRUE(q);
  EXPECT_EQ(q->maximums, (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(q->minimums, (std::vector<float>{0, -1, 0, 0, 0}));
  m.model->run(floats({1, 1, 1}, {0}), false);
  EXPECT_EQ(m.node("concat").output->quantization(), q);  // unchanged records: the same joined one

  // One side without a record: the output gets none.
  m.p2->quant = nullptr;
  testing::internal::CaptureStdout();
  m.model->run(floats({1, 1, 1}, {0}), false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Odd quant count\n");
  EXPECT_EQ(m.node("concat").output->quantization(), nullptr);
}

TEST(ModelRun, LinkedInputThatWritesElsewhereFails) {
  LinkedModel m;
  m.p2->misbehave = true;
  EXPECT_EQ(failureOf([&] { m.model->run(floats({1, 1, 1}, {0}), false); }), "Badly linked input\n");
}

// ---- timing

TEST(ModelRun, VerboseModePrintsOneProgressLinePerLayer) {
  Chain m;
  m.model->setTimingMode(2);
  // The counter does not belong to this model, so its start is read and not assumed to be zero.
  const int32_t start = layerProgressCounter();
  testing::internal::CaptureStdout();
  m.model->run(floats({1}, {0}), false);
  std::string out = testing::internal::GetCapturedStdout();
  m.model->setTimingMode(0);
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += "progress:layer " + std::to_string(start + i) + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_FALSE(verboseProgress());
}

TEST(ModelRun, TimingReportIsPrintedWhenMode3IsSwitchedOff) {
  Chain m;
  // Times are set in seconds and printed in milliseconds: 0.0015 gives 1.50ms, and the three add
  // up to 253.50ms.
  m.a->fixedRunTime = 0.0015;
  m.b->fixedRunTime = 0.25;
  m.c->fixedRunTime = 0.002;
  m.node("A").output = new Tensor(TensorType::f32, {512, 1024, 64});  // no bytes until used
  m.node("B").output = new Tensor(TensorType::f32, {10, 4});
  m.node("C").output = nullptr;

  m.model->setTimingMode(3);
  EXPECT_TRUE(accurateTiming());
  testing::internal::CaptureStdout();
  m.model->setTimingMode(0);
  std::string report = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(accurateTiming());
  auto pad = [](size_t n) { return std::string(n, ' '); };
  // Layer labels are right-aligned to 25 characters and the total's to 20. Sizes print width
  // first, so {512, 1024, 64} reads 1024x512x64; C has no output and so no size.
  EXPECT_EQ(report, pad(10) + "A [1024x512x64] : 1.50ms\n" + pad(17) + "B [4x10] : 250.00ms\n" + pad(24) +
                        "C : 2.00ms\n" + pad(15) + "Total : 253.50ms\n");

  // The report belongs to leaving mode 3: neither 0 to 0 nor 2 to 0 prints it.
  testing::internal::CaptureStdout();
  m.model->setTimingMode(0);
  m.model->setTimingMode(2);
  m.model->setTimingMode(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ModelRun, TimingLabelCountsMissingDimensionsAsOne) {
  Chain m;
  m.a->fixedRunTime = m.b->fixedRunTime = m.c->fixedRunTime = 0;
  m.node("A").output = new Tensor(TensorType::f32, {5});
  m.node("B").output = new Tensor(TensorType::f32, {2, 3, 4, 5});
  m.node("C").output = new Tensor(TensorType::f32, {1, 1, 1});
  m.node("C").name = std::string(1200, 'x');
  testing::internal::CaptureStdout();
  m.model->printTimingReport();
  std::string report = testing::internal::GetCapturedStdout();
  // A single dimension counts as the height, with width and channels 1. The fourth dimension of B
  // is left out.
  EXPECT_NE(report.find("       A [1x5x1] : 0.00ms\n"), std::string::npos);
  EXPECT_NE(report.find("       B [3x2x4] : 0.00ms\n"), std::string::npos);
  // The name alone passes the limit, so 999 of its characters stay and the size after it is lost.
  EXPECT_NE(report.find(std::string(999, 'x') + " : 0.00ms\n"), std::string::npos);  // cut at 1000 characters
}

TEST(ModelRun, ByteOutputsAreTheLogitBytesOfTheFloatRunOnePerOutput) {
  // input -> A (+1) and input -> B (-1): two Float32 outputs of one shape.
  RunModel m;
  m.input();
  m.calc("A", {0}, 1);
  m.calc("B", {0}, -1);
  m.model->setOutputLayers({1, 2});
  const std::vector<float> in{-4, -1.5f, 0, 1.25f, 2, 9};
  const auto bytesOf = [](const Tensor& t) {
    const uint8_t* p = t.cpuRead<uint8_t>();
    return std::vector<uint8_t>(p, p + t.elementCount());
  };
  const auto logitBytes = [](const Tensor& t) {
    std::vector<uint8_t> b;
    for (float v : valuesOf(t)) b.push_back(logitToByte(v));
    return b;
  };
  m.model->run(floats({2, 3, 1}, in), false);
  // Turned into separate vectors now, before the next run can reuse the output tensors.
  const std::vector<uint8_t> wantA = logitBytes(*m.model->getOutput(0)), wantB = logitBytes(*m.model->getOutput(1));
  // If both outputs gave the same bytes, mixing them up would go unnoticed below.
  ASSERT_NE(wantA, wantB);

  Ref<Tensor> first = m.model->run(floats({2, 3, 1}, in), true);
  ASSERT_EQ(first->type(), TensorType::u8);
  EXPECT_EQ(bytesOf(*first), wantA);
  EXPECT_NE(m.model->getOutput(1), first);
  EXPECT_EQ(bytesOf(*m.model->getOutput(1)), wantB);
  // Fetching output 1 must not have replaced the byte tensor of output 0.
  EXPECT_EQ(m.model->getOutput(0), first);
}
