// The program's clDNN context on the fake engine of the library's test
// build: when the network is built and in which order the layers are added,
// the output tensor kept in the output layer, failures, timing lines, and
// results equal to the processor's.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "BackendsFixture.h"
#include "tessel/host/Backends.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"
#include "tessel/host/ModelText.h"
#include "tessel/host/PoolingLayers.h"

using namespace backendtest;
using tessel::CldnnCtx;
using tessel::Layer;
using tessel::Model;

namespace {

Dyn ctxInts(std::vector<int32_t> v) { return hostrt::makeTyped<hostrt::IntArray>(std::move(v)); }

Tensor ctxImage(std::vector<float> values, std::vector<int32_t> shape) {
  return Tensor::create(hostrt::makeTyped<hostrt::FloatArray>(std::move(values)), tessel::DataType::Float32,
                        ctxInts(std::move(shape)));
}

// An h x w x c image of small values that differ from pixel to pixel.
Tensor ctxRamp(int h, int w, int c, int seed = 0) {
  std::vector<float> v(static_cast<size_t>(h * w * c));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((static_cast<int>(i) * 7 + seed * 3) % 11 - 5) / 4;
  return ctxImage(std::move(v), {h, w, c});
}

std::vector<float> ctxFloats(const Tensor& t) {
  const Dyn values = t.getFloats();
  std::vector<float> out;
  for (double d : hostrt::as<hostrt::DoubleArray>(values)->items) out.push_back(static_cast<float>(d));
  return out;
}

tessel::RecordDefinition ctxDef(std::initializer_list<std::pair<const char*, Dyn>> fields) {
  return tessel::RecordDefinition(record(fields));
}

Dyn ctxText(const char* s) { return hostrt::makeString(s); }

int ctxCount(const std::string& log, const std::string& word) {
  int n = 0;
  for (size_t at = log.find(word); at != std::string::npos; at = log.find(word, at + 1)) ++n;
  return n;
}

std::string tagOf(const Layer& l) { return fakeLayerTag(l.handle()); }

// A model built layer by layer; `ctx` null builds it for the processor.
struct CtxGraph {
  explicit CtxGraph(std::shared_ptr<tessel::Accelerator> ctx) : model(std::make_unique<Model>(std::move(ctx))) {}

  Layer* input() { return model->makeInputLayer(); }
  template <class T, class... A>
  T* add(A&&... a) {
    auto layer = std::make_shared<T>(model.get(), std::forward<A>(a)...);
    model->addLayer(layer);
    return layer.get();
  }
  // A k x k maximum, stride 1, same size out.
  Layer* pool(const char* name, Layer* in, int k) {
    return add<tessel::MaxPool>(ctxDef({{"name", ctxText(name)},
                                        {"kernelSize", ctxInts({k, k})},
                                        {"strides", ctxInts({1, 1})},
                                        {"padding", ctxText("same")}}),
                                in);
  }
  Layer* sum(const char* name, Layer* a, Layer* b) {
    return add<tessel::Eltwise>(ctxDef({{"name", ctxText(name)}, {"op", hostrt::makeInt(1)}}), a, b);
  }
  // A 3 x 3 convolution with ReLU; the weights are shared with the caller.
  Layer* conv(const char* name, Layer* in, const Tensor& kernel, const Tensor& bias) {
    auto* c = add<tessel::Conv2D>(ctxDef({{"name", ctxText(name)},
                                          {"strides", ctxInts({1, 1})},
                                          {"padding", ctxText("same")},
                                          {"activation", ctxText("relu")}}),
                                  in);
    c->setWeights({kernel, bias});
    return c;
  }

  std::unique_ptr<Model> model;
};

}  // namespace

class CldnnContext : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    ctx = std::make_shared<CldnnCtx>(record({{"id", hostrt::makeInt(0)}}));
    fakeTakeLog();
  }
  void TearDown() override {
    for (Tensor& t : owned) t.release();
    ctx.reset();
    BackendTest::TearDown();
  }
  Tensor keep(Tensor t) {
    owned.push_back(t);
    return t;
  }

  std::shared_ptr<CldnnCtx> ctx;
  std::vector<Tensor> owned;
};

