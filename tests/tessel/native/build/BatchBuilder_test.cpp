// The batch builder against the independent reference, and its named cases.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BatchReference.h"
#include "BatchTensors.h"
#include "support/InProcessNative.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/build/ScalingTable.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using batchtest::make;
using batchtest::values;

// Runs buildBatch on small tensors and compares the results exactly, first with
// refbuild::buildImage over random images, then with hand-computed values for maps, borders,
// scaling, gamma, blending, one-hot labels, failures and empty shapes. Most cases start from rect,
// an unscaled map with a shift, and then change single options. asDoubles brings a tensor of
// either element type into the form the reference holds, so one comparison serves both. Failures
// are compared by their whole message. The fixture connects the native side before a test makes
// its tensors.
std::vector<double> asDoubles(const Tensor& t) {
  std::vector<double> out;
  for (int64_t i = 0; i < t.elementCount(); ++i) out.push_back(t.getAsDouble(i));
  return out;
}

// The transform is {xx, xy, yx, yy, tx, ty}. Column k samples at x = (k + 0.5) + tx + 0.5, so a
// shift of 0 reads source pixel k + 1, and the tests pass -1 to put pixel k onto itself. Rows
// behave the same with ty.
BuildBatchOptions rect(int interp, int border, float tx = 0, float ty = 0) {
  BuildBatchOptions o;
  o.interp = interp;
  o.border = border;
  o.transform = {1, 0, 0, 1, tx, ty};
  return o;
}

template <class F>
std::string failure(F&& f) {
  return testhost::failureOf(std::forward<F>(f));
}

class BatchBuilder : public ::testing::Test {
 protected:
  void SetUp() override { testhost::connectInProcess(); }
};

