// Lazy evaluation, the output buffer, unlinking and the input layer, on real
// native layers.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tensortest::f32;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using tessel::InputLayer;
using tessel::Padding;

namespace {

// The tests build their layers with a null model and link them straight to one another, so
// evaluation starts from a layer's own getOutput or allOutputs and not from a model's run.
class LayerGraph : public ModelTest {
 protected:
  // Height comes first and there is one channel, all ones. The helper only makes the tensor;
  // callers wrap it in keep() so that the fixture gives it back.
  Tensor image(int h = 4, int w = 4) { return f32(std::vector<float>(static_cast<size_t>(h * w), 1.0f), {h, w, 1}); }
};

}  // namespace

TEST_F(LayerGraph, EachNativeLayerRunsOncePerInputAndAgainAfterSet) {
  InputLayer in(nullptr);
  CropLayer a(nullptr, "a", &in);
  CropLayer b(nullptr, "b", &a);
  const Tensor x = keep(image());
  in.set(x);
  CaptureStdout();
  const Tensor first = b.getOutput();
  const Tensor again = b.getOutput();
  // The crop prints one line per native run, so counting lines counts runs. Two lines for two
  // getOutput calls means a and b ran once each, and the second call was answered from b's buffer.
  EXPECT_EQ(countLines(GetCapturedStdout(), "Run actual crop x1..."), 2);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first.shape(), (std::vector<int32_t>{2, 2, 1}));

  in.set(x);  // the same tensor still makes everything stale
  // set() marks the layers below stale at once, before anything asks for an output; the
  // recomputation waits for the next getOutput.
  EXPECT_FALSE(a.valid());
  CaptureStdout();
  const Tensor third = b.getOutput();
  EXPECT_EQ(countLines(GetCapturedStdout(), "Run actual crop x1..."), 2);
  EXPECT_EQ(third, first) << "same shape: the output handle is reused";
}

TEST_F(LayerGraph, AShapeChangeGivesANewHandleAndTheOldOneIsDead) {
  InputLayer in(nullptr);
  CropLayer a(nullptr, "a", &in);
  in.set(keep(image(4, 4)));
  CaptureStdout();
  // A crop takes one row and one column off, so this handle is 3 x 3 x 1. The 5 x 5 input below
  // needs 4 x 4 x 1, which does not fit the old buffer, so an output handle must not be held
  // across a change of input size.
  const Tensor old = a.getOutput();
  in.set(keep(image(5, 5)));
  const Tensor fresh = a.getOutput();
  GetCapturedStdout();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(fresh.shape(), (std::vector<int32_t>{4, 4, 1}));
  EXPECT_EQ(a.resultBuffer(), fresh);
  EXPECT_EQ(errorOf([&] { old.shape(); }), "object not a tensor");
}

TEST_F(LayerGraph, AHandlelessLayerStopsLaterInvalidations) {
  InputLayer in(nullptr);
  BareLayer mid(nullptr, "mid", &in);
  CropLayer below(nullptr, "below", &mid);
  CropLayer under(nullptr, "under", &below);
  // Without a tensor fed by hand, mid would answer null and below would fail with "Bad output", as
  // layer "c" does in InputCountsAndNullOutputs.
  mid.feed(keep(image()));
  in.set(keep(image()));
  CaptureStdout();
  const Tensor cached = under.getOutput();
  // Both counted runs belong to the first getOutput. Had this set reached below and under, the
  // next getOutput would have run them again and the count would be 4.
  in.set(keep(image(6, 6)));
  under.getOutput();
  // "mid" never becomes valid, so the walk from the input stops there and
  // nothing below runs again.
  EXPECT_EQ(countLines(GetCapturedStdout(), "Run actual crop x1..."), 2);
  EXPECT_FALSE(mid.valid());
  EXPECT_TRUE(below.valid());
  EXPECT_TRUE(under.valid());
  EXPECT_EQ(under.getOutput(), cached);
}

