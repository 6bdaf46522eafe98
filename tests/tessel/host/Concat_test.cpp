// The concatenation layer on the real library: unlinked and linked
// evaluation, the input checks, activation and bypass.
#include <gtest/gtest.h>

#include "ConvModelFixture.h"
#include "tessel/host/Concat.h"

using namespace convtest;
using modeltest::CropLayer;
using modeltest::ModelTest;
using tensortest::errorOf;
using tessel::Concat;
using tessel::Conv2D;
using tessel::RecordDefinition;

namespace {

// Counts native layer runs while installed.
int runs = 0;
// The entry that was installed before counting began; countingRun forwards to it, so counted runs
// still compute real results.
decltype(Layer::layRun)::Fn realRun = nullptr;
hvalue countingRun(hvalue layer, hvalue record, hvalue input) {
  ++runs;
  return realRun(layer, record, input);
}

// Swaps the native run entry for countingRun while it lives and puts the former one back at the
// end, even when an ASSERT leaves the test early. Keep to one at a time: a second would save
// countingRun itself as realRun, and the next run would call itself without end.
class RunCounter {
 public:
  RunCounter() {
    realRun = Layer::layRun.setEntry(&countingRun);
    runs = 0;
  }
  ~RunCounter() { Layer::layRun.setEntry(realRun); }
  // Reading also resets the count, so each call reports the runs since the one before.
  int take() { return std::exchange(runs, 0); }
};

// Two convolutions of 16 and 32 channels on one 20 x 30 image, joined.
class ConcatLayer : public ModelTest {
 protected:
  // The graph is emptied before the base class tears down; left to the destructor, its layers
  // would outlive that step, since the fixture is destroyed after TearDown returns.
  void TearDown() override {
    graph.clear();
    ModelTest::TearDown();
  }

  // The second kernel is 1 x 1, so "valid" padding trims nothing and both outputs stay 20 x 30, as
  // joining along channels requires.
  void build(bool linked) {
    a = &graph.conv("a", &graph.input(), ka);
    b = &graph.conv("b", &graph.input(), kb, "valid");
    cat = &graph.add<Concat>(nullptr, RecordDefinition(), a, b);
    if (linked) link(*cat);
  }
  // Linking has two halves: each input is told which concatenation it writes into and at which
  // position, and the concatenation is flagged to expect that. The position follows the input
  // order, so a fills the first 16 channels and b the next 32.
  static void link(Concat& c) {
    for (size_t i = 0; i < c.inputs().size(); ++i) c.inputs()[i]->linkConcatOutput(c.handle(), static_cast<int>(i));
    c.linkedInputs = true;
  }
  Image expected() const { return referenceConcat(referenceConv(im, ka, {}), referenceConv(im, kb, {1, 1, Pad::Valid})); }
  // Setting the input also makes earlier results stale, even with the same image: the tests call
  // this whenever they want the layers to run again.
  void setInput() { graph.input().set(graph.keep(toTensor(im))); }

  Graph graph;
  const Image im = makeImage(20, 30, 3, 21);
  const Kernel ka = makeKernel(16, 3, 3, 3, 22);
  const Kernel kb = makeKernel(32, 1, 1, 3, 23);
  // These point at layers held by the graph and stay null until build has run.
  Conv2D* a = nullptr;
  Conv2D* b = nullptr;
  Concat* cat = nullptr;
};

}  // namespace

TEST_F(ConcatLayer, NamesAndText) {
  Concat first(nullptr, RecordDefinition(), nullptr, nullptr);
  // An ASSERT, because the next line parses what follows the seven characters of "concat_" as a
  // number.
  ASSERT_EQ(first.name()->rfind("concat_", 0), 0u);
  const int n = std::stoi(first.name()->substr(7));
  Concat named(nullptr, RecordDefinition::named("join"), nullptr, nullptr);
  Concat second(nullptr, RecordDefinition(), nullptr, nullptr);
  EXPECT_EQ(named.toString(), "Concat(join)");
  // The number is taken relative to the first layer, so the test does not depend on how many were
  // made before. The named layer in between uses up no number, hence n + 1 and not n + 2.
  EXPECT_EQ(second.toString(), "Concat(concat_" + std::to_string(n + 1) + ")");
  EXPECT_FALSE(second.linkedInputs);
  EXPECT_FALSE(second.handle().isNull());
}

