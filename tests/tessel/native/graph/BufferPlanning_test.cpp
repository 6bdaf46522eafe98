#include <gtest/gtest.h>

#include "GraphDoubles.h"
#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::ModelBuilder;
using graphtest::StubLayer;

namespace {
const Shape kInput{4, 4, 3};

// Prepares, then checks the plan with the validator.
void plan(ModelBuilder& b, const Shape& shape = kInput, TensorType type = TensorType::f32) {
  b.model->prepare(shape, type);
  b.model->validateBufferPlan();
}
}  // namespace

TEST(BufferPlanning, ChainReusesSlots) {
  ModelBuilder b;
  b.input();
  b.node("A", {0}, kindPlain, {4, 4, 2});
  b.node("B", {1}, kindPlain, {4, 4, 3});
  b.node("C", {2}, kindPlain, {4, 4, 1});
  b.node("D", {3}, kindPlain, {4, 4, 5});
  b.model->setOutputLayers({4});
  plan(b);
  EXPECT_EQ(b.info("A").bufferIndex, 0);
  EXPECT_EQ(b.info("B").bufferIndex, 1);
  EXPECT_EQ(b.info("C").bufferIndex, 0);
  EXPECT_EQ(b.info("D").bufferIndex, -1);
  EXPECT_EQ(b.model->bufferPool.totalBytes, 4 * 4 * (2 + 3 + 1) * 4.0);
  ASSERT_EQ(b.model->bufferPool.slots.size(), 2u);
  EXPECT_EQ(b.model->bufferPool.slots[0].size, 4 * 4 * 2 * 4);
  // Bound tensors: own shapes on shared storage.
  EXPECT_EQ(b.info("A").output->data(), b.info("C").output->data());
  EXPECT_EQ(b.info("C").output->shape(), (Shape{4, 4, 1}));
  EXPECT_EQ(b.info("D").output, nullptr);
  EXPECT_EQ(b.stubs[2]->seenInputs, (std::vector<Shape>{{4, 4, 2}}));
}

TEST(BufferPlanning, SlotOfANodeReadTwiceIsFreeAfterBothReaders) {
  ModelBuilder b;
  b.input();
  b.node("A", {0});
  b.node("B", {1});
  b.node("C", {1});
  b.node("D", {2, 3});
  b.node("E", {4});
  b.node("F", {5});
  b.model->setOutputLayers({6});
  plan(b);
  EXPECT_EQ(b.info("A").lockCount, 2);
  EXPECT_EQ(b.info("D").lockCount, 1);
  EXPECT_EQ(b.info("A").bufferIndex, 0);
  EXPECT_EQ(b.info("B").bufferIndex, 1);
  EXPECT_EQ(b.info("C").bufferIndex, 2);  // A still locked by C's read
  EXPECT_EQ(b.info("D").bufferIndex, 0);  // A free after C
  EXPECT_EQ(b.info("E").bufferIndex, 1);
  for (const BufferSlot& s : b.model->bufferPool.slots) EXPECT_GE(s.locks, 0);
}

TEST(BufferPlanning, InPlaceActivationTakesTheConvolutionsSlot) {
  ModelBuilder b;
  b.input();
  b.node("conv", {0}, kindPlain, {4, 4, 8});
  b.node("act", {1}).inPlace = true;
  b.node("next", {2});
  b.node("out", {3});
  b.model->setOutputLayers({4});
  plan(b);
  EXPECT_TRUE(b.info("act").inPlace);
  EXPECT_EQ(b.info("act").bufferIndex, b.info("conv").bufferIndex);
  EXPECT_NE(b.info("next").bufferIndex, b.info("act").bufferIndex);

  // Another element type is not computed over its input.
  ModelBuilder typed;
  typed.input();
  typed.node("conv", {0});
  StubLayer& act = typed.node("act", {1});
  static const TensorType u8 = TensorType::u8;
  act.inPlace = true;
  act.outputType = &u8;
  typed.node("out", {2});
  typed.model->setOutputLayers({3});
  plan(typed);
  EXPECT_FALSE(typed.info("act").inPlace);
  EXPECT_NE(typed.info("act").bufferIndex, typed.info("conv").bufferIndex);
}

