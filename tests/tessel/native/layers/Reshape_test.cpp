/*
 * Checks that Reshape works out a target shape for an input, refuses impossible ones and answers a
 * view instead of a copy; a last test covers ConstLayer. In a target, 0 marks the one dimension to
 * be deduced from the element count. Planning through getGraphInfo and execution through run are
 * tested both together and apart, because run has to reach the right shape from its actual input.
 */
#include "tessel/native/layers/Reshape.h"

#include <gtest/gtest.h>

#include "ShapeLayerTestSupport.h"
#include "tessel/native/layers/ConstLayer.h"

using namespace tessel;
using shapetest::failureOf;

namespace {

GraphInfo infoFor(Shape input, TensorType type = TensorType::f32) {
  GraphInfo info;
  info.inputShapes = {std::move(input)};
  info.inputTypes = {type};
  info.inputResizable = {false};
  return info;
}

// A target and the shape it must give for the 24 elements of a {2, 3, 4} input; {2, 0, 2} leaves
// 24 / 4 = 6 for the middle.
struct Deduction {
  std::vector<int64_t> target;
  Shape expected;
};

}  // namespace

TEST(Reshape, DeducesTheFloatingDimension) {
  const Deduction cases[] = {
      {{0, 4}, {6, 4}}, {{3, 8}, {3, 8}}, {{0}, {24}}, {{2, 0, 2}, {2, 6, 2}}, {{1, 1, 24}, {1, 1, 24}},
  };
  for (const Deduction& c : cases) {
    Ref<Reshape> layer(Reshape::create(c.target));
    GraphInfo info = infoFor({2, 3, 4}, TensorType::u16);
    layer->getGraphInfo(info);
    EXPECT_EQ(info.outputShape, c.expected);
    EXPECT_EQ(info.outputType, TensorType::u16);
    EXPECT_FALSE(info.canRunInPlace);
    EXPECT_FALSE(info.acceptsOutputSize);
  }
}

TEST(Reshape, RefusesShapesThatCannotHoldTheInput) {
  struct Case {
    std::vector<int64_t> target;
    const char* message;
  };
  // 24 is not a multiple of 5, and 7 * 4 is 28. In the last case 2^62 * 8 is 2^65, which wraps to
  // 0 in 64 bits.
  const Case cases[] = {
      {{5, 0}, "Reshape - could not deduce missing size"},
      {{7, 4}, "Reshape - size mismatch"},
      {{-4, 6}, "Reshape - size mismatch"},
      // Two negative sizes whose product matches still never make a shape.
      {{-4, -6}, "Reshape - size mismatch"},
      {{-4, 0}, "Reshape - could not deduce missing size"},
      // A product beyond 64 bits must not wrap around to a match.
      {{int64_t{1} << 62, 8, 0}, "Reshape - could not deduce missing size"},
  };
  for (const Case& c : cases) {
    Ref<Reshape> layer(Reshape::create(c.target));
    GraphInfo info = infoFor({2, 3, 4});
    EXPECT_EQ(failureOf([&] { layer->getGraphInfo(info); }), c.message) << c.target[0];
    // No planning has succeeded at this point, so run must make the same check itself and fail
    // with the same message.
    EXPECT_EQ(failureOf([&] { layer->run(shapetest::floats({2, 3, 4}, std::vector<float>(24)), nullptr); }),
              c.message);
  }
  // Two unknown sizes have no single solution whatever the input, so creation already fails.
  EXPECT_EQ(failureOf([] { Reshape::create({0, 0}); }), "Reshape - too many floating dimensions");
  EXPECT_EQ(failureOf([] { Reshape::create({3, 0, 2, 0}); }), "Reshape - too many floating dimensions");
}

TEST(Reshape, RunAnswersAViewOnTheSameStorage) {
  Ref<Reshape> layer(Reshape::create({0, 4}));
  GraphInfo info = infoFor({2, 3, 4}, TensorType::u8);
  layer->getGraphInfo(info);
  Ref<Tensor> input = shapetest::bytes({2, 3, 4}, shapetest::generate<uint8_t>(24, [](int64_t i) { return i; }));
  // Set on the input only, to show below that the view does not take it over.
  input->setQuantization(new QuantizationData({0.0f}, {1.0f}));

  Ref<Tensor> view = layer->run(input, nullptr);
  EXPECT_EQ(view->shape(), (Shape{6, 4}));
  EXPECT_EQ(view->type(), TensorType::u8);
  // The same storage object, not merely equal contents; the shared write further down relies on
  // it.
  EXPECT_EQ(view->data().get(), input->data().get());
  EXPECT_FALSE(view->quantization());

  // The view offered again comes back unchanged, and writes are shared.
  Ref<Tensor> again = layer->run(input, view);
  EXPECT_EQ(again.get(), view.get());
  input->cpuUpdate<uint8_t>()[23] = 200;
  EXPECT_EQ(view->cpuRead<uint8_t>()[23], 200);

  // Any other offered tensor is not reused.
  Ref<Tensor> other(new Tensor(TensorType::u8, {6, 4}));
  // Shape and type match, but this tensor has storage of its own, so answering it would break the
  // sharing with the input.
  EXPECT_NE(layer->run(input, other).get(), other.get());
}

TEST(Reshape, ViewFollowsTheInputItRuns) {
  // A run on an input of another count than the last planning deduces from
  // the input, never presenting the block under the stale shape.
  Ref<Reshape> layer(Reshape::create({0, 2}));
  GraphInfo info = infoFor({4, 2});
  layer->getGraphInfo(info);
  Ref<Tensor> first = layer->run(shapetest::floats({4, 2}, std::vector<float>(8)), nullptr);
  EXPECT_EQ(first->shape(), (Shape{4, 2}));
  // Six elements give {3, 2}, although planning saw eight and the offered view still has the shape
  // {4, 2}.
  Ref<Tensor> second = layer->run(shapetest::floats({3, 2}, std::vector<float>(6)), first);
  EXPECT_EQ(second->shape(), (Shape{3, 2}));
}

TEST(ConstLayer, AnswersItsTensorWithoutInputs) {
  Ref<Tensor> value = shapetest::floats({2, 3}, {1, 2, 3, 4, 5, 6});
  Ref<ConstLayer> layer(ConstLayer::create(value.get()));
  EXPECT_EQ(layer->getName(), "Const");
  GraphInfo info;
  layer->getGraphInfo(info);
  EXPECT_EQ(info.outputShape, (Shape{2, 3}));
  EXPECT_EQ(info.outputType, TensorType::f32);
  // Asked twice, the layer answers the very tensor it was created with, so no copy is made on
  // either call.
  EXPECT_EQ(layer->getCachedOutput().get(), value.get());
  EXPECT_EQ(layer->getCachedOutput().get(), value.get());
  EXPECT_EQ(failureOf([] { ConstLayer::create(nullptr); }), "Const - no tensor");
}