TEST_F(ConcatLayer, UnlinkedJoinsBothInputs) {
  build(false);
  setInput();
  EXPECT_TRUE(closeTo(cat->getOutput(), expected()));
  EXPECT_NE(a->resultBuffer(), cat->resultBuffer()) << "unlinked: each layer has its own output";
}

TEST_F(ConcatLayer, LinkedFillsOneBufferEqualToTheUnlinkedResult) {
  build(true);
  setInput();
  RunCounter counter;
  const Tensor joined = cat->getOutput();
  EXPECT_EQ(counter.take(), 2) << "each convolution once, the concatenation itself never";
  // 48 channels are the 16 of a plus the 32 of b.
  EXPECT_EQ(joined.shape(), (std::vector<int32_t>{20, 30, 48}));
  EXPECT_TRUE(closeTo(joined, expected()));
  EXPECT_EQ(cat->getOutput(), joined);
  // Asking again without a new input runs nothing; the finished buffer is handed back.
  EXPECT_EQ(counter.take(), 0);
  EXPECT_EQ(a->getOutput(), joined) << "input 0 answers the concatenation's own buffer";
  EXPECT_EQ(b->getOutput(), joined);

  // A new input reuses the buffer.
  setInput();
  EXPECT_EQ(cat->getOutput(), joined);
  EXPECT_EQ(counter.take(), 2);
  // This handle was taken before the second run, so it shows that the rerun wrote its result into
  // the same buffer.
  EXPECT_TRUE(closeTo(joined, expected()));
}

TEST_F(ConcatLayer, LinkedWithAMissingInputFailsBeforeEvaluatingAnything) {
  auto& crop = graph.add<CropLayer>(nullptr, "crop", &graph.input(), 0, 0);
  auto& conv = graph.conv("only", &crop, ka);
  auto& lone = graph.add<Concat>(nullptr, RecordDefinition(), &conv, nullptr);
  conv.linkConcatOutput(lone.handle(), 0);
  lone.linkedInputs = true;
  setInput();
  RunCounter counter;
  // The message lists just the input that is present; the null one leaves no entry.
  EXPECT_EQ(errorOf([&] { lone.getOutput(); }), "Bad inputs in " + lone.toString() + " [Conv2D(only: 3 x 3 x 16)]");
  EXPECT_EQ(counter.take(), 0);
  // The crop lies upstream of the convolution, so its staying invalid shows that the input check
  // comes before any evaluation, not merely before the native runs.
  EXPECT_FALSE(crop.valid());
  EXPECT_FALSE(conv.valid());
  EXPECT_FALSE(lone.valid());
}

TEST_F(ConcatLayer, ActivationReachesBothInputs) {
  build(false);
  cat->setActivation(Layer::ACT_RELU);
  EXPECT_EQ(a->activation, Layer::ACT_RELU);
  EXPECT_EQ(b->activation, Layer::ACT_RELU);
  setInput();
  // Activating each input before the join gives the same values as activating the joined result,
  // because the function works on single elements.
  EXPECT_TRUE(closeTo(cat->getOutput(), referenceConcat(referenceConv(im, ka, {1, 1, Pad::Same, 0, 1}),
                                                        referenceConv(im, kb, {1, 1, Pad::Valid, 0, 1}))));

  // An input that takes no activation fails with its own message.
  auto& plain = graph.add<modeltest::BareLayer>(nullptr, "plain");
  auto& mixed = graph.add<Concat>(nullptr, RecordDefinition(), a, &plain);
  EXPECT_EQ(errorOf([&] { mixed.setActivation(1); }), "Layer(plain) can not set activation");
}

TEST_F(ConcatLayer, BypassJoinsTheOtherInputToTheConsumer) {
  build(false);
  auto& consumer = graph.add<CropLayer>(nullptr, "c", cat);
  // Bypassing a drops both a and the concatenation from the path: b is wired straight to the
  // consumer, which is also the return value. Links are checked from both ends, since each layer
  // keeps its own lists of inputs and outputs.
  EXPECT_EQ(cat->bypass(a), &consumer);
  EXPECT_EQ(consumer.inputs(), (std::vector<Layer*>{b}));
  EXPECT_EQ(b->outputs(), (std::vector<Layer*>{&consumer}));
  EXPECT_TRUE(a->outputs().empty());
  EXPECT_TRUE(cat->inputs().empty());
  EXPECT_TRUE(cat->outputs().empty());
  setInput();
  // 32 is b's channel count; a consumer still fed by the join would see 48.
  EXPECT_EQ(consumer.getOutput().channels(), 32) << "b feeds the crop";
}