TEST(BufferPlanning, AnInPlaceNodeOfThreeInputsKeepsEveryInputUntilItRuns) {
  // join(A, B, C) with C made through a chain planned after A and B: the
  // join folds A and B into its slot before it reads C, and B is read
  // after the chain has run, so neither the chain nor C may take B's slot,
  // and the join may not take C's.
  ModelBuilder b;
  b.input();
  b.node("A", {0});
  b.node("B", {0});
  b.node("C1", {0});
  b.node("C", {3});
  b.node("join", {1, 2, 4}).inPlace = true;
  b.node("out", {5});
  b.model->setOutputLayers({6});
  plan(b);
  EXPECT_TRUE(b.info("join").inPlace);
  const int32_t slotA = b.info("A").bufferIndex, slotB = b.info("B").bufferIndex;
  for (const char* later : {"C1", "C"}) {
    EXPECT_NE(b.info(later).bufferIndex, slotA) << later;
    EXPECT_NE(b.info(later).bufferIndex, slotB) << later;
  }
  EXPECT_NE(b.info("join").bufferIndex, b.info("C").bufferIndex);
  EXPECT_TRUE(b.info("join").bufferIndex == slotA || b.info("join").bufferIndex == slotB);
}

TEST(BufferPlanning, PlansAgainOnlyOnAShapeOrTypeChange) {
  ModelBuilder b;
  b.input();
  b.node("A", {0});
  b.node("B", {1});
  b.model->setOutputLayers({2});
  plan(b, {512, 1024, 3});
  plan(b, {384, 512, 3});
  Ref<Tensor> bound = b.info("A").output;
  plan(b, {384, 512, 3});
  EXPECT_EQ(b.model->planCount, 2);
  EXPECT_EQ(b.info("A").output, bound);  // untouched
  plan(b, {384, 512, 3}, TensorType::u8);
  EXPECT_EQ(b.model->planCount, 3);
  EXPECT_EQ(b.info("A").output->type(), TensorType::u8);
}

TEST(BufferPlanning, AFailedPlanningIsRepeated) {
  ModelBuilder b;
  b.input();
  StubLayer& a = b.node("A", {0});
  b.node("B", {1});
  b.model->setOutputLayers({2});
  a.failGraphInfo = 1;
  EXPECT_EQ(failureOf([&] { b.model->prepare(kInput, TensorType::f32); }), "stub graph failure");
  EXPECT_TRUE(b.model->preparedShape.empty());
  plan(b);
  EXPECT_EQ(b.model->planCount, 2);
  EXPECT_EQ(a.graphInfoCalls, 2);

  // A layer without graph information fails with its name.
  ModelBuilder plain;
  plain.input();
  plain.model->addLayer(new Layer, "", 0, -1);
  plain.model->setOutputLayers({1});
  EXPECT_EQ(failureOf([&] { plain.model->prepare(kInput, TensorType::f32); }),
            "getGraphInfo not implemented:Some Layer");
}

TEST(BufferPlanning, AbsurdSizesFail) {
  for (Shape shape : {Shape{1 << 30, 1 << 30, 1 << 10}, Shape{4, -1, 2}, Shape{int64_t{1} << 62, 4}}) {
    ModelBuilder b;
    b.input();
    b.node("huge", {0}, kindPlain, shape);
    b.node("out", {1}, kindPlain, {1});
    b.model->setOutputLayers({2});
    EXPECT_EQ(failureOf([&] { b.model->prepare(kInput, TensorType::f32); }), "Model - bad output size of layer huge");
  }
}