TEST_F(LayerGraph, ATwoInputLayerAsksBothInputsBeforeTestingEither) {
  InputLayer in(nullptr);
  BareLayer empty(nullptr, "empty");
  CropLayer second(nullptr, "second", &in);
  AddLayer sum(nullptr, "sum", &empty, &second);
  in.set(keep(image()));
  CaptureStdout();
  // The first input answers null, which is already enough to fail. The one crop line shows that
  // the second input was still evaluated before the check.
  const std::string error = errorOf([&] { sum.getOutput(); });
  EXPECT_EQ(countLines(GetCapturedStdout(), "Run actual crop x1..."), 1) << "second evaluated first";
  // rfind with position 0 tests for a prefix. The rest of the message holds the second input's
  // tensor text, which is not fixed.
  EXPECT_EQ(error.rfind("Bad output: Layer(sum) [Tensor(null),", 0), 0u) << error;
  EXPECT_TRUE(second.valid());
  EXPECT_FALSE(sum.valid());
}

TEST_F(LayerGraph, InputCountsAndNullOutputs) {
  InputLayer in(nullptr);
  CropLayer orphan(nullptr, "orphan", nullptr);
  // A null input gives an empty input list, not a list with a null in it, hence the empty
  // brackets.
  EXPECT_EQ(errorOf([&] { orphan.allOutputs(); }), "Bad input count []");
  // getOutput runs the native layer without an input; the crop refuses it.
  EXPECT_NE(errorOf([&] { orphan.getOutput(); }), "");
  EXPECT_FALSE(orphan.valid());

  BareLayer a(nullptr, "a");
  BareLayer b(nullptr, "b");
  CropLayer one(nullptr, "c", &a);
  // The one-input check lists the input layers in its message, while the two-input check below
  // lists the tensors they answered.
  EXPECT_EQ(errorOf([&] { one.getOutput(); }), "Bad output :Layer(c) [Layer(a)]");
  AddLayer two(nullptr, "d", &a, &b);
  EXPECT_EQ(errorOf([&] { two.allOutputs(); }), "Bad output: Layer(d) [Tensor(null),Tensor(null)]");

  CropLayer next(nullptr, "next", &in);
  // Setting an empty tensor is accepted here; the failure comes only when a layer below asks for
  // it.
  in.set(Tensor());
  EXPECT_EQ(errorOf([&] { next.getOutput(); }), "Bad output :Layer(next) [InputLayer(null)]");
}

TEST_F(LayerGraph, ADestroyedInputLeavesANullLink) {
  InputLayer in(nullptr);
  auto a = std::make_unique<CropLayer>(nullptr, "a", &in);
  CropLayer b(nullptr, "b", a.get());
  // Destroying a clears both sides: the input layer drops it from its outputs, and b keeps its
  // slot but with null in it. The slot count stays 1, so the error can name the position, input0.
  a.reset();
  EXPECT_TRUE(in.outputs().empty());
  ASSERT_EQ(b.inputs().size(), 1u);
  EXPECT_EQ(errorOf([&] { b.getOutput(); }), "Bad input0 in Layer(b)");
}

TEST_F(LayerGraph, AllOutputsAreFreshHandlesAndTheLiveCountStaysFlat) {
  InputLayer in(nullptr);
  tessel::TqxModelLayer net(nullptr, &in, tessel::TqxModel::layCreateModel(nullptr, modelBytes("two_outputs.tsx")));
  const Tensor x = keep(image());
  in.set(x);
  const std::vector<Tensor> first = net.allOutputs();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].shape(), (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(first[1].at(0), 2.0);
  EXPECT_EQ(net.allOutputs()[0], first[0]) << "valid: answered from the cache";
  // Counted after the first evaluation has made its tensors. Each pass makes the layer stale and
  // evaluates it again, so a flat count over 100 passes means the earlier outputs are released as
  // new ones are made.
  const int live = tensortest::tdLiveTensorCount();
  for (int i = 0; i < 100; ++i) {
    in.set(x);
    net.allOutputs();
  }
  EXPECT_EQ(tensortest::tdLiveTensorCount(), live);
  // Unlike the crop layer, which reuses its handle when the shape is unchanged, this layer answers
  // new handles after every set. Copies from an earlier evaluation are dead, as the next check
  // shows.
  EXPECT_NE(net.allOutputs()[0], first[0]);
  EXPECT_EQ(errorOf([&] { first[0].shape(); }), "object not a tensor");
}