// Every (entry, kind) against the reference on random images and maps.
TEST_F(BatchBuilder, MatchesReferenceForEveryEntryAndKind) {
  // The fixed seed makes each run draw the same cases. An extra or missing draw anywhere in the
  // loops changes the cases after it.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> uf(-2.0f, 2.0f);
  // f32 from u8 appears twice, since it can go through a scaling table or through plain offset and
  // scale.
  struct Entry { TensorType d, s; bool table; };
  const Entry entries[] = {{TensorType::u8, TensorType::u8, false},
                           {TensorType::u8, TensorType::f32, false},
                           {TensorType::f32, TensorType::u8, true},
                           {TensorType::f32, TensorType::u8, false},
                           {TensorType::f32, TensorType::f32, false}};
  for (const Entry& e : entries)
    for (int kind = 1; kind <= 12; ++kind)
      for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(::testing::Message() << "entry d" << (int)(e.d == TensorType::f32) << " s"
                                          << (int)(e.s == TensorType::f32) << " table" << e.table << " kind " << kind
                                          << " trial " << trial);
        // Kinds 1 to 8 combine interpolation, border and blending; 9 to 12 are one-hot and reuse
        // the first four border and blending pairs. Kind 7 has k = 6: bilinear, border 1, no
        // blending. Kind 12 has k = 3: border 1 with alpha 0.375.
        const bool oneHot = kind > 8;
        const int k = (kind - 1) % 8;
        BuildBatchOptions o;
        o.interp = oneHot ? 1 : (k >= 4 ? 1 : 0);  // one-hot ignores interp
        o.border = (k / 2) % 2;
        // NaN must act like 1.0: the test is alpha < 1, which is false for NaN, so the value
        // replaces the old one. Trials 3 and 7 of the kinds with even k cover this.
        o.alpha = (k % 2) ? 0.375 : (trial % 4 == 3 ? std::nan("") : 1.0);
        o.oneHot = oneHot ? 4 : 0;
        // The reference's table path applies neither offset nor scale, so table entries keep them
        // neutral.
        o.valueOffset = e.table ? 0 : (trial % 4 == 1 ? 3.25 : 0);
        o.valueScale = e.table ? 1 : (trial % 4 == 2 ? 1.75 : 1);
        o.scaling = e.table ? SCALING_1275 : SCALING_NONE;
        o.gamma = e.table ? (trial % 4 == 1 ? 0.7 : 1.0) : 1.0;
        // Near-identity maps: each factor varies by up to 0.6 and the shift by up to 4 pixels. A
        // braced list is evaluated left to right, so the six draws have a fixed order.
        o.transform = {0.8f + uf(rng) * 0.3f, uf(rng) * 0.3f, uf(rng) * 0.3f, 0.9f + uf(rng) * 0.3f, uf(rng) * 2,
                       uf(rng) * 2};
        // Trials 4 to 7: maps that mirror, turn a quarter, start far outside
        // or leave the 32-bit range (and one with a NaN), over rows wide
        // enough for the vector forms.
        const float wide[4][6] = {{-1.3f, 0, 0, -0.7f, 30, 9},
                                  {0, 1, -1, 0, -0.5f, 40},
                                  {1, 0, 0, 1, -3e9f, 2},
                                  {1e10f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1, 0, 0}};
        // Replaces the map only after the draws above, so the random sequence does not depend on
        // the trial. The copy needs the transform to be six floats in a row.
        if (trial >= 4) std::memcpy(&o.transform, wide[trial - 4], sizeof wide[0]);
        // With the channel offset of 1 used below, value kinds write channels 1 to 3 of the five
        // and one-hot kinds 1 to 4. Channel 0, and channel 4 for value kinds, must keep their old
        // contents.
        const int64_t sr = trial >= 4 ? 9 : 5, sc = trial >= 4 ? 41 : 6, sch = 3, dr = 6, dc = trial >= 4 ? 37 : 7,
                      dch = 5;
        refbuild::Img s{sr, sc, sch, {}, e.s == TensorType::u8};
        for (int64_t i = 0; i < sr * sc * sch; ++i) {
          // Labels 0 to 3 all lie below the depth of 4, so neither side fails on a class index.
          if (oneHot) s.v.push_back(static_cast<double>(rng() % 4));
          else if (s.isByte) s.v.push_back(static_cast<double>(rng() % 256));
          else s.v.push_back(static_cast<float>(uf(rng) * 100));
        }
        refbuild::Img d{dr, dc, dch, {}, e.d == TensorType::u8};
        // The destination starts with random values because blending reads them and the untouched
        // channels are compared too.
        for (int64_t i = 0; i < dr * dc * dch; ++i)
          d.v.push_back(d.isByte ? static_cast<double>(rng() % 256) : static_cast<float>(uf(rng) * 50));
        auto toTensor = [](const refbuild::Img& im, TensorType t) -> Ref<Tensor> {
          Ref<Tensor> out = new Tensor(t, {im.rows, im.cols, im.ch});
          if (t == TensorType::u8) {
            auto* p = out->cpuWrite<uint8_t>();
            for (size_t i = 0; i < im.v.size(); ++i) p[i] = static_cast<uint8_t>(im.v[i]);
          } else {
            auto* p = out->cpuWrite<float>();
            for (size_t i = 0; i < im.v.size(); ++i) p[i] = static_cast<float>(im.v[i]);
          }
          return out;
        };
        Ref<Tensor> st = toTensor(s, e.s);
        // buildImage changes d in place, while each library run below must start from the same old
        // contents.
        const refbuild::Img before = d;
        refbuild::Opt ro;
        ro.interp = o.interp; ro.border = o.border; ro.oneHot = o.oneHot; ro.alpha = o.alpha;
        ro.off = o.valueOffset; ro.scale = o.valueScale;
        std::memcpy(ro.m, &o.transform, sizeof ro.m);
        // Left null for the other entries, which sends the reference down its arithmetic path.
        if (e.table) ro.table = getScalingTable(o.gamma, o.scaling);
        const int64_t chOff = 1;
        refbuild::buildImage(d, s, chOff, ro);
        // The plain kernels and the vector form where the processor has one.
        for (const bool plain : {true, false}) {
          ScopedProcessorFeatureMask form({true, !plain, !plain});
          Ref<Tensor> dt = toTensor(before, e.d);
          dt->buildBatch(0, static_cast<int32_t>(chOff), st, 0, o);
          const auto got = asDoubles(*dt);
          ASSERT_EQ(got.size(), d.v.size());
          // There is no tolerance: every form has to round exactly as the reference does, at each
          // element.
          for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], d.v[i]) << "element " << i << " plain " << plain;
        }
      }
}

