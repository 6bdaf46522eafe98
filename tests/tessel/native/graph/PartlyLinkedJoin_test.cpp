// Partly linked channel joins: a concatenation one of whose inputs can
// write into the joined buffer (a deconvolution read by nothing else) and
// one that cannot (an encoder output that a pooling also reads), as in the
// cell network.  The model's bytes are checked against the same layers run
// one by one and joined by the Concat layer (nothing linked), on one and
// three workers, with the linked input first or second, at channel counts
// that make the runs odd sizes; and the rule that keeps a linked
// deconvolution from writing a type other than its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "GraphTestSupport.h"
#include "support/InProcessNative.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/CpuConvolutionFactory.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Pooling.h"

using namespace tessel;

namespace {

Ref<Tensor> randomFloats(Shape shape, uint32_t seed) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  float* p = t->cpuWrite<float>();
  uint32_t s = seed * 2654435761u + 12345u;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    s = s * 1664525u + 1013904223u;
    p[i] = static_cast<float>(static_cast<int32_t>(s >> 8) % 2001 - 1000) / 1000.0f;
  }
  return t;
}

WorkerPool& poolOf(int32_t workers) {
  static WorkerPool* pools[4] = {};
  if (!pools[workers]) pools[workers] = WorkerPool::create(workers);
  return *pools[workers];
}

bool sameBytes(const Tensor& a, const Tensor& b) {
  return a.type() == b.type() && a.shape() == b.shape() &&
         std::memcmp(a.cpuRead<uint8_t>(), b.cpuRead<uint8_t>(), static_cast<size_t>(a.byteSize())) == 0;
}

struct JoinCase {
  const char* name;
  ConvClass form;
  int32_t workers;
  int64_t inputChannels, encoderChannels, deconvChannels;
  bool deconvFirst;   // the linked input at channel offset 0
  bool joinIsOutput;  // else a 3x3 layer reads the join
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

// input -> encoder (3x3) -> pool (2x2/2) -> deconvolution (4x4/2) ; the
// join of the encoder and the deconvolution ; optionally a 3x3 layer on it.
struct JoinGraph {
  Ref<Conv2DBase> encoder, deconv, head;
  Ref<Layer> pool, concat;

  JoinGraph(const JoinCase& c, uint32_t seed) {
    const Padding same{0, 0};
    Ref<Tensor> we = randomFloats({c.encoderChannels, 3, 3, c.inputChannels}, seed);
    Ref<Tensor> be = randomFloats({c.encoderChannels}, seed + 1);
    Ref<Tensor> wd = randomFloats({c.deconvChannels, 4, 4, c.encoderChannels}, seed + 2);
    Ref<Tensor> bd = randomFloats({c.deconvChannels}, seed + 3);
    const int64_t joined = c.encoderChannels + c.deconvChannels;
    Ref<Tensor> wh = randomFloats({3, 3, 3, joined}, seed + 4);
    encoder = static_cast<Conv2DBase*>(
        createCpuConv2DAs(c.form, 1, 1, false, ActivationRelu, same, we.get(), nullptr, be.get(), 1, 1));
    deconv = static_cast<Conv2DBase*>(
        createCpuConv2DAs(c.form, 2, 2, true, ActivationRelu, same, wd.get(), nullptr, bd.get(), 1, 1));
    head = static_cast<Conv2DBase*>(
        createCpuConv2DAs(c.form, 1, 1, false, ActivationLinear, same, wh.get(), nullptr, nullptr, 1, 1));
    for (Conv2DBase* l : {encoder.get(), deconv.get(), head.get()}) l->setWorkerPool(&poolOf(c.workers));
    pool = MaxPool::create(2, 2, 2, 2, same);
    concat = Concat::create(-1);
  }

  // The unlinked result: each layer on its own, the join by the Concat layer.
  Ref<Tensor> runOneByOne(const JoinCase& c, const Ref<Tensor>& x, Ref<Tensor>* join, bool poolReadsInput = false) {
    Ref<Tensor> e = encoder->run(x, nullptr);
    Ref<Tensor> d = deconv->run(pool->run(poolReadsInput ? x : e, nullptr), nullptr);
    Ref<Tensor> j = c.deconvFirst ? concat->run2(d, e, nullptr) : concat->run2(e, d, nullptr);
    *join = j;
    return c.joinIsOutput ? j : head->run(j, nullptr);
  }

