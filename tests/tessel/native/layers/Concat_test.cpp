/*
 * Checks the joining of tensors along an axis against a plain reference that works on flat
 * indices. A layer is first planned with getGraphInfo, which checks shapes and types, sets the
 * output's shape and type and chooses between the general path and the one for joining channels.
 * The join then goes through run for one input, run2 for a pair, or runMany for a list. Input
 * elements mostly carry a tag for their source, so a misplaced run shows up as a wrong value. The
 * later tests repeat the comparison for quantised, channels-first and streamed data.
 */
#include "tessel/native/layers/Concat.h"

#include <gtest/gtest.h>

#include "../graph/FakeAccelerator.h"
#include "LayerTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"

using namespace tessel;
using namespace layertest;

namespace {
// Values 1000 * tag + flat index, so every output element says where it
// came from.
Ref<Tensor> tagged(const Shape& shape, int tag, TensorType type = TensorType::f32) {
  // The tag needs a type that can hold thousands; for bytes the callers pass tag 0 with few
  // elements or overwrite the values afterwards.
  Ref<Tensor> t(new Tensor(type, shape));
  for (int64_t i = 0; i < t->elementCount(); ++i) t->fillRange(tag * 1000.0 + static_cast<double>(i), i, 1);
  return t;
}

// Joining along `axis`, written out with flat indices.
std::vector<double> naiveConcat(const std::vector<Ref<Tensor>>& in, size_t axis) {
  // outer counts the repetitions before the axis and inner the elements after it. Shapes 2x3x4 and
  // 2x5x4 on axis 1 give outer 2 and inner 4, so the output alternates blocks of 12 and 20
  // elements, twice.
  int64_t outer = 1, inner = 1;
  for (size_t d = 0; d < axis; ++d) outer *= in[0]->shape()[d];
  for (size_t d = axis + 1; d < in[0]->shape().size(); ++d) inner *= in[0]->shape()[d];
  std::vector<double> out;
  for (int64_t o = 0; o < outer; ++o)
    for (const auto& t : in) {
      const int64_t block = t->shape()[axis] * inner;
      for (int64_t i = 0; i < block; ++i) out.push_back(t->getAsDouble(static_cast<uint64_t>(o * block + i)));
    }
  return out;
}

std::vector<double> doubles(const Tensor& t) {
  std::vector<double> v;
  for (int64_t i = 0; i < t.elementCount(); ++i) v.push_back(t.getAsDouble(static_cast<uint64_t>(i)));
  return v;
}

GraphInfo infoOf(const std::vector<Ref<Tensor>>& in) {
  GraphInfo info;
  for (const auto& t : in) {
    info.inputShapes.push_back(t->shape());
    info.inputTypes.push_back(t->type());
  }
  return info;
}

// Plans the inputs, then runs them as the model would.
Ref<Tensor> planAndRun(Concat& c, const std::vector<Ref<Tensor>>& in, Ref<Tensor> out = nullptr) {
  // Planning comes first because the run relies on the recorded shapes. The input index is set
  // back to 0 for a pair, since an earlier use of the same layer may have left it at a later
  // input.
  GraphInfo info = infoOf(in);
  c.getGraphInfo(info);
  if (in.size() == 2) {
    c.setInputIndex(0);
    return c.run2(in[0], in[1], out);
  }
  return c.runMany(in, out);
}
}  // namespace