TEST_F(BatchBuilder, IdentityReadsNextPixelAndBordersDiffer) {
  std::vector<uint8_t> src(16);
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(10 + i);
  for (int border : {0, 1}) {
    auto s = make(TensorType::u8, {4, 4}, src);
    Ref<Tensor> d = new Tensor(TensorType::u8, {4, 4});
    d->buildBatch(0, 0, s, 0, rect(0, border));
    auto v = values<uint8_t>(*d);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const bool in = r < 3 && k < 3;
        // Destination (0, 0) reads source (1, 1), which is 10 + 5 = 15. Destination (3, 0) falls
        // on row 4: border 1 repeats row 3 and gives src[13] = 23, border 0 gives 0.
        const int expect = in ? src[(r + 1) * 4 + k + 1] : (border ? src[std::min(r + 1, 3) * 4 + std::min(k + 1, 3)] : 0);
        EXPECT_EQ(v[r * 4 + k], expect) << border << " " << r << " " << k;
      }
    for (int interp : {0, 1}) {
      Ref<Tensor> c = new Tensor(TensorType::u8, {4, 4});
      // A shift of -1 samples at whole coordinates, so the fraction is 0 and bilinear must equal
      // nearest.
      c->buildBatch(0, 0, s, 0, rect(interp, border, -1, -1));
      EXPECT_EQ(values<uint8_t>(*c), src);
    }
  }
}

TEST_F(BatchBuilder, BilinearBeforeFirstPixelAndValueWrap) {
  auto s = make<uint8_t>(TensorType::u8, {1, 2}, {10, 110});
  for (int border : {0, 1}) {
    Ref<Tensor> d = new Tensor(TensorType::f32, {1, 2});
    // Column 0 samples at x = -0.5, before the first pixel: border 1 gives that pixel unmixed, 10,
    // and border 0 gives 0. Column 1 samples at 0.5, halfway between 10 and 110, so it is 60 under
    // both.
    d->buildBatch(0, 0, s, 0, rect(1, border, -1.5f, -1));
    EXPECT_EQ(values<float>(*d), (std::vector<float>{border ? 10.f : 0.f, 60.f}));
  }
  auto b = make<uint8_t>(TensorType::u8, {1, 1}, {200});
  Ref<Tensor> d = new Tensor(TensorType::u8, {1, 1});
  auto o = rect(0, 1);
  // The 1 x 1 source is sampled at pixel 1, which border 1 brings back to pixel 0. Then (200 - 0)
  // * 2 = 400, and 400 - 256 = 144: bytes wrap, they do not saturate.
  o.valueScale = 2;
  d->buildBatch(0, 0, b, 0, o);
  EXPECT_EQ(values<uint8_t>(*d)[0], 144);
  o.valueScale = 1;
  // The offset is subtracted before scaling: 200 - 201 = -1, which wraps to 255.
  o.valueOffset = 201;
  d->buildBatch(0, 0, b, 0, o);
  EXPECT_EQ(values<uint8_t>(*d)[0], 255);
}

