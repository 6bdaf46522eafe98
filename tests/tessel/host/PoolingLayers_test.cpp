// The pooling, element-wise and reorganisation layers: what they read from
// their definitions, their names and text forms, what they hand the
// library, and hand-built graphs against naive references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "LayerTypesTestSupport.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"
#include "tessel/host/PoolingLayers.h"
#include "tessel/host/Reorg.h"

using namespace layertest;
using tensortest::errorOf;
using tessel::Eltwise;
using tessel::GlobalPool;
using tessel::InputLayer;
using tessel::Layer;
using tessel::MaxPool;
using tessel::Padding;
using tessel::Reorg;

namespace {

using PoolingTest = LayerTypeTest;

// ---- what reaches the library

struct MaxPoolCall {
  // Both lists stay empty for a null array as well as for an empty one, so the null flags below
  // are what tells an absent value from an empty list.
  std::vector<int32_t> kernel, strides;
  bool kernelNull = false, stridesNull = false;
  // Starts at a value no test expects: the codes checked below are 0, 1 and 10000 upwards.
  int32_t padding = -1;
} lastMaxPool;
// Filled in by Recording when it installs recordMaxPool, so the recorder can forward only once a
// Recording has been made.
decltype(MaxPool::layCreateMaxPool)::Fn realMaxPool = nullptr;

// Copies a host array into a vector so that it can be compared after the call. A null array fails
// the loop condition at once and gives an empty list.
std::vector<int32_t> hostInts(hvalue v) {
  std::vector<int32_t> out;
  auto* a = hostrt::as<hostrt::ArrayValue>(Dyn(v));
  for (int i = 0; a && i < a->length(); ++i) out.push_back(hostrt::toInt(a->at(i)));
  return out;
}

// Notes the arguments before forwarding them, so they are kept even if the real entry throws. The
// forwarded call still creates a native layer, so the MaxPool under test gets a real handle.
hvalue recordMaxPool(hvalue accel, hvalue kernel, hvalue strides, int32_t padding) {
  lastMaxPool = {hostInts(kernel), hostInts(strides), kernel == nullptr, strides == nullptr, padding};
  return realMaxPool(accel, kernel, strides, padding);
}

// The -9 markers match none of the expected arguments, so a call that never arrives cannot pass
// for a correct one.
int32_t cropArgs[3] = {-9, -9, -9};
decltype(Eltwise::laySetCropIndex)::Fn realCropIndex = nullptr;
// Records the three numbers and then makes the real call, so the native layer sees the crop as
// well.
void recordCropIndex(hvalue layer, int32_t index, int32_t x, int32_t y) {
  cropArgs[0] = index, cropArgs[1] = x, cropArgs[2] = y;
  realCropIndex(layer, index, x, y);
}

// Puts a recording entry in place of a primitive for one scope.
template <class P>
struct Recording {
  // setEntry hands back the entry it replaces. That goes to the global the fake forwards through,
  // and a second copy stays here, so the restore does not depend on the global keeping its value.
  Recording(P& p, typename P::Fn fake, typename P::Fn& real) : p_(p) { real = p.setEntry(fake); saved_ = real; }
  // Restoring in the destructor covers early returns and exceptions too. Layers declared after the
  // Recording in the same scope are destroyed first, while the recorder is still in place.
  ~Recording() { p_.setEntry(saved_); }
  P& p_;
  typename P::Fn saved_;
};

// ---- naive references over H x W x C images

// Unpadded maxima over windows kw wide and kh high, sx and sy apart: one
// output per whole stride (side / stride), a window reaching past the last
// row or column cut there.
Image maxPoolWindows(const Image& in, int kw, int kh, int sx, int sy) {
  // Integer division drops a partial last stride: 9 rows at stride 2 give 4. Since y < in.h / sy,
  // a window starts at most at row in.h - sy, so it holds at least one pixel and the minus
  // infinity below never reaches the output.
  Image out{in.h / sy, in.w / sx, in.c, {}};
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x)
      for (int c = 0; c < in.c; ++c) {
        // Starting from 0 instead would hide a window whose values are all negative.
        float m = -std::numeric_limits<float>::infinity();
        // The bounds tests do the cutting. With 7 rows, kh 3 and sy 1, the window starting at row
        // 6 covers that row alone.
        for (int dy = 0; dy < kh && y * sy + dy < in.h; ++dy)
          for (int dx = 0; dx < kw && x * sx + dx < in.w; ++dx) m = std::max(m, in.at(y * sy + dy, x * sx + dx, c));
        // Appending in row, column, channel order gives the layout the tests compare with floatsOf
        // element by element.
        out.v.push_back(m);
      }
  return out;
}