TEST(Concat, JoinsLikeTheDefinition) {
  // axis is what the layer is given and may be -1 for the last one; axisIndex is the same axis
  // counted from the front, as the reference needs it. general says which path the plan must
  // choose: in this table, the other path is taken by two or more inputs of rank 2 or 3 joined on
  // their last axis.
  struct Case {
    int32_t axis;
    std::vector<Shape> shapes;
    size_t axisIndex;
    bool general;
  } cases[] = {
      {-1, {{4, 5, 3}, {4, 5, 2}}, 2, false},
      {-1, {{4, 4, 2}, {4, 4, 3}, {4, 4, 1}}, 2, false},
      {-1, {{8, 10}, {8, 6}}, 1, false},
      {1, {{8, 10}, {8, 6}, {8, 1}}, 1, false},
      {2, {{3, 3, 64}, {3, 3, 64}}, 2, false},
      {0, {{2, 3, 4}, {5, 3, 4}}, 0, true},
      {1, {{2, 3, 4}, {2, 5, 4}}, 1, true},
      {-1, {{2, 2, 3, 2}, {2, 2, 3, 1}}, 3, true},   // rank 4: always general
      {1, {{2, 1, 3, 2}, {2, 4, 3, 2}, {2, 2, 3, 2}}, 1, true},
      {-1, {{3, 4, 5}}, 2, true},                    // one input: a copy
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "axis " << k.axis << ", " << k.shapes.size() << " inputs of rank "
                                    << k.shapes[0].size());
    std::vector<Ref<Tensor>> in;
    for (size_t i = 0; i < k.shapes.size(); ++i) in.push_back(tagged(k.shapes[i], static_cast<int>(i) + 1));
    Ref<Concat> c(Concat::create(k.axis));
    GraphInfo info = infoOf(in);
    c->getGraphInfo(info);
    EXPECT_EQ(c->generalPath(), k.general);
    // Sizes add up along the joined axis and the other dimensions come from the first input: 4x5x3
    // and 4x5x2 give 4x5x5.
    Shape expectedShape = k.shapes[0];
    for (size_t i = 1; i < k.shapes.size(); ++i) expectedShape[k.axisIndex] += k.shapes[i][k.axisIndex];
    EXPECT_EQ(info.outputShape, expectedShape);
    Ref<Tensor> out = in.size() == 1 ? c->run(in[0], nullptr) : c->runMany(in, nullptr);
    EXPECT_EQ(out->shape(), expectedShape);
    EXPECT_EQ(doubles(*out), naiveConcat(in, k.axisIndex));
    if (in.size() == 2) {  // a model's two-input node goes through run2
      c->setInputIndex(0);
      EXPECT_EQ(doubles(*c->run2(in[0], in[1], nullptr)), naiveConcat(in, k.axisIndex));
    }
  }
}

TEST(Concat, ThirdInputLandsAtItsOffsetAndRunsInPlace) {
  Ref<Concat> c(Concat::create(-1));
  std::vector<Ref<Tensor>> in{tagged({4, 4, 2}, 1), tagged({4, 4, 3}, 2), tagged({4, 4, 1}, 3)};
  Ref<Tensor> out = planAndRun(*c, in);
  // Offsets are listed from the third input on: it starts after 2 + 3 = 5 channels. With 6
  // channels per pixel, its first two values therefore sit at flat positions 5 and 11.
  EXPECT_EQ(c->channelOffsets(), (std::vector<int32_t>{5}));
  EXPECT_EQ(out->getAsDouble(5), 3000.0);
  EXPECT_EQ(out->getAsDouble(6 + 5), 3001.0);
  // The same steps through run2, as the base's runMany makes them.
  c->setInputIndex(0);
  // With index 0 the pair is joined into a tensor that the next step completes. That step gets the
  // same tensor as first input and as output and must return it, adding the third input's channel
  // in place.
  Ref<Tensor> step = c->run2(in[0], in[1], nullptr);
  c->setInputIndex(1);
  EXPECT_EQ(c->run2(step, in[2], step), step);
  EXPECT_EQ(doubles(*step), doubles(*out));
  // A further input must have the planned shape.
  EXPECT_EQ(failureOf([&] { c->run2(step, tagged({4, 4, 2}, 4), step); }),
            "Concat - input differs from the planned shapes");
  // The running result must already have all six planned channels; one with just the first five is
  // refused.
  EXPECT_EQ(failureOf([&] { c->run2(tagged({4, 4, 5}, 5), in[2], nullptr); }),
            "Concat - input differs from the planned shapes");
}