TEST_F(BatchBuilder, ScalingModesAndGamma) {
  auto s = make<uint8_t>(TensorType::u8, {1, 2}, {0, 255});
  struct Case { int mode; double gamma; float v0, v1; };
  // The inputs are 0 and 255, the two values a gamma curve leaves in place, so these rows show the
  // scaling alone. SCALING_128 gives -128 / 255 and 127 / 255; an unknown mode such as 7 scales
  // like SCALING_NONE.
  const Case cases[] = {{SCALING_1275, 1, -0.5f, 0.5f},
                        {SCALING_128, 1, -0.501960813999176f, 0.498039186000824f},
                        {SCALING_1on255, 1, 0.f, 1.f},
                        {SCALING_NONE, 1, 0.f, 255.f},
                        {7, 0.9, 0.f, 255.f}};
  for (const Case& c : cases) {
    Ref<Tensor> d = new Tensor(TensorType::f32, {1, 2});
    auto o = rect(0, 1, -1, -1);
    o.scaling = c.mode;
    o.gamma = c.gamma;
    d->buildBatch(0, 0, s, 0, o);
    EXPECT_EQ(values<float>(*d), (std::vector<float>{c.v0, c.v1})) << c.mode;
  }
  // Bilinear 127.5: plain path keeps the fraction, the table path truncates.
  auto h = make<uint8_t>(TensorType::u8, {1, 2}, {127, 128});
  // A gamma other than 1 sends the sample through a table, and a table needs a whole index: 127.5
  // becomes entry 127. The 1.0005 is close enough to 1 that this entry still holds 127.
  for (double gamma : {1.0, 1.0005}) {
    Ref<Tensor> d = new Tensor(TensorType::f32, {1, 1});
    auto o = rect(1, 1, -0.5f, -1);
    o.gamma = gamma;
    d->buildBatch(0, 0, h, 0, o);
    EXPECT_EQ(values<float>(*d)[0], gamma == 1.0 ? 127.5f : 127.f);
  }
  // The gamma applied is the nearest one available, not the one asked for: 0.7 becomes 0.675, 3.0
  // comes down to 2.5375 and 0.01 goes up to 0.025.
  struct Step { double g; double applied; };
  for (Step st : {Step{0.7, 0.675}, Step{0.5, 0.525}, Step{2.0, 2.0125}, Step{3.0, 2.5375}, Step{0.01, 0.025},
                  Step{1.0, 1.0}}) {
    EXPECT_DOUBLE_EQ(stepGamma(gammaStep(st.g)), st.applied) << st.g;
  }
  EXPECT_EQ(gammaStep(0.7), 13);
  // NaN too must yield a definite step, since the step is an integer.
  EXPECT_EQ(gammaStep(std::nan("")), 41);
}

TEST_F(BatchBuilder, BlendAndOneHot) {
  auto zero = make<float>(TensorType::f32, {1, 1}, {0.f});
  // Blending 0 onto 1 with alpha 0.25 gives (0 - 1) * 0.25 + 1 = 0.75. With 1.0 or NaN the old
  // value is dropped.
  for (double alpha : {0.25, 1.0, std::nan("")}) {
    auto d = make<float>(TensorType::f32, {1, 1}, {1.f});
    auto o = rect(0, 1);
    o.alpha = alpha;
    d->buildBatch(0, 0, zero, 0, o);
    EXPECT_EQ(values<float>(*d)[0], alpha == 0.25 ? 0.75f : 0.f);
  }
  auto labels = make<uint8_t>(TensorType::u8, {1, 3}, {0, 1, 2});
  // Four columns for three labels: the last column lies outside the source under border 0, and its
  // channels must come out as zeros.
  Ref<Tensor> d = new Tensor(TensorType::f32, {1, 4, 3});
  auto o = rect(1, 0, -1, -1);
  o.oneHot = 3;
  d->buildBatch(0, 0, labels, 0, o);
  EXPECT_EQ(values<float>(*d), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  auto one = make<uint8_t>(TensorType::u8, {1, 1}, {1});
  auto p = make<float>(TensorType::f32, {1, 1, 3}, {1, 0, 0});
  // The old vector {1, 0, 0} first fades to {0.5, 0, 0}, then label 1 adds alpha to its own
  // channel.
  o.alpha = 0.5;
  p->buildBatch(0, 0, one, 0, o);
  EXPECT_EQ(values<float>(*p), (std::vector<float>{0.5f, 0.5f, 0}));
  // Labels are truncated toward zero before the range check: -0.5 becomes class 0 and is accepted,
  // -1.0 stays -1 and fails.
  auto neg = make<float>(TensorType::f32, {1, 2}, {-0.5f, -1.0f});
  Ref<Tensor> q = new Tensor(TensorType::u8, {1, 2, 3});
  // Filled with 9 so that clearing shows: the second pixel ends as zeros although its label was
  // refused.
  std::memset(q->cpuWrite<uint8_t>(), 9, 6);
  o.alpha = 1;
  EXPECT_EQ(failure([&] { q->buildBatch(0, 0, neg, 0, o); }), "buildBatch - onehot index out of range");
  EXPECT_EQ(values<uint8_t>(*q), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));  // writes before the failure stay
}