// Square shorthand: a 9 x 11 image with k 3 and s 2 gives 4 x 5, with row windows starting at 0,
// 2, 4 and 6, so none is cut.
Image maxPoolValid(const Image& in, int k, int s) { return maxPoolWindows(in, k, k, s, s); }

// op(in[y + oy][x + ox], ref[y][x]) over ref's size.
Image combineWindow(const Image& in, int ox, int oy, const Image& ref, int op, bool relu) {
  // The result takes ref's size, and in is read without a bounds test here, so the caller must
  // pick offsets that fit: ox + ref.w <= in.w and oy + ref.h <= in.h. ox counts columns and oy
  // rows.
  Image out{ref.h, ref.w, ref.c, {}};
  for (int y = 0; y < ref.h; ++y)
    for (int x = 0; x < ref.w; ++x)
      for (int c = 0; c < ref.c; ++c) {
        const float a = in.at(y + oy, x + ox, c), b = ref.at(y, x, c);
        // A code other than PROD or SUM falls through to the maximum.
        float r = op == Eltwise::PROD ? a * b : op == Eltwise::SUM ? a + b : std::max(a, b);
        // The ReLU applies to the combined value, not to the operands: -3 + 5 stays 2.
        if (relu) r = std::max(r, 0.0f);
        out.v.push_back(r);
      }
  return out;
}

}  // namespace

// ---- element-wise

TEST_F(PoolingTest, EltwiseNamesCountPerTypeAndANamedLayerLeavesTheCounter) {
  InputLayer in(nullptr);
  Eltwise first(nullptr, def(), &in, &in);
  const std::string name = *first.name();
  // An assertion rather than an expectation, because the counter comparison further down builds on
  // this name.
  ASSERT_EQ(name.rfind("eltwise_", 0), 0u) << name;
  EXPECT_EQ(first.op, Eltwise::SUM);
  EXPECT_EQ(first.toString(), "Eltwise(sum " + name + ")");

  // Three layers are made between first and second. Had the named one, the pool or the
  // reorganisation used up an element-wise number, the difference checked below would be more than
  // 1.
  Eltwise named(nullptr, def(R"({"name": "e"})"), &in, &in);
  MaxPool pool(nullptr, def(R"({"padding": "valid"})"), &in);
  Reorg reorg(nullptr, def(), &in);
  Eltwise second(nullptr, def(), &in, &in);
  EXPECT_EQ(named.toString(), "Eltwise(sum e)");
  EXPECT_EQ(counterOf(*second.name()), counterOf(name) + 1) << "other types and named layers do not count";
  EXPECT_EQ(pool.name()->rfind("maxpool_", 0), 0u);
  EXPECT_EQ(reorg.name()->rfind("reorg_", 0), 0u);
  // The pooling counter also moves by exactly one, although other layers were created since the
  // first pool.
  MaxPool pool2(nullptr, def(R"({"padding": "valid"})"), &in);
  EXPECT_EQ(counterOf(*pool2.name()), counterOf(*pool.name()) + 1);
}