TEST(Concat, RunChecksThePairItIsGiven) {
  Ref<Concat> c(Concat::create(-1));
  planAndRun(*c, {tagged({2, 2, 1}, 1), tagged({2, 2, 1}, 2)});
  // Other sizes than planned: checked and joined afresh.
  Ref<Tensor> out = c->run2(tagged({3, 1, 2}, 1), tagged({3, 1, 4}, 2), nullptr);
  EXPECT_EQ(out->shape(), (Shape{3, 1, 6}));
  EXPECT_EQ(failureOf([&] { c->run2(tagged({3, 1, 2}, 1), tagged({2, 1, 4}, 2), nullptr); }),
            "Concat - mismatch image sizes 3x1x2 + 2x1x4");
}

TEST(Concat, Messages) {
  struct Case {
    int32_t axis;
    std::vector<Shape> shapes;
    std::vector<TensorType> types;
    // The wording depends on the path and on the rank: on the channel path, rank 2 reports batch
    // sizes and rank 3 image sizes, while faults in a third input have messages of their own. The
    // last three entries go through the general path.
    const char* message;
  } cases[] = {
      {-1, {}, {}, "Concat - no inputs"},
      {-1, {{8, 10}, {7, 6}}, {TensorType::f32, TensorType::f32}, "Concat - mismatch batch sizes 8x10 + 7x6"},
      {-1, {{5, 5, 3}, {5, 6, 3}}, {TensorType::f32, TensorType::f32}, "Concat - mismatch image sizes 5x5x3 + 5x6x3"},
      {-1, {{5, 5, 3}, {5, 5, 3}}, {TensorType::u8, TensorType::f32}, "Concat - input types must match"},
      {-1, {{5, 5, 3}, {5, 5}}, {TensorType::f32, TensorType::f32}, "Concat - input dimensions must match"},
      {-1, {{5, 5, 3}, {5, 5, 3}, {5, 5, 1}}, {TensorType::f32, TensorType::f32, TensorType::u8},
       "Concat - extra input types must match"},
      {-1, {{5, 5, 3}, {5, 5, 3}, {5, 1}}, {TensorType::f32, TensorType::f32, TensorType::f32},
       "Concat - extra input dimensions must match"},
      {-1, {{5, 5, 3}, {5, 5, 3}, {5, 4, 1}}, {TensorType::f32, TensorType::f32, TensorType::f32},
       "Concat - extra image size must match"},
      {0, {{2, 3, 4}, {2, 3}}, {TensorType::f32, TensorType::f32}, "Concat - dimension count mismatch"},
      {0, {{2, 3, 4}, {2, 3, 4}}, {TensorType::f32, TensorType::s32}, "Concat - input types must match"},
      {3, {{2, 3, 4}, {2, 3, 4}}, {TensorType::f32, TensorType::f32}, "Concat - axis out of range"},
  };
  for (const Case& k : cases) {
    Ref<Concat> c(Concat::create(k.axis));
    GraphInfo info;
    info.inputShapes = k.shapes;
    info.inputTypes = k.types;
    EXPECT_EQ(failureOf([&] { c->getGraphInfo(info); }), k.message);
  }
  // The general path shows the sizes it compared.
  Ref<Concat> c(Concat::create(0));
  // Axis 0 may differ, 2 against 5, and dimension 1 agrees, so the refusal comes from dimension 2,
  // 4 against 2.
  GraphInfo info = infoOf({tagged({2, 3, 4}, 1), tagged({5, 3, 2}, 2)});
  // The capture has to begin before the failing call and be collected after it, as the sizes go to
  // standard output and not into the message.
  testing::internal::CaptureStdout();
  std::string message = failureOf([&] { c->getGraphInfo(info); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Use axis:0\n 0] res=2  inp=5\n 1] res=3  inp=3\n 2] res=4  inp=2\n");
  EXPECT_EQ(message, "Concat - common dimension differs");
}