namespace {

// out = a + b, where a is a copy of the input and b reads a.
struct DiamondGraph : CtxGraph {
  explicit DiamondGraph(std::shared_ptr<tessel::Accelerator> ctx) : CtxGraph(std::move(ctx)) {
    a = pool("a", input(), 1);
    b = pool("b", a, 3);
    out = sum("out", a, b);
  }
  Layer *a, *b, *out;
};

}  // namespace

TEST_F(CldnnContext, BuildsOncePerInputSizeInReaderOrder) {
  DiamondGraph g(ctx);
  const Tensor x = keep(ctxRamp(5, 4, 2));
  EXPECT_EQ(ctx->lastW, 0);
  const Tensor first = g.model->run(x);
  EXPECT_EQ(fakeTakeLog(), "beginNetwork 4 5 2\naddPrimitive " + tagOf(*g.a) + " [null]\naddPrimitive " +
                               tagOf(*g.b) + " [" + tagOf(*g.a) + "]\naddPrimitive " + tagOf(*g.out) + " [" +
                               tagOf(*g.a) + "," + tagOf(*g.b) + "]\nendNetwork\nrunNetwork " + tagOf(*g.out) +
                               " blocking\n");
  EXPECT_EQ((std::vector<int32_t>{ctx->lastW, ctx->lastH, ctx->lastCh}), (std::vector<int32_t>{4, 5, 2}));
  // The answer is the tensor the output layer keeps.
  EXPECT_EQ(first.handle().get(), g.out->resultBuffer().handle().get());

  const Tensor y = keep(ctxRamp(5, 4, 2, 1));
  for (int i = 0; i < 100; ++i) g.model->run(i % 2 ? x : y);
  const Tensor again = g.model->run(y);
  std::string log = fakeTakeLog();
  EXPECT_EQ(ctxCount(log, "beginNetwork"), 0);
  EXPECT_EQ(ctxCount(log, "runNetwork"), 101);
  EXPECT_EQ(again.handle().get(), first.handle().get());  // the same tensor, rewritten

  // Other channels alone rebuild; another output shape gives a new tensor
  // that the output layer keeps in place of the old one.
  const Tensor z = keep(ctxRamp(5, 4, 3));
  const Tensor third = g.model->run(z);
  log = fakeTakeLog();
  EXPECT_EQ(ctxCount(log, "beginNetwork 4 5 3"), 1);
  EXPECT_NE(third.handle().get(), first.handle().get());
  EXPECT_EQ(g.out->resultBuffer().handle().get(), third.handle().get());
  EXPECT_TRUE(first.isReleased());
  EXPECT_EQ(third.shape(), (std::vector<int32_t>{5, 4, 3}));
}

TEST_F(CldnnContext, ALayerReadTwiceIsAddedOnceBeforeItsReaders) {
  CtxGraph g(ctx);
  Layer* shared = g.pool("shared", g.input(), 1);
  Layer* left = g.pool("left", shared, 3);
  Layer* right = g.pool("right", shared, 2);
  Layer* out = g.sum("out", left, right);
  g.model->run(keep(ctxRamp(4, 4, 1)));
  const std::string s = tagOf(*shared);
  EXPECT_EQ(fakeTakeLog(), "beginNetwork 4 4 1\naddPrimitive " + s + " [null]\naddPrimitive " + tagOf(*right) +
                               " [" + s + "]\naddPrimitive " + tagOf(*left) + " [" + s + "]\naddPrimitive " +
                               tagOf(*out) + " [" + tagOf(*left) + "," + tagOf(*right) + "]\nendNetwork\nrunNetwork " +
                               tagOf(*out) + " blocking\n");
}