TEST_F(PoolingTest, EltwiseOperationCodes) {
  struct Case {
    const char* json;
    int32_t op;  // -1: fails
    const char* text;
  };
  // A null op counts as absent and gives the sum, numeric text is read as a number, and fractions
  // are cut: 2.7 becomes 2. 3.5 fails because 3 is out of range, yet the message shows the value
  // as it was written.
  const Case cases[] = {
      {R"({"op": 0})", 0, "product"},
      {R"({"op": 1})", 1, "sum"},
      {R"({"op": 2})", 2, "max"},
      {R"({"op": null})", 1, "sum"},
      {R"({"op": "2"})", 2, "max"},
      {R"({"op": 2.7})", 2, "max"},
      {R"({"op": 3})", -1, "Eltwise - unknown op 3"},
      {R"({"op": -1})", -1, "Eltwise - unknown op -1"},
      {R"({"op": 3.5})", -1, "Eltwise - unknown op 3.5"},
      {R"({"op": "sum"})", -1, "Eltwise - unknown op sum"},
  };
  InputLayer in(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    if (c.op < 0) {
      EXPECT_EQ(errorOf([&] { Eltwise e(nullptr, def(c.json), &in, &in); }), c.text);
      // The same input also served the earlier successful cases, so this holds only if their
      // layers took their links back on leaving scope.
      EXPECT_TRUE(in.outputs().empty()) << "a failed layer leaves no link behind";
      continue;
    }
    Eltwise e(nullptr, def(c.json), &in, &in);
    EXPECT_EQ(e.op, c.op);
    EXPECT_EQ(e.opName, c.text);
    EXPECT_EQ(e.cropIndex, 0);
    EXPECT_EQ(e.cropX, 0);
    EXPECT_EQ(e.cropY, 0);
    EXPECT_FALSE(e.handle().isNull());
    EXPECT_TRUE(e.canCombineCrop());
  }
}

TEST_F(PoolingTest, SetCropIndexIsStoredAndPassedOnUnchanged) {
  InputLayer in(nullptr);
  Eltwise e(nullptr, def(), &in, &in);
  {
    // The recorder is limited to this block, so the real entry is back before the checks that
    // follow.
    Recording rec(Eltwise::laySetCropIndex, recordCropIndex, realCropIndex);
    e.setCropIndex(1, 3, 2);
  }
  EXPECT_EQ(e.cropIndex, 1);
  EXPECT_EQ(e.cropX, 3);
  EXPECT_EQ(e.cropY, 2);
  // Three different numbers, so swapping x and y on the way to the library would show.
  EXPECT_EQ(std::vector<int32_t>(cropArgs, cropArgs + 3), (std::vector<int32_t>{1, 3, 2}));

  // Codes the element-wise layer does not compute are refused, not dropped.
  EXPECT_EQ(errorOf([&] { e.setActivation(Layer::ACT_SIGMOID); }), "Eltwise - unsupported activation 2");
  EXPECT_EQ(errorOf([&] { e.setActivation(-1); }), "Eltwise - unsupported activation -1");

  // After release both setters must fail on the missing layer. ACT_RELU is a code the layer
  // otherwise accepts, so its error can come only from the release.
  e.release();
  EXPECT_EQ(errorOf([&] { e.setCropIndex(0, 1, 1); }), "object not a layer");
  EXPECT_EQ(errorOf([&] { e.setActivation(Layer::ACT_RELU); }), "object not a layer");
}

// ---- max pooling, global pooling, reorganisation