TEST(Concat, UInt8KeepsItsTypeAndJoinsTheQuantisation) {
  Ref<Concat> c(Concat::create(-1));
  // Tag 0 keeps the values at the flat indices 0 to 7, which fit a byte.
  Ref<Tensor> a = tagged({2, 2, 2}, 0, TensorType::u8), b = tagged({2, 2, 1}, 0, TensorType::u8);
  GraphInfo info = infoOf({a, b});
  c->getGraphInfo(info);
  EXPECT_EQ(info.outputType, TensorType::u8);  // what the run produces
  // The record takes minimums before maximums, one of each per channel. The joined record lists
  // a's two channels and then b's one, in the order of the data.
  a->setQuantization(new QuantizationData({0, 0}, {1, 2}));
  b->setQuantization(new QuantizationData({-1}, {3}));
  Ref<Tensor> out = c->run2(a, b, nullptr);
  EXPECT_EQ(out->type(), TensorType::u8);
  ASSERT_TRUE(out->quantization());
  EXPECT_EQ(out->quantization()->maximums, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(out->quantization()->minimums, (std::vector<float>{0, 0, -1}));
  Ref<QuantizationData> joined = out->quantization();
  // Passing the earlier output back must give the identical record object, not an equal copy.
  EXPECT_EQ(c->run2(a, b, out)->quantization(), joined);  // kept while the records stay

  // A third quantised input is not supported; an unquantised side gives none.
  Ref<Tensor> third = tagged({2, 2, 1}, 0, TensorType::u8);
  third->setQuantization(new QuantizationData({0}, {1}));
  EXPECT_EQ(failureOf([&] { planAndRun(*c, {a, b, third}); }), "TODO - extra quantization");
  b->setQuantization(nullptr);
  EXPECT_EQ(planAndRun(*c, {a, b})->quantization(), nullptr);
}

TEST(Concat, ChannelsFirstInputsAreJoinedPlaneByPlane) {
  Ref<graphtest::FakeAccelerator> acc(new graphtest::FakeAccelerator);
  // Writes the values straight into the accelerator's buffer, requested for writing as
  // channels-first, so the flat index i runs plane by plane and not pixel by pixel.
  auto onDevice = [&](const Shape& shape, int tag) {
    Ref<Tensor> t(new Tensor(TensorType::f32, shape));
    AcceleratorBuffer buffer = t->data()->getAccelerator(t.get(), acc.get(), false, true, LayoutNchw);
    auto* p = reinterpret_cast<float*>(acc->bytes(buffer).data());
    for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = static_cast<float>(tag * 1000 + i);
    return t;
  };
  Ref<Concat> c(Concat::create(-1));
  std::vector<Ref<Tensor>> in{onDevice({2, 2, 2}, 1), onDevice({2, 2, 1}, 2), onDevice({2, 2, 3}, 3)};
  Ref<Tensor> out = planAndRun(*c, in);
  // The join must leave the result channels-first; a conversion to channels-last on the way would
  // show here.
  EXPECT_EQ(out->data()->cpuLayout(), LayoutNchw);
  const float* p = out->cpuRead<float>(LayoutNchw);
  // Four pixels times 2 + 1 + 3 channels make 24 values. In this layout a channel join just puts
  // whole planes one after another, so the expected list is 8 values of the first input, then 4,
  // then 12.
  std::vector<float> planes(p, p + 24);
  std::vector<float> expected;
  for (int tag = 1; tag <= 3; ++tag)
    for (int i = 0; i < 4 * (tag == 1 ? 2 : tag == 2 ? 1 : 3); ++i) expected.push_back(static_cast<float>(tag * 1000 + i));
  EXPECT_EQ(planes, expected);
}

// Pixel runs of every length class the copy treats apart (1, 2 to 3, 4 to
// 7, 8 to 15 bytes, whole and partial 16-byte moves), in UInt8 and
// Float32, as the first pair and as a third input.
TEST(Concat, ChannelRunsOfEveryLength) {
  struct RunCase {
    TensorType type;
    // Channel counts of the first, second and third input. For Float32 a run has four times as
    // many bytes: 3 channels make 12 bytes and 5 make 20.
    int64_t c0, c1, c2;
  } cases[] = {{TensorType::u8, 1, 2, 3},   {TensorType::u8, 5, 7, 8},    {TensorType::u8, 15, 16, 17},
               {TensorType::u8, 31, 33, 1}, {TensorType::f32, 1, 3, 5},   {TensorType::f32, 4, 12, 2},
               {TensorType::f32, 12, 12, 7}, {TensorType::f32, 24, 9, 32}};
  for (const RunCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << k.c0 << ", " << k.c1 << ", " << k.c2);
    std::vector<Ref<Tensor>> two{tagged({3, 5, k.c0}, 1, k.type), tagged({3, 5, k.c1}, 2, k.type)};
    if (k.type == TensorType::u8)  // tags beyond a byte: small values instead
      for (const Ref<Tensor>& t : two)
        for (int64_t i = 0; i < t->elementCount(); ++i) t->fillRange(static_cast<double>(i % 251), i, 1);
    Ref<Concat> pair(Concat::create(-1));
    EXPECT_EQ(doubles(*planAndRun(*pair, two)), naiveConcat(two, 2));
    // Copies the references, so the triple join reads the same first two tensors as the pair did.
    std::vector<Ref<Tensor>> three = two;
    three.push_back(tagged({3, 5, k.c2}, 3, TensorType::f32));
    // The Float32 third tensor is replaced here, since a third input must match the others in
    // type. Its values fall from 200 to 2 while the first two inputs count upwards, which keeps
    // them apart.
    if (k.type == TensorType::u8) {
      three.back() = new Tensor(TensorType::u8, Shape{3, 5, k.c2});
      for (int64_t i = 0; i < three.back()->elementCount(); ++i)
        three.back()->fillRange(static_cast<double>(200 - i % 199), i, 1);
    }
    Ref<Concat> triple(Concat::create(-1));
    EXPECT_EQ(doubles(*planAndRun(*triple, three)), naiveConcat(three, 2));
  }
}