TEST_F(LayerGraph, UnlinkJoinsAPassThroughLayerAndRefusesComplexOnes) {
  InputLayer in(nullptr);
  CropLayer mid(nullptr, "mid", &in);
  CropLayer out1(nullptr, "out1", &mid);
  // With one input and one consumer, the two neighbours are joined directly and mid ends with no
  // links.
  mid.unlink();
  EXPECT_EQ(in.outputs(), std::vector<Layer*>{&out1});
  EXPECT_EQ(out1.inputs(), std::vector<Layer*>{&in});
  EXPECT_TRUE(mid.inputs().empty() && mid.outputs().empty());

  CropLayer fork(nullptr, "fork", &in);
  CropLayer x(nullptr, "x", &fork);
  CropLayer y(nullptr, "y", &fork);
  // Two consumers are refused before anything is changed, so both link lists stay as they were.
  EXPECT_EQ(errorOf([&] { fork.unlink(); }), "Complex unlink not implemented");
  EXPECT_EQ(fork.outputs(), (std::vector<Layer*>{&x, &y}));
  EXPECT_EQ(fork.inputs(), std::vector<Layer*>{&in});

  // A slot missing on either side is found before any link changes.
  InputLayer top(nullptr);
  CropLayer pass(nullptr, "pass", &top);
  CropLayer below(nullptr, "below", &pass);
  // Only below's input slot changes; pass still lists below as an output, so the link is broken on
  // one side.
  below.replaceFirstInput(&pass, &top);  // below no longer lists pass
  EXPECT_EQ(errorOf([&] { pass.unlink(); }), "Bad unlink outputs slot");
  EXPECT_EQ(top.outputs(), std::vector<Layer*>{&pass}) << "the input still feeds the layer";
  EXPECT_EQ(pass.inputs(), std::vector<Layer*>{&top});
  EXPECT_EQ(pass.outputs(), std::vector<Layer*>{&below});
  // Restores below's side first, so that the missing slot in top is the only fault the next unlink
  // can find.
  below.replaceFirstInput(&top, &pass);
  top.eraseFirstOutput(&pass);  // top no longer lists pass
  EXPECT_EQ(errorOf([&] { pass.unlink(); }), "Bad unlink inputs slot");
  // If unlink redirected below before checking top, this list would already hold top.
  EXPECT_EQ(below.inputs(), std::vector<Layer*>{&pass});
  EXPECT_EQ(pass.outputs(), std::vector<Layer*>{&below});
}

TEST_F(LayerGraph, PaddingCodesNamesAndTexts) {
  EXPECT_EQ(Layer::encodePadding(Padding::PadSame()), 0);
  EXPECT_EQ(Layer::encodePadding(Padding::PadValid()), 1);
  // A custom padding p is coded as 10000 + p, so 7 gives 10007 and a custom padding of 0 stays
  // distinct from "same", which is 0.
  EXPECT_EQ(Layer::encodePadding(Padding::PadCustom(0)), 10000);
  EXPECT_EQ(Layer::encodePadding(Padding::PadCustom(7)), 10007);

  InputLayer in(nullptr);
  EXPECT_EQ(in.name(), std::optional<std::string>("Input"));
  // The text shows the tensor held, null until set, and not the layer's name.
  EXPECT_EQ(in.toString(), "InputLayer(null)");
  const Tensor x = keep(f32({1, 2, 3, 4, 5, 6}, {1, 2, 3}));
  in.set(x);
  EXPECT_EQ(in.toString(), "InputLayer(" + x.toString() + ")");
  EXPECT_EQ(in.getOutput(), x);

  tessel::RecordDefinition none;
  // A default record gives no name, so the text shows null. The base layer refuses an activation
  // or a mean removal with an error instead of ignoring it.
  Layer plain(nullptr, none);
  EXPECT_EQ(plain.toString(), "Layer(null)");
  EXPECT_EQ(errorOf([&] { plain.setActivation(1); }), "Layer(null) can not set activation");
  EXPECT_EQ(errorOf([&] { plain.removeMean({1.0}, std::nullopt); }), "Can't remove mean from this layer");
  EXPECT_FALSE(plain.showInternalTimes());
}