TEST_F(BatchBuilder, ChannelsAndFailures) {
  auto one = make<uint8_t>(TensorType::u8, {2, 2, 1}, {5, 6, 7, 8});
  Ref<Tensor> d = new Tensor(TensorType::u8, {2, 2, 2, 3});
  std::memset(d->cpuWrite<uint8_t>(), 1, 24);
  auto o = rect(0, 1, -1, -1);
  o.batchMode = true;
  // In batch mode the first axis is the slot. Slot 1 starts at element 12, and channel 2 of its
  // four pixels is elements 14, 17, 20 and 23, which take 5 to 8; the rest keep their 1.
  d->buildBatch(1, 2, one, 0, o);
  auto v = values<uint8_t>(*d);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(v[i], (i >= 12 && i % 3 == 2) ? 5 + (i - 12) / 3 : 1) << i;
  auto four = make<uint8_t>(TensorType::u8, {1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  Ref<Tensor> t = new Tensor(TensorType::u8, {1, 2, 3});
  // Only the channels both sides have are written, so the source's fourth, 4 and 8, is dropped.
  t->buildBatch(0, 0, four, 0, rect(0, 1, -1, -1));
  EXPECT_EQ(values<uint8_t>(*t), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));

  Ref<Tensor> r4 = new Tensor(TensorType::u8, {1, 2, 2, 1});
  Ref<Tensor> s2 = new Tensor(TensorType::u8, {2, 2});
  EXPECT_EQ(failure([&] { r4->buildBatch(0, 0, s2, 0, rect(0, 0)); }), "buildRect - dest dimension should be 2 or 3");
  EXPECT_EQ(failure([&] { s2->buildBatch(0, 0, r4, 0, rect(0, 0)); }), "buildRect - src dimension should be 2 or 3");
  Ref<Tensor> r5 = new Tensor(TensorType::u8, {1, 2, 3, 4, 5});
  Ref<Tensor> s33 = new Tensor(TensorType::u8, {3, 3});
  ::testing::internal::CaptureStdout();
  // The shapes go to standard output before the failure, so the capture both checks that text and
  // keeps it out of the test log.
  EXPECT_EQ(failure([&] { r5->buildBatch(0, 0, s33, 0, o); }), "buildBatch - dimension mismatch");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), " dest : x1x2x3x4x5\n src: x3x3\n");
  Ref<Tensor> s4 = new Tensor(TensorType::u8, {1, 1, 1, 1});
  // Ranks 4 into 5 and 5 into 5 are not reported as a mismatch, but slots of that many axes are
  // still refused.
  EXPECT_EQ(failure([&] { r5->buildBatch(0, 0, s4, 0, o); }), "buildBatch - unsupported dimension count");
  EXPECT_EQ(failure([&] { r5->buildBatch(0, 0, r5, 0, o); }), "buildBatch - unsupported dimension count");
  Ref<Tensor> i32 = new Tensor(TensorType::s32, {2, 2});
  EXPECT_EQ(failure([&] { i32->buildBatch(0, 0, s2, 0, rect(0, 0)); }), "buildBatch - unsupported destination type");
  EXPECT_EQ(failure([&] { s2->buildBatch(0, 0, i32, 0, rect(0, 0)); }), "buildBatch - unsupported source type");
  // Bounds.
  EXPECT_EQ(failure([&] { d->buildBatch(2, 0, one, 0, o); }), "buildBatch - slot out of range");
  // The source has the rank of a single slot, so 0 is its only valid slot.
  EXPECT_EQ(failure([&] { d->buildBatch(0, 0, one, 1, o); }), "buildBatch - source slot out of range");
  // With three channels, offset 3 is the first one past the end.
  EXPECT_EQ(failure([&] { d->buildBatch(0, 3, one, 0, o); }), "buildBatch - channel offset out of range");
  EXPECT_EQ(failure([&] { d->buildBatch(0, -1, one, 0, o); }), "buildBatch - channel offset out of range");
}