  // The same layers as a model: nodes 1 encoder, 2 pool, 3 deconv, 4 join, 5 head.
  Ref<TsxModel> model(const JoinCase& c) {
    Ref<TsxModel> m(TsxModel::create(nullptr, nullptr));
    m->addInputNode("input");
    m->addNode(encoder, "encoder", kindPlain, {0});
    m->addNode(pool, "pool", kindPlain, {1});
    m->addNode(deconv, "deconv", kindPlain, {2});
    m->addNode(concat, "join", kindConcat, c.deconvFirst ? std::vector<int32_t>{3, 1} : std::vector<int32_t>{1, 3});
    m->addNode(head, "head", kindPlain, {4});
    m->setOutputLayers({c.joinIsOutput ? 4 : 5});
    return m;
  }

  // The same layers, the encoder the join's first input, no outputs set
  // yet; the pooling reads the input instead of the encoder if asked.
  Ref<TsxModel> encoderFirstModel(bool poolReadsInput) {
    Ref<TsxModel> m(TsxModel::create(nullptr, nullptr));
    m->addInputNode("input");
    m->addNode(encoder, "encoder", kindPlain, {0});
    m->addNode(pool, "pool", kindPlain, {poolReadsInput ? 0 : 1});
    m->addNode(deconv, "deconv", kindPlain, {2});
    m->addNode(concat, "join", kindConcat, {1, 3});
    m->addNode(head, "head", kindPlain, {4});
    return m;
  }
};

std::vector<JoinCase> joinCases() {
  std::vector<JoinCase> cases;
  const ConvClass forms[] = {ConvClass::Conv2D, ConvClass::Conv2DAvx};
  for (ConvClass form : forms) {
    if (form == ConvClass::Conv2DAvx && !cpuHasAvx()) continue;
    const bool avx = form == ConvClass::Conv2DAvx;
    // The cell network's 12 + 12 (the deconvolution member, runs of whole
    // 16-byte pieces) and odd counts (5 + 3: runs of 20 and 12 bytes).
    cases.push_back({avx ? "Avx12And12" : "Plain12And12", form, 1, 3, 12, 12, false, false});
    cases.push_back({avx ? "Avx12And12ThreeWorkers" : "Plain12And12ThreeWorkers", form, 3, 3, 12, 12, false, false});
    cases.push_back({avx ? "Avx5And3DeconvFirst" : "Plain5And3DeconvFirst", form, 3, 2, 5, 3, true, false});
    cases.push_back({avx ? "Avx5And3JoinIsOutput" : "Plain5And3JoinIsOutput", form, 1, 2, 5, 3, false, true});
    cases.push_back({avx ? "Avx8And13DeconvFirstOutput" : "Plain8And13DeconvFirstOutput", form, 3, 4, 8, 13, true,
                     true});
  }
  return cases;
}

class PartlyLinkedJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PartlyLinkedJoin, GivesTheBytesOfTheUnlinkedLayers) {
  testhost::connectInProcess();
  const JoinCase& c = GetParam();
  JoinGraph reference(c, 7), linked(c, 7);
  Ref<TsxModel> m = linked.model(c);

  const LayerInfo& join = *m->layers[4];
  ASSERT_TRUE(join.partlyLinked);
  EXPECT_FALSE(join.allocateFirst);
  const size_t deconvAt = c.deconvFirst ? 0 : 1;
  ASSERT_EQ(join.joinedInputs.size(), 2u);
  EXPECT_TRUE(join.joinedInputs[deconvAt]);
  EXPECT_FALSE(join.joinedInputs[1 - deconvAt]);
  EXPECT_TRUE(m->layers[3]->unpooled);   // the deconvolution writes into the join
  EXPECT_FALSE(m->layers[1]->unpooled);  // the encoder keeps its own buffer for the pool

  // Odd sizes: the deconvolution's output (2 x the pooled size) is the
  // encoder's only for even sizes, so both are even here.
  for (const Shape& size : {Shape{10, 14}, Shape{6, 8}, Shape{10, 14}}) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    Ref<Tensor> x = randomFloats({size[0], size[1], c.inputChannels}, 11 + static_cast<uint32_t>(size[0]));
    Ref<Tensor> wantJoin;
    Ref<Tensor> want = reference.runOneByOne(c, x, &wantJoin);
    Ref<Tensor> got = m->run(x, false);
    ASSERT_TRUE(got);
    EXPECT_TRUE(sameBytes(*got, *want));
    EXPECT_TRUE(sameBytes(*join.output, *wantJoin));
    EXPECT_EQ(m->layers[3]->output->data(), join.output->data());
    // The deconvolution's workers copied the encoder's rows band by band.
    EXPECT_EQ(dynamic_cast<Concat&>(*join.layer).followedRows(), size[0]);
    // The deconvolution's channels start where the inputs before it end.
    EXPECT_EQ(linked.deconv->outputChannelOffset, c.deconvFirst ? 0 : c.encoderChannels);
    EXPECT_EQ(linked.deconv->outputPixelStride, c.encoderChannels + c.deconvChannels);
    // A second run through the same buffers: the same bytes.
    EXPECT_TRUE(sameBytes(*m->run(x, false), *want));
  }
}