TEST_F(PoolingTest, MaxPoolReadsItsDefinition) {
  InputLayer in(nullptr);
  {
    // lastMaxPool keeps just the latest call, so each group of expectations has to follow its own
    // constructor directly.
    Recording rec(MaxPool::layCreateMaxPool, recordMaxPool, realMaxPool);
    MaxPool pool(nullptr, def(R"({"name": "pool1", "kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"),
                 &in);
    EXPECT_EQ(pool.toString(), "MaxPool(pool1:[2,2]/[2,2])");
    EXPECT_EQ(lastMaxPool.kernel, (std::vector<int32_t>{2, 2}));
    EXPECT_EQ(lastMaxPool.strides, (std::vector<int32_t>{2, 2}));
    // The padding mode travels as one integer: "same" is 0, "valid" is 1 and "custom" is 10000
    // plus the amount, so a pad of 1 arrives as 10001.
    EXPECT_EQ(lastMaxPool.padding, 1);

    MaxPool custom(nullptr, def(R"({"kernelSize": [3, 3], "padding": "custom", "pad": 1})"), &in);
    EXPECT_EQ(custom.padding.kind, Padding::Case::PadCustom);
    EXPECT_EQ(custom.padding.pad, 1);
    EXPECT_EQ(lastMaxPool.padding, 10001);
    EXPECT_TRUE(lastMaxPool.stridesNull) << "an absent stride reaches the library as null";
    EXPECT_EQ(custom.toString(), "MaxPool(" + *custom.name() + ":[3,3]/null)");

    // A plain number is handed over as a list with one element, not repeated for both sides.
    MaxPool same(nullptr, def(R"({"kernelSize": 2, "padding": "same"})"), &in);
    EXPECT_EQ(lastMaxPool.padding, 0);
    EXPECT_EQ(lastMaxPool.kernel, (std::vector<int32_t>{2}));
    // Custom padding without an amount means 0, hence 10000, and the missing kernel size arrives
    // as null just as a missing stride does.
    MaxPool noPad(nullptr, def(R"({"padding": "custom"})"), &in);
    EXPECT_EQ(lastMaxPool.padding, 10000);
    EXPECT_TRUE(lastMaxPool.kernelNull);
  }
  // Padding has no default, and its names are matched with their case.
  EXPECT_EQ(errorOf([&] { MaxPool p(nullptr, def(), &in); }), "Unknown padding null");
  EXPECT_EQ(errorOf([&] { MaxPool p(nullptr, def(R"({"padding": "SAME"})"), &in); }), "Unknown padding SAME");
  // A negative amount would otherwise be encoded as another mode.
  EXPECT_EQ(errorOf([&] { MaxPool p(nullptr, def(R"({"padding": "custom", "pad": -10000})"), &in); }),
            "Bad padding amount -10000");
  // Adding 10000 to this amount gives 2147490000, past the 32-bit maximum of 2147483647, so it
  // must be refused before it is encoded.
  EXPECT_EQ(errorOf([&] { MaxPool p(nullptr, def(R"({"padding": "custom", "pad": 2147480000})"), &in); }),
            "Bad padding amount 2147480000");
  // This message comes from the native factory, so the host passes a zero side through and hands
  // the library's error on.
  EXPECT_EQ(errorOf([&] { MaxPool p(nullptr, def(R"({"kernelSize": [0, 2], "padding": "valid"})"), &in); }),
            "layCreateMaxPool - kernel size and strides must be at least 1");
  EXPECT_TRUE(in.outputs().empty());
}

// "kernelSize" is [width, height] and "strides" [x, y], whatever order the
// library's factory takes them in.
TEST_F(PoolingTest, ANonSquareWindowIsWidthByHeight) {
  // Seven rows by nine columns: with unequal sides, swapped axes change the output shape and not
  // just the values.
  const Image im = randomImage(7, 9, 2, 31);
  struct Case {
    int kw, kh, sx, sy;
  };
  // Case{3, 1, 2, 1} gives 7 x 4, while swapped strides would give 3 x 9. Case{2, 2, 1, 3} keeps
  // all 9 columns, and its last window, at column 8, is cut to one column.
  for (const Case& c : {Case{3, 1, 2, 1}, Case{1, 3, 1, 2}, Case{2, 3, 3, 1}, Case{2, 2, 1, 3}}) {
    const std::string lists = "[" + std::to_string(c.kw) + "," + std::to_string(c.kh) + "]/[" +
                              std::to_string(c.sx) + "," + std::to_string(c.sy) + "]";
    SCOPED_TRACE(lists);
    InputLayer in(nullptr);
    MaxPool pool(nullptr,
                 def("{\"name\": \"p\", \"kernelSize\": [" + std::to_string(c.kw) + ", " + std::to_string(c.kh) +
                     "], \"strides\": [" + std::to_string(c.sx) + ", " + std::to_string(c.sy) +
                     "], \"padding\": \"valid\"}"),
                 &in);
    EXPECT_EQ(pool.toString(), "MaxPool(p:" + lists + ")");
    in.set(tensorOf(im));
    const Image want = maxPoolWindows(im, c.kw, c.kh, c.sx, c.sy);
    const Tensor out = pool.getOutput();
    EXPECT_EQ(out.shape(), (std::vector<int32_t>{want.h, want.w, want.c}));
    // Exact equality is right here, since a maximum copies an input value and never rounds.
    EXPECT_EQ(floatsOf(out), want.v);
  }
}

TEST_F(PoolingTest, GlobalPoolIsAlwaysAnAverage) {
  const Image im = randomImage(5, 6, 3);
  InputLayer in(nullptr);
  GlobalPool pool(nullptr, def(R"({"average": false, "name": "g"})"), &in);
  EXPECT_TRUE(pool.average);
  EXPECT_EQ(pool.toString(), "GlobalPool(Averge)");
  // The field is still false when the layer runs below, and the result is nevertheless expected to
  // be the mean: here the field changes only the text form.
  pool.average = false;
  EXPECT_EQ(pool.toString(), "GlobalPool(Max)");
  GlobalPool unnamed(nullptr, def(), &in);
  EXPECT_EQ(unnamed.name()->rfind("globalpool_", 0), 0u);

  in.set(tensorOf(im));
  const std::vector<float> got = floatsOf(pool.getOutput());
  ASSERT_EQ(got.size(), 3u);
  for (int c = 0; c < 3; ++c) {
    double sum = 0;
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < im.w; ++x) sum += im.at(y, x, c);
    // 30 is the 5 x 6 pixels of a channel. The reference adds in double, so the comparison allows
    // for single-precision rounding.
    EXPECT_NEAR(got[static_cast<size_t>(c)], sum / 30, 1e-5) << c;
  }
}