// A source without rows, columns or channels has nothing to sample and no
// edge to repeat: under either border every destination pixel is outside
// (0, or blended toward 0), and nothing is read.
TEST_F(BatchBuilder, EmptySourceIsOutsideUnderEitherBorder) {
  struct EmptyCase {
    Shape src;
    int interp, border, oneHot;
    double alpha;
    uint8_t expect;  // every written element, from 200
  };
  // An alpha of 0.5 takes the starting 200 to 200 * (1 - 0.5) = 100; without blending the result
  // is 0. The last case has pixels but no channel to read a label from, so one-hot treats them as
  // outside too.
  const EmptyCase cases[] = {
      {{0, 4000, 3}, 0, 1, 0, 1.0, 0},   {{0, 4000, 3}, 1, 1, 0, 1.0, 0}, {{0, 4000, 3}, 1, 1, 0, 0.5, 100},
      {{7, 0, 3}, 0, 1, 0, 1.0, 0},      {{7, 0, 3}, 1, 0, 0, 1.0, 0},    {{0, 4000, 3}, 0, 1, 3, 1.0, 0},
      {{7, 0, 3}, 0, 1, 3, 0.5, 100},    {{7, 5, 0}, 0, 1, 3, 1.0, 0},
  };
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "interp " << c.interp << " border " << c.border << " onehot " << c.oneHot
                                      << " alpha " << c.alpha);
    Ref<Tensor> src = new Tensor(TensorType::u8, c.src);
    Ref<Tensor> dst = make(TensorType::u8, {2, 3, 3}, std::vector<uint8_t>(18, 200));
    BuildBatchOptions o = rect(c.interp, c.border, 0.5f, 0.5f);
    o.oneHot = c.oneHot;
    o.alpha = c.alpha;
    EXPECT_EQ(failure([&] { dst->buildBatch(0, 0, src, 0, o); }), "");
    // A channel-less source writes no value channel.
    const uint8_t expect = c.oneHot == 0 && c.src[2] == 0 ? 200 : c.expect;
    EXPECT_EQ(values<uint8_t>(*dst), std::vector<uint8_t>(18, expect));
  }
}

// A destination without rows, columns or channels has no pixel to visit: the
// call succeeds and writes nothing, in the rectangle form (whose first axis
// is rows, not slots) as in the batch form.
TEST_F(BatchBuilder, EmptyDestinationWritesNothing) {
  struct EmptyDestCase {
    Shape dst;
    bool batch;
    int oneHot;
  };
  // The batch cases keep one slot, so slot 0 is in range and only the image inside it is empty.
  const EmptyDestCase cases[] = {
      {{0, 4, 3}, false, 0}, {{0, 4}, false, 0}, {{3, 0, 3}, false, 0}, {{3, 4, 0}, false, 0},
      {{1, 0, 4, 3}, true, 0}, {{1, 3, 0, 3}, true, 0}, {{1, 0, 4, 3}, true, 2},
  };
  auto src = make<uint8_t>(TensorType::u8, {2, 2, 3}, std::vector<uint8_t>(12, 1));
  for (const EmptyDestCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "dest rank " << c.dst.size() << " batch " << c.batch);
    Ref<Tensor> dst = new Tensor(TensorType::f32, c.dst);
    BuildBatchOptions o = rect(1, 1, -1, -1);
    o.batchMode = c.batch;
    o.oneHot = c.oneHot;
    EXPECT_EQ(failure([&] { dst->buildBatch(0, 0, src, 0, o); }), "");
  }
}

}  // namespace
}  // namespace tessel