// conv -> two convs -> concat -> sum with itself, and a layer read twice:
// the same bytes as the processor gives.
TEST_F(CldnnContext, ResultsEqualTheProcessors) {
  const auto kernel = [&](int out, int in, int seed) {
    std::vector<float> v(static_cast<size_t>(out * 9 * in));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((static_cast<int>(i) * 5 + seed) % 9 - 4) / 8;
    return keep(ctxImage(std::move(v), {out, 3, 3, in}));
  };
  const auto bias = [&](int out) { return keep(ctxImage(std::vector<float>(static_cast<size_t>(out), 0.125f), {out})); };
  const Tensor k0 = kernel(4, 3, 1), k1 = kernel(2, 4, 2), k2 = kernel(3, 4, 3);
  const Tensor b0 = bias(4), b1 = bias(2), b2 = bias(3);
  const auto build = [&](std::shared_ptr<tessel::Accelerator> on) {
    auto g = std::make_unique<CtxGraph>(std::move(on));
    Layer* c0 = g->conv("c0", g->input(), k0, b0);
    Layer* c1 = g->conv("c1", c0, k1, b1);
    Layer* c2 = g->conv("c2", c0, k2, b2);
    Layer* cat = g->add<tessel::Concat>(ctxDef({{"name", ctxText("cat")}}), c1, c2);
    g->sum("twice", cat, cat);
    return g;
  };
  auto onCtx = build(ctx);
  auto onCpu = build(nullptr);
  for (const auto& [h, w] : {std::pair{6, 5}, std::pair{9, 7}}) {
    const Tensor x = keep(ctxRamp(h, w, 3));
    const std::vector<float> viaCtx = ctxFloats(onCtx->model->run(x));
    const std::vector<float> viaCpu = ctxFloats(onCpu->model->run(x));
    EXPECT_EQ(viaCtx, viaCpu);
    EXPECT_EQ(viaCtx.size(), static_cast<size_t>(h * w * 5));
  }
  EXPECT_EQ(ctxCount(fakeTakeLog(), "beginNetwork"), 2);

  CtxGraph twiceCtx(ctx), twiceCpu(nullptr);
  for (CtxGraph* g : {&twiceCtx, &twiceCpu}) {
    Layer* p = g->pool("p", g->input(), 2);
    g->sum("s", p, p);
  }
  const Tensor x = keep(ctxRamp(4, 6, 2));
  EXPECT_EQ(ctxFloats(twiceCtx.model->run(x)), ctxFloats(twiceCpu.model->run(x)));
}

TEST_F(CldnnContext, AFailedRebuildKeepsTheSizesAndTheNextRunRebuilds) {
  DiamondGraph g(ctx);
  const Tensor small = keep(ctxRamp(3, 3, 1)), big = keep(ctxRamp(6, 6, 1));
  g.model->run(small);
  fakeTakeLog();
  fakeScript("addPrimitive", "Could not add primitive to cldnn topology conv2d_3 (-1)");
  EXPECT_EQ(errorOf([&] { g.model->run(big); }), "Could not add primitive to cldnn topology conv2d_3 (-1)");
  EXPECT_EQ((std::vector<int32_t>{ctx->lastW, ctx->lastH, ctx->lastCh}), (std::vector<int32_t>{3, 3, 1}));
  EXPECT_EQ(ctxCount(fakeTakeLog(), "runNetwork"), 0);
  // The failed rebuild began a new network, so the earlier size's is gone:
  // a run at that size builds it again rather than running what is left.
  DiamondGraph cpu(nullptr);
  EXPECT_EQ(ctxFloats(g.model->run(small)), ctxFloats(cpu.model->run(small)));
  EXPECT_EQ(ctxCount(fakeTakeLog(), "beginNetwork 3 3 1"), 1);
  g.model->run(big);
  EXPECT_EQ(ctxCount(fakeTakeLog(), "beginNetwork 6 6 1"), 1);
  EXPECT_EQ(ctx->lastW, 6);
}

// Two models of one input size on one context: each runs its own network
// (the network is rebuilt on every switch), and a new model never passes
// for the one it replaces.
TEST_F(CldnnContext, TheNetworkBelongsToTheModelThatBuiltIt) {
  DiamondGraph first(ctx);
  CtxGraph second(ctx);
  second.pool("only", second.input(), 3);
  CtxGraph cpuSecond(nullptr);
  cpuSecond.pool("only", cpuSecond.input(), 3);
  DiamondGraph cpuFirst(nullptr);
  const Tensor x = keep(ctxRamp(4, 4, 1));
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ctxFloats(first.model->run(x)), ctxFloats(cpuFirst.model->run(x)));
    EXPECT_EQ(ctxFloats(second.model->run(x)), ctxFloats(cpuSecond.model->run(x)));
  }
  EXPECT_EQ(ctxCount(fakeTakeLog(), "beginNetwork"), 4);

  // A model made after another is gone is still another model.
  auto replaced = std::make_unique<DiamondGraph>(ctx);
  replaced->model->run(x);
  replaced.reset();
  DiamondGraph next(ctx);
  fakeTakeLog();
  next.model->run(x);
  EXPECT_EQ(ctxCount(fakeTakeLog(), "beginNetwork"), 1);
}