TEST(BufferPlanning, LockErrorIsPrintedAndFails) {
  BufferPool pool;
  int32_t slot = pool.allocate(16, 1);
  pool.release(slot, "fine");
  testing::internal::CaptureStdout();
  std::string message = failureOf([&] { pool.release(slot, "node7"); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "************************************ LOCK ERROR: node7\n");
  EXPECT_EQ(message, "Buffer planning - LOCK ERROR: node7");
}

TEST(BufferPlanning, BestFitChoosesTheSmallestLargeEnoughSlot) {
  BufferPool pool;
  EXPECT_EQ(pool.allocate(100, 1), 0);
  EXPECT_EQ(pool.allocate(50, 1), 1);
  EXPECT_EQ(pool.allocate(300, 1), 2);
  pool.slots[0].locks = pool.slots[1].locks = pool.slots[2].locks = 0;
  EXPECT_EQ(pool.allocate(60, 1), 0);   // 100 is the smallest that fits
  EXPECT_EQ(pool.allocate(400, 1), 2);  // none fits: the largest, grown
  EXPECT_EQ(pool.slots[2].size, 400);
  EXPECT_EQ(pool.allocate(10, 2), 1);
  EXPECT_EQ(pool.allocate(10, 1), 3);  // nothing free
  EXPECT_EQ(pool.totalBytes, 100 + 50 + 300 + 60 + 400 + 10 + 10);
}

TEST(BufferPlanning, SeveralOutputsShareNodesSafely) {
  ModelBuilder b;
  b.input();
  b.node("A", {0});
  b.node("X", {1});  // output 1 reads A
  b.node("Z", {1});  // output 2 reads A through Z
  b.node("Y", {3});
  b.model->setOutputLayers({2, 4});
  plan(b);
  EXPECT_EQ(b.info("A").lockCount, 2);
  EXPECT_NE(b.info("Z").bufferIndex, b.info("A").bufferIndex);
  EXPECT_EQ(b.info("X").bufferIndex, -1);
  EXPECT_EQ(b.info("Y").bufferIndex, -1);
}

TEST(BufferPlanning, CropToAndReshapeShareTheirInputsStorage) {
  ModelBuilder b;
  b.input();
  b.node("A", {0}, kindPlain, {4, 4, 6});
  b.node("S", {0}, kindPlain, {2, 2, 1});
  b.node("cropTo", {1, 2}, kindCropTo, {2, 2, 6});
  b.node("E", {3});
  b.node("F", {3});  // two readers of the crop-to node
  b.node("G", {4, 5});
  b.node("reshape", {6}, kindAlias, {24});
  b.node("H", {7});
  b.node("out", {8});
  b.model->setOutputLayers({9});
  plan(b);
  EXPECT_EQ(b.info("cropTo").bufferIndex, b.info("A").bufferIndex);
  EXPECT_EQ(b.info("cropTo").output->data(), b.info("A").output->data());
  EXPECT_EQ(b.info("reshape").bufferIndex, b.info("G").bufferIndex);
  EXPECT_EQ(b.info("reshape").output->shape(), (Shape{24}));
  for (const BufferSlot& s : b.model->bufferPool.slots) EXPECT_EQ(s.locks, 0);
}

// A reshape that is an output and is reshaped again: the output keeps its
// producer's slot for good, and the second reshape's readers hold it until
// the last of them (an in-place reader of the second reshape took the slot
// while another still had to read it, and wrote over the output).
TEST(BufferPlanning, AReshapeOfAReshapedOutputHoldsTheSlotForItsReaders) {
  ModelBuilder b;
  b.input();
  b.node("A", {0}, kindPlain, {4, 4, 3});
  b.node("R", {1}, kindAlias, {4, 4, 3});
  b.node("R2", {2}, kindAlias, {4, 4, 3});
  b.node("P", {3}, kindPlain, {4, 4, 3});
  b.node("B", {4, 3}, kindPlain, {4, 4, 3}).inPlace = true;
  b.node("C", {5, 3}, kindPlain, {4, 4, 3});
  b.model->setOutputLayers({2, 6});
  plan(b);
  const int32_t shared = b.info("A").bufferIndex;
  EXPECT_EQ(b.info("R2").bufferIndex, shared);
  EXPECT_NE(b.info("P").bufferIndex, shared);
  EXPECT_NE(b.info("B").bufferIndex, shared);
  // Held for the output R after every reader has been planned.
  EXPECT_GT(b.model->bufferPool.slots[static_cast<size_t>(shared)].locks, 0);
}

TEST(BufferPlanning, LinkedConcatenationHoldsItsSlotWhileItsInputsArePlanned) {
  ModelBuilder b;
  b.input();
  b.node("pre", {0});
  b.node("c1", {1}).linkable = true;
  b.node("c2", {1}).linkable = true;
  b.model->addNode(new StubLayer("concat"), "concat", kindConcat, {2, 3});
  b.node("out", {4});
  b.model->setOutputLayers({5});
  plan(b);
  EXPECT_TRUE(b.info("concat").allocateFirst);
  EXPECT_EQ(b.info("c1").bufferIndex, -1);
  EXPECT_EQ(b.info("c2").bufferIndex, -1);
  EXPECT_NE(b.info("concat").bufferIndex, b.info("pre").bufferIndex);
}

TEST(BufferPlanning, ValidatorFindsSharedLiveStorage) {
  ModelBuilder b;
  b.input();
  b.node("A", {0});
  b.node("B", {1});
  b.node("C", {1, 2});
  b.node("out", {3});
  b.model->setOutputLayers({4});
  plan(b);
  // B written over A while C still reads A.
  LayerInfo& nodeB = b.info("B");
  nodeB.bufferIndex = b.info("A").bufferIndex;
  nodeB.output = new Tensor(nodeB.elementType, nodeB.shape, b.model->bufferPool.slots[0].data);
  EXPECT_EQ(failureOf([&] { b.model->validateBufferPlan(); }), "Buffer plan - B overwrites A while it is still read");
  // A tensor not on its slot.
  plan(b, {2, 2, 3});
  b.info("A").output = new Tensor(TensorType::f32, {2, 2, 3});
  EXPECT_EQ(failureOf([&] { b.model->validateBufferPlan(); }), "Buffer plan - A is not bound to its slot");
}