TEST_F(ConcatLayer, ARefusedBypassChangesNothing) {
  build(false);
  auto& stranger = graph.add<CropLayer>(nullptr, "x", &graph.input());
  auto& consumer = graph.add<CropLayer>(nullptr, "c", cat);
  // Looks at the links from both sides, so a bypass that stopped halfway would show up here.
  const auto check = [&] {
    EXPECT_EQ(cat->inputs(), (std::vector<Layer*>{a, b}));
    EXPECT_EQ(a->outputs(), (std::vector<Layer*>{cat}));
    EXPECT_EQ(b->outputs(), (std::vector<Layer*>{cat}));
  };
  // The stranger belongs to the same graph but is no input of this concatenation, which is enough
  // to be refused.
  EXPECT_EQ(errorOf([&] { cat->bypass(&stranger); }), "Concat bypass - layer not found Layer(x)");
  EXPECT_EQ(errorOf([&] { cat->bypass(nullptr); }), "Concat bypass - layer not found null");
  check();
  EXPECT_EQ(cat->outputs(), (std::vector<Layer*>{&consumer}));

  // Two consumers: the unlink that would follow is refused, before the
  // input is taken away.
  graph.add<CropLayer>(nullptr, "d", cat);
  EXPECT_EQ(errorOf([&] { cat->bypass(a); }), "Complex unlink not implemented");
  check();
}

TEST_F(ConcatLayer, BypassWithoutAConsumerChangesNothing) {
  build(false);
  // No consumer is refused with the same message as two, so a bypass needs exactly one.
  EXPECT_EQ(errorOf([&] { cat->bypass(b); }), "Complex unlink not implemented");
  EXPECT_EQ(cat->inputs(), (std::vector<Layer*>{a, b}));
  EXPECT_EQ(b->outputs(), (std::vector<Layer*>{cat}));
}

TEST_F(ConcatLayer, BypassOfOneOfTwoEqualInputs) {
  auto& conv = graph.conv("twice", &graph.input(), kb);
  auto& self = graph.add<Concat>(nullptr, RecordDefinition(), &conv, &conv);
  auto& consumer = graph.add<CropLayer>(nullptr, "c", &self);
  // One occurrence of the layer is taken away and the other goes on to the consumer. Removing both
  // would leave nothing to join.
  EXPECT_EQ(self.bypass(&conv), &consumer);
  EXPECT_EQ(consumer.inputs(), (std::vector<Layer*>{&conv}));
  EXPECT_EQ(conv.outputs(), (std::vector<Layer*>{&consumer}));
}

TEST_F(ConcatLayer, NewWeightsAfterLinkingLeaveTheInputUnlinked) {
  build(true);
  setInput();
  ASSERT_TRUE(closeTo(cat->getOutput(), expected()));
  // New weights replace the native layer and its link is lost with it, while linkedIndex keeps its
  // old value. The index alone is therefore no proof that an input is linked; evaluation has to
  // notice the difference and fail.
  a->setWeights({graph.keep(kernelTensor(ka)), graph.keep(floatTensor(ka.bias))});
  EXPECT_EQ(a->linkedIndex, 0) << "the index stays";
  setInput();
  EXPECT_EQ(errorOf([&] { cat->getOutput(); }), "Badly linked input");
  setInput();
  EXPECT_EQ(errorOf([&] { cat->getOutput(); }), "Badly linked input") << "and again, without harm";
  // Linking the new layer again mends it.
  a->linkConcatOutput(cat->handle(), 0);
  setInput();
  EXPECT_TRUE(closeTo(cat->getOutput(), expected()));
}

// A concatenation first run through allOutputs, then linked: its linked
// result is the answer from then on, not the outputs of the earlier run.
TEST_F(ConcatLayer, ALinkedResultReplacesAnEarlierAllOutputsRun) {
  build(false);
  setInput();
  ASSERT_EQ(cat->allOutputs().size(), 1u);
  const Tensor earlier = cat->allOutputs()[0];
  link(*cat);
  // Without a new input the result of the first run would still count as current, and the linked
  // path would not be taken.
  setInput();
  const Tensor joined = cat->getOutput();
  EXPECT_FALSE(joined == earlier);
  EXPECT_EQ(cat->getOutput(), joined) << "asked again, the same linked buffer";
  EXPECT_TRUE(closeTo(cat->getOutput(), expected()));
}