INSTANTIATE_TEST_SUITE_P(Joins, PartlyLinkedJoin, ::testing::ValuesIn(joinCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Which inputs write into the join: each one that can and that nothing
// else reads.  With the deconvolution read by a second layer too, nothing
// links; with the encoder read only by the join (the pooling reading the
// input instead), both write into it and nothing is copied.
TEST(PartlyLinkedJoinGraph, EveryInputThatCanAndHasNoOtherReaderWritesIntoTheJoin) {
  testhost::connectInProcess();
  // Input and encoder of 4 channels: the pooling may read either.
  const JoinCase c{"", ConvClass::Conv2D, 1, 4, 4, 4, false, false};
  struct Case {
    const char* name;
    bool deconvReadTwice, poolReadsInput;
    bool encoderJoined, deconvJoined;
  } cases[] = {
      {"cell network", false, false, false, true},
      {"deconvolution read twice", true, false, false, false},
      {"encoder read once", false, true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JoinGraph g(c, 3);
    Ref<TsxModel> m = g.encoderFirstModel(k.poolReadsInput);
    if (k.deconvReadTwice) m->addNode(MaxPool::create(2, 2, 2, 2, Padding{0, 0}), "second reader", kindPlain, {3});
    m->setOutputLayers(k.deconvReadTwice ? std::vector<int32_t>{5, 6} : std::vector<int32_t>{5});
    const LayerInfo& join = *m->layers[4];
    EXPECT_EQ(join.partlyLinked, k.encoderJoined || k.deconvJoined);
    EXPECT_FALSE(join.allocateFirst);  // a deconvolution never joins fully
    if (join.partlyLinked) {
      EXPECT_EQ(join.joinedInputs, (std::vector<bool>{k.encoderJoined, k.deconvJoined}));
    }
    EXPECT_EQ(m->layers[1]->unpooled, k.encoderJoined);
    EXPECT_EQ(m->layers[3]->unpooled, k.deconvJoined);
    JoinGraph reference(c, 3);
    for (const Shape& size : {Shape{6, 8}, Shape{4, 10}}) {
      Ref<Tensor> x = randomFloats({size[0], size[1], 4}, 5);
      Ref<Tensor> wantJoin;
      Ref<Tensor> want = reference.runOneByOne(c, x, &wantJoin, k.poolReadsInput);
      EXPECT_TRUE(sameBytes(*m->run(x, false), *want));
    }
  }
}

// A linked deconvolution writes its own output type only.  With UInt8
// input and statistics it writes UInt8 codes: into a UInt8 buffer at its
// offset, the bytes of its unlinked output; a Float32 buffer (which its
// float rows would fill from codes taken for values) fails.
TEST(PartlyLinkedJoinGraph, LinkedDeconvolutionWithStatisticsWritesItsOwnType) {
  testhost::connectInProcess();
  const Padding same{0, 0};
  Ref<Tensor> w = randomFloats({3, 4, 4, 2}, 21);
  Ref<Tensor> b = randomFloats({3}, 22);
  Ref<Tensor> input(new Tensor(TensorType::u8, Shape{3, 4, 2}));
  uint8_t* codes = input->cpuWrite<uint8_t>();
  for (int64_t i = 0; i < input->elementCount(); ++i) codes[i] = static_cast<uint8_t>(i * 37 + 5);
  input->setQuantization(Ref<QuantizationData>(new QuantizationData({-1.0f, 0.0f}, {1.0f, 2.0f})));
  QuantRecord stats;
  stats.minimums = {-1, -2, 0};
  stats.maximums = {3, 2, 4};
  auto make = [&] {
    Ref<Conv2DBase> l(static_cast<Conv2DBase*>(
        createCpuConv2DAs(ConvClass::Conv2D, 2, 2, true, ActivationRelu, same, w.get(), nullptr, b.get(), 1, 1)));
    l->setQuantization(stats);
    return l;
  };
  Ref<Conv2DBase> alone = make(), linked = make();
  EXPECT_FALSE(linked->canLink());  // not into a join of two linked inputs
  EXPECT_TRUE(linked->canLinkIntoPartJoin());
  Ref<Tensor> want = alone->run(input, nullptr);
  ASSERT_EQ(want->type(), TensorType::u8);

  Ref<Layer> join(Concat::create(-1));
  linked->linkConcatOutput(join.get(), 1);
  join->setInputShape(0, Shape{6, 8, 2});
  linked->pushSize(*input);
  EXPECT_EQ(linked->outputChannelOffset, 2);
  Ref<Tensor> bytesBuffer(new Tensor(TensorType::u8, Shape{6, 8, 5}));
  std::memset(bytesBuffer->cpuWrite<uint8_t>(), 0xA5, static_cast<size_t>(bytesBuffer->byteSize()));
  Ref<Tensor> out = linked->run(input, bytesBuffer);
  const uint8_t* got = out->cpuRead<uint8_t>();
  const uint8_t* alonePixels = want->cpuRead<uint8_t>();
  for (int64_t p = 0; p < 6 * 8; ++p) {
    EXPECT_EQ(got[p * 5], 0xA5) << p;  // the other input's channels untouched
    EXPECT_EQ(got[p * 5 + 1], 0xA5) << p;
    for (int64_t k = 0; k < 3; ++k) EXPECT_EQ(got[p * 5 + 2 + k], alonePixels[p * 3 + k]) << p << " " << k;
  }

  Ref<Tensor> floatBuffer(new Tensor(TensorType::f32, Shape{6, 8, 5}));
  EXPECT_EQ(testhost::failureOf([&] { linked->run(input, floatBuffer); }),
            "Conv2D - a linked deconvolution writes only its own output type");
}

// Records for each unit when and on which thread it was computed, and
// which bands its follower saw.
class Recorder : public Layer, public Layer::BandFollower {
 public:
  void runRows(int32_t) override {
    for (int32_t u = claimRow(); u < kUnits; u = claimRow()) {
      doneAt[static_cast<size_t>(u)] = ++stamp;
      doneBy[static_cast<size_t>(u)] = std::this_thread::get_id();
    }
  }
  void afterBand(int32_t first, int32_t end) override {
    const int64_t at = ++stamp;
    std::lock_guard<std::mutex> lock(mutex);
    for (int32_t u = first; u < end; ++u) {
      ++followed[static_cast<size_t>(u)];
      if (doneAt[static_cast<size_t>(u)] == 0 || doneAt[static_cast<size_t>(u)] > at ||
          doneBy[static_cast<size_t>(u)] != std::this_thread::get_id())
        ++misplaced;
    }
  }
  static constexpr int32_t kUnits = 301;
  std::atomic<int64_t> stamp{0};
  std::vector<int64_t> doneAt = std::vector<int64_t>(kUnits, 0);
  std::vector<std::thread::id> doneBy = std::vector<std::thread::id>(kUnits);
  std::vector<int32_t> followed = std::vector<int32_t>(kUnits, 0);
  int32_t misplaced = 0;
  std::mutex mutex;
};

// A recorder that follows its own bands, after one banded run of `run`
// (a Layer member: runParallelBandsOn or runParallelRangesOn): the
// follower ran on the worker that computed each band, after all of its
// units, once per band, and the bands covered every unit once.
Ref<Recorder> followedRun(void (Layer::*run)(WorkerPool&, int32_t), int32_t workers) {
  Ref<Recorder> r(new Recorder);
  r->setBandFollower(r.get());
  (r.get()->*run)(poolOf(workers), Recorder::kUnits);
  EXPECT_EQ(r->misplaced, 0);
  EXPECT_EQ(r->followed, std::vector<int32_t>(Recorder::kUnits, 1));
  return r;
}

TEST(PartlyLinkedJoinGraph, BandFollowersRunAfterEachBandOnItsWorker) {
  for (int32_t workers : {1, 3}) {
    SCOPED_TRACE(workers);
    Ref<Recorder> r = followedRun(&Layer::runParallelBandsOn, workers);
    // Cleared, and never for runs without bands.
    r->setBandFollower(nullptr);
    r->runParallelBandsOn(poolOf(workers), Recorder::kUnits);
    r->setBandFollower(r.get());
    r->runParallelOn(poolOf(workers));
    EXPECT_EQ(r->followed, std::vector<int32_t>(Recorder::kUnits, 1));
  }
}

// The same in runs from the workers' own ranges, whose bands near the end
// come from the backs of other workers' ranges.
TEST(PartlyLinkedJoinGraph, BandFollowersRunAfterEachRangedBandOnItsWorker) {
  for (int32_t workers : {1, 2, 3}) {
    SCOPED_TRACE(workers);
    followedRun(&Layer::runParallelRangesOn, workers);
  }
}

// The copy of the unlinked input: its channels at the offset, every other
// channel of the joined buffer as it was, on any run length.
TEST(PartlyLinkedJoinGraph, CopyIntoJoinedLeavesTheOtherChannels) {
  testhost::connectInProcess();
  Ref<Concat> join(Concat::create(-1));
  EXPECT_TRUE(join->canCopyIntoJoined());
  for (int64_t channels : {1, 3, 4, 5, 12, 17}) {
    SCOPED_TRACE(channels);
    const int64_t total = channels + 6, offset = 2;
    Ref<Tensor> in = randomFloats({5, 7, channels}, static_cast<uint32_t>(channels));
    Ref<Tensor> joined = randomFloats({5, 7, total}, 99);
    std::vector<float> before(joined->cpuRead<float>(), joined->cpuRead<float>() + joined->elementCount());
    join->copyIntoJoined(in, static_cast<int32_t>(offset), joined);
    EXPECT_EQ(join->followedRows(), 0);  // no producer ran: the join copied every row
    const float* j = joined->cpuRead<float>();
    const float* s = in->cpuRead<float>();
    for (int64_t p = 0; p < 35; ++p)
      for (int64_t k = 0; k < total; ++k) {
        const bool copied = k >= offset && k < offset + channels;
        const float want = copied ? s[p * channels + k - offset] : before[static_cast<size_t>(p * total + k)];
        ASSERT_EQ(std::memcmp(&j[p * total + k], &want, sizeof(float)), 0) << p << " " << k;
      }
  }
  Ref<Tensor> joined(new Tensor(TensorType::f32, Shape{5, 7, 4}));
  EXPECT_EQ(testhost::failureOf([&] { join->copyIntoJoined(randomFloats({5, 7, 3}, 1), 2, joined); }),
            "Concat - joined buffer has no room for the input's channels");
  EXPECT_EQ(testhost::failureOf([&] { join->copyIntoJoined(randomFloats({5, 6, 3}, 1), 0, joined); }),
            "Concat - input differs from the planned shapes");
  Ref<Tensor> codes(new Tensor(TensorType::u8, Shape{5, 7, 2}));
  EXPECT_EQ(testhost::failureOf([&] { join->copyIntoJoined(codes, 0, joined); }), "Concat - input types must match");
}

}  // namespace

// A layer the model hands out as one of its outputs keeps its own packed
// buffer and its own values: it is not written into a join (fully or in
// part), and no activation that another output reads is folded into it.
TEST(PartlyLinkedJoinGraph, AModelOutputIsNeitherLinkedNorFolded) {
  testhost::connectInProcess();
  const JoinCase c{"", ConvClass::Conv2D, 1, 4, 4, 4, false, true};
  enum Extra { Deconvolution, Encoder, HeadBeforeItsSigmoid };
  struct Case {
    const char* name;
    Extra extra;
    bool poolReadsInput;
  } cases[] = {
      {"deconvolution, the join's linkable input", Deconvolution, false},
      {"encoder read by the join alone", Encoder, true},
      {"a layer and its sigmoid", HeadBeforeItsSigmoid, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JoinGraph g(c, 9), reference(c, 9);
    Ref<TsxModel> m = g.encoderFirstModel(k.poolReadsInput);
    m->addNode(Ref<Layer>(createActivationLayer(ActivationSigmoid)), "sigmoid", int(kindActivation) + ActivationSigmoid, {5});
    const int32_t extraNode = k.extra == Deconvolution ? 3 : k.extra == Encoder ? 1 : 5;
    m->setOutputLayers({k.extra == HeadBeforeItsSigmoid ? 6 : 4, extraNode});

    Ref<Tensor> x = randomFloats({6, 8, 4}, 13);
    Ref<Tensor> e = reference.encoder->run(x, nullptr);
    Ref<Tensor> d = reference.deconv->run(reference.pool->run(k.poolReadsInput ? x : e, nullptr), nullptr);
    Ref<Tensor> j = reference.concat->run2(e, d, nullptr);
    Ref<Tensor> h = reference.head->run(j, nullptr);
    ASSERT_TRUE(m->run(x, false));
    Ref<Tensor> extra = m->getOutput(1);
    ASSERT_TRUE(extra);
    const Tensor& want = k.extra == Deconvolution ? *d : k.extra == Encoder ? *e : *h;
    EXPECT_EQ(extra->strides(), want.strides());
    EXPECT_TRUE(sameBytes(*extra, want));
    if (k.extra != HeadBeforeItsSigmoid) { EXPECT_TRUE(sameBytes(*m->getOutput(0), *j)); }
  }
}