// A first pair whose output is above the size limit is written around the
// caches wherever its runs allow whole 32-byte pieces (the cell network's
// 12 + 12, 24 + 24 and 48 + 48 Float32 channels built in, other sizes by
// the general loop), and joins exactly as the definition says either way.
TEST(Concat, StreamedJoinGivesTheSameBytes) {
  if (!tessel::cpuHasAvx()) GTEST_SKIP() << "no AVX";
  struct StreamCase {
    TensorType type;
    int64_t c0, c1;
    // The table fits one rule: both runs are multiples of 16 bytes and together a multiple of 32.
    // Float32 4 + 12 gives 16 + 48 = 64 and streams; 12 + 8 gives 48 + 32 = 80 and does not. 3 + 5
    // adds up to 32, but its runs of 12 and 20 bytes rule it out.
    bool streamed;
  } cases[] = {{TensorType::f32, 12, 12, true}, {TensorType::f32, 24, 24, true}, {TensorType::f32, 48, 48, true},
               {TensorType::f32, 4, 12, true},  {TensorType::f32, 12, 4, true},  {TensorType::f32, 4, 4, true},
               {TensorType::u8, 16, 48, true},  {TensorType::f32, 12, 8, false}, {TensorType::f32, 3, 5, false},
               {TensorType::u8, 8, 24, false}};
  for (const StreamCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "channels " << k.c0 << ", " << k.c1);
    std::vector<Ref<Tensor>> two{tagged({3, 7, k.c0}, 1, k.type), tagged({3, 7, k.c1}, 2, k.type)};
    if (k.type == TensorType::u8)
      for (const Ref<Tensor>& t : two)
        for (int64_t i = 0; i < t->elementCount(); ++i) t->fillRange(static_cast<double>(i % 251), i, 1);
    Ref<Concat> pair(Concat::create(-1));
    // With a limit of 0 even these small outputs count as large, so streaming is decided by the
    // run lengths alone.
    pair->setStreamAbove(0);
    EXPECT_EQ(doubles(*planAndRun(*pair, two)), naiveConcat(two, 2));
    EXPECT_EQ(pair->streamedRows(), k.streamed);
    // The same layer under the default limit copies run by run.
    Ref<Concat> small(Concat::create(-1));
    // The largest output here is 21 pixels of 96 Float32 channels, 8064 bytes, which the default
    // limit must still treat as small.
    EXPECT_EQ(doubles(*planAndRun(*small, two)), naiveConcat(two, 2));
    EXPECT_FALSE(small->streamedRows());
  }
}