TEST_F(PoolingTest, ReorgStrideAndItsRun) {
  InputLayer in(nullptr);
  Reorg two(nullptr, def(R"({"name": "r"})"), &in);
  EXPECT_EQ(two.stride, 2);
  EXPECT_EQ(two.toString(), "Reorg(r:2)");
  Reorg three(nullptr, def(R"({"stride": 3})"), &in);
  EXPECT_EQ(three.stride, 3);
  EXPECT_EQ(three.toString(), "Reorg(" + *three.name() + ":3)");

  const Image im = randomImage(4, 6, 4, 11);
  in.set(tensorOf(im));
  const Tensor out = two.getOutput();
  // Each 2 x 2 block moves into the channels: 4 x 6 x 4 becomes 2 x 3 x 16, with 96 values on both
  // sides.
  EXPECT_EQ(out.shape(), (std::vector<int32_t>{2, 3, 16}));
  // Sorting both sides checks that the same values are present, not where each one lands.
  std::vector<float> a = floatsOf(out), b = im.v;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  EXPECT_EQ(a, b) << "a reorganisation moves every value once";
  // Four rows do not divide by 3. The mismatch surfaces only when the layer runs, because its
  // constructor has not seen an input shape yet.
  EXPECT_EQ(errorOf([&] { three.getOutput(); }), "Reorg - unsupported shape for stride");
}

// ---- hand-built graphs against naive references