TEST_F(CldnnContext, IncompleteAndCyclicModelsFailBeforeAnyNativeCall) {
  Model noInput(ctx);
  EXPECT_EQ(errorOf([&] { ctx->runModel(noInput); }), "Model - no input layer");
  Model noOutput(ctx);
  noOutput.makeInputLayer();
  EXPECT_EQ(errorOf([&] { ctx->runModel(noOutput); }), "Model - no output layer");

  CtxGraph g(ctx);
  Layer* a = g.pool("a", g.input(), 1);
  Layer* b = g.pool("b", a, 1);
  a->setInputAt(0, b);  // a and b read each other
  const Tensor x = keep(ctxRamp(2, 2, 1));
  g.model->setInput(x, false);
  EXPECT_EQ(errorOf([&] { ctx->runModel(*g.model); }), "Cldnn - cyclic model graph");
  EXPECT_EQ(errorOf([&] { ctx->rebuildModel(2, 2, 1, b); }), "Cldnn - cyclic model graph");
  EXPECT_EQ(fakeTakeLog(), "");
  EXPECT_EQ(ctx->lastW, 0);
  a->setInputAt(0, g.input());  // the links as the layers made them
}

TEST_F(CldnnContext, TimingLinesFollowTheLayerList) {
  DiamondGraph g(ctx);
  g.model->layers.push_back(g.model->layers[0]);  // a route naming a layer twice
  const Tensor x = keep(ctxRamp(3, 2, 1));

  // Switched off: nothing.
  testing::internal::CaptureStdout();
  g.model->run(x);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // Known times: cut, never rounded.
  Layer::set_showTimes(true);
  {
    const auto saved = Layer::layGetRunTime.setEntry([](hvalue) { return 0.0012345; });
    testing::internal::CaptureStdout();
    g.model->run(x);
    const std::string printed = testing::internal::GetCapturedStdout();
    Layer::layGetRunTime.setEntry(saved);
    // The shape is the native layer's report (the processor layers here
    // report none of their own).
    const std::string shape = " " + tessel::modeltext::intList(g.a->getOutputShape());
    EXPECT_EQ(printed, shape + "\t1.23 MaxPool(a:[1,1]/[1,1]) (1.2)\n" + shape +
                           "\t1.23 MaxPool(b:[3,3]/[1,1]) (2.4)\n" + shape + "\t1.23 Eltwise(sum out) (3.7)\n" +
                           shape + "\t1.23 MaxPool(a:[1,1]/[1,1]) (4.9)\n");
  }

  // Measured times: a line per listed layer, the total never falling.
  testing::internal::CaptureStdout();
  g.model->run(x);
  const std::string printed = testing::internal::GetCapturedStdout();
  Layer::set_showTimes(false);
  std::istringstream lines(printed);
  const std::regex form(R"( \[[0-9,]*\]\t[0-9.e-]+ \S.*\) \(([0-9.e-]+)\))");
  double last = 0;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    const double cum = std::stod(m[1]);
    EXPECT_GE(cum, last);
    last = cum;
  }
  EXPECT_EQ(count, 4);
}

TEST_F(CldnnContext, ChosenFromTheCommandLineRunsModels) {
  std::vector<std::string> args{"-cldnn=0", "catalog"};
  std::shared_ptr<tessel::Accelerator> chosen = tessel::Accelerator::fromArgs(args, false);
  ASSERT_NE(dynamic_cast<CldnnCtx*>(chosen.get()), nullptr);
  EXPECT_EQ(args, std::vector<std::string>{"catalog"});
  DiamondGraph g(chosen);
  fakeTakeLog();
  const Tensor x = keep(ctxRamp(2, 3, 1));
  DiamondGraph cpu(nullptr);
  EXPECT_EQ(ctxFloats(g.model->run(x)), ctxFloats(cpu.model->run(x)));
  EXPECT_EQ(ctxCount(fakeTakeLog(), "runNetwork " + tagOf(*g.out)), 1);
}