TEST_F(PoolingTest, MaxPoolThenEltwiseWithTheCroppedInput) {
  const Image im = randomImage(9, 11, 4);
  const Image pooled = maxPoolValid(im, 3, 2);  // 4 x 5
  tessel::Model model;  // on the processor
  InputLayer in(&model);
  MaxPool pool(&model, def(R"({"kernelSize": [3, 3], "strides": [2, 2], "padding": "valid"})"), &in);
  // The offset list is row first, so [2, 3] is the window that setCropIndex and combineWindow take
  // as x 3, y 2. The second input, pool, sets the size of 4 x 5.
  tessel::Crop crop(&model, def(R"({"offset": [2, 3]})"), &in, &pool);
  Eltwise sum(&model, def(), &crop, &pool);
  in.set(tensorOf(im));
  const Tensor p = pool.getOutput();
  EXPECT_EQ(p.shape(), (std::vector<int32_t>{4, 5, 4}));
  EXPECT_EQ(floatsOf(p), pooled.v);
  const Tensor s = sum.getOutput();
  EXPECT_EQ(s.shape(), (std::vector<int32_t>{4, 5, 4}));
  EXPECT_EQ(floatsOf(s), combineWindow(im, 3, 2, pooled, Eltwise::SUM, false).v);

  // The same window folded into the element-wise layer, for each operation,
  // with and without the ReLU.
  for (int op = 0; op < 3; ++op)
    for (bool relu : {false, true}) {
      SCOPED_TRACE(op * 2 + relu);
      // Takes the uncropped 9 x 11 input next to the 4 x 5 pool, so the shapes agree only through
      // the crop set next. Index 1 selects the first input.
      Eltwise folded(&model, def("{\"op\": " + std::to_string(op) + "}"), &in, &pool);
      folded.setCropIndex(1, 3, 2);
      if (relu) folded.setActivation(Layer::ACT_RELU);
      EXPECT_EQ(floatsOf(folded.getOutput()), combineWindow(im, 3, 2, pooled, op, relu).v);
    }

  // A new input runs everything again.
  const Image im2 = randomImage(9, 11, 4, 99);
  // Only the input is replaced. The expected sum depends on the pool and the crop too, so a result
  // either of them kept from the first image would show.
  in.set(tensorOf(im2));
  EXPECT_EQ(floatsOf(sum.getOutput()), combineWindow(im2, 3, 2, maxPoolValid(im2, 3, 2), Eltwise::SUM, false).v);
}

TEST_F(PoolingTest, ALayerWithoutAModelRunsOnTheProcessor) {
  const Image im = randomImage(4, 4, 2);
  InputLayer in(nullptr);
  MaxPool pool(nullptr, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"), &in);
  EXPECT_TRUE(pool.modelHandle().isNull());
  in.set(tensorOf(im));
  EXPECT_EQ(floatsOf(pool.getOutput()), maxPoolValid(im, 2, 2).v);
}

TEST_F(PoolingTest, AModelOfTheseLayersRunsThroughModelRun) {
  const Image im = randomImage(8, 10, 3, 5);
  const Image pooled = maxPoolValid(im, 2, 2);  // 4 x 5
  tessel::Model model;
  InputLayer* in = model.makeInputLayer();
  auto pool = std::make_shared<MaxPool>(&model, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"),
                                        in);
  auto max = std::make_shared<Eltwise>(&model, def(R"({"op": 2})"), in, pool.get());
  // The window starts at column 4, row 1 and has the pool's 4 x 5 size, so it ends inside the 8 x
  // 10 input.
  max->setCropIndex(1, 4, 1);
  model.addLayer(pool);
  model.addLayer(max);
  const Tensor x = tensorOf(im);
  // Whatever the run prints is caught and dropped. The capture is closed before the assertion,
  // which could otherwise leave the test with it still open.
  testing::internal::CaptureStdout();
  const Tensor out = model.run(x, false);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out);
  EXPECT_EQ(out.shape(), (std::vector<int32_t>{4, 5, 3}));
  EXPECT_EQ(floatsOf(out), combineWindow(im, 4, 1, pooled, Eltwise::MAX, false).v);
}
