/*
 * Checks the last steps from network output to mask byte: the conversion of float logits to bytes,
 * and the filter that pulls a new mask towards the previous one where two images agree. Expected
 * values come from small hand-worked tables or from a slow per-pixel reference, and results are
 * compared exactly. The larger tests repeat one input across worker counts, and for the filter
 * also across image types and memory layouts, so a result that depends on how the work was split
 * or stored fails. Several tests also compare tensor handles, because the layers reuse their
 * output tensors between runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "FrameTestSupport.h"
#include "LayerTestSupport.h"
#include "tessel/native/layers/LogitToByte.h"
#include "tessel/native/layers/LogitsToUint8.h"
#include "tessel/native/layers/OutputFilter.h"

using namespace tessel;
using layertest::failureOf;
using layertest::tensorOf;
using layertest::valuesOf;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// One generator feeds all n draws, so a seed fixes the whole vector. Bytes are drawn as int
// because the standard integer distribution is not defined for 8-bit types. The integer bounds are
// inclusive while the float range leaves out high, so 0 and 255 cover the full byte range.
template <class T>
std::vector<T> randomValues(size_t n, uint32_t seed, T low, T high) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (T& x : v) {
    if constexpr (std::is_same_v<T, float>)
      x = std::uniform_real_distribution<float>(low, high)(rng);
    else
      x = static_cast<T>(std::uniform_int_distribution<int>(low, high)(rng));
  }
  return v;
}

// The filter of one pixel as written: s summed over the channels (integers
// for bytes), w = 0.99 - 0.025 s clipped at 0, trunc(w (p - m) + m).
template <class T>
std::vector<uint8_t> referenceFilter(const std::vector<T>& a, const std::vector<T>& b, const std::vector<uint8_t>& mask,
                                     const std::vector<uint8_t>& previous) {
  std::vector<uint8_t> out(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    float s;
    if constexpr (std::is_same_v<T, uint8_t>) {
      int32_t sum = 0;
      for (size_t k = 0; k < 3; ++k) sum += std::abs(int32_t{b[3 * i + k]} - int32_t{a[3 * i + k]});
      s = static_cast<float>(sum);
    } else {
      // Float addition is not associative, so the grouping, first two channels and then the third,
      // is part of the expected value: another order could move a result across an integer before
      // truncation.
      s = (std::fabs(b[3 * i] - a[3 * i]) + std::fabs(b[3 * i + 1] - a[3 * i + 1])) + std::fabs(b[3 * i + 2] - a[3 * i + 2]);
    }
    // s is at least 0, so w lies in [0, 0.99]. It reaches 0 near s = 39.6, so a byte change of 40
    // or more drops the previous mask. The negated comparison also turns a NaN weight into 0.
    float w = 0.99f - 0.025f * s;
    if (!(w > 0.0f)) w = 0.0f;
    // The difference is taken in int, so it may be negative. As w is below 1, the result stays
    // between mask and previous and fits a byte. With s = 20, previous 200 and mask 100: w = 0.49
    // and 0.49 * 100 + 100 = 149.
    out[i] = static_cast<uint8_t>(tessel::truncToInt32(w * static_cast<float>(previous[i] - mask[i]) + mask[i]));
  }
  return out;
}

}  // namespace

// ---- logitToByte and LogitsToUint8

TEST(LogitsToUint8, LogitToByteMapsTheRangeAndItsEdges) {
  struct Case {
    float logit;
    uint8_t byte;
  };
  // The finite inputs inside the range fit 51 * logit + 127.5, truncated: -2.48 gives 1.02 and so
  // 1, -2.49 gives 0.51 and so 0, and 0 gives 127. Values from 2.5 up, infinity included, saturate
  // at 255, and NaN has to come out as 0.
  const Case cases[] = {{-2.5f, 0},   {0.0f, 127},  {2.4999f, 254}, {2.5f, 255},
                        {1e30f, 255}, {kInf, 255}, {-3.0f, 0},     {-kInf, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0}, {-2.49f, 0}, {-2.48f, 1}};
  for (const Case& c : cases) EXPECT_EQ(logitToByte(c.logit), c.byte) << c.logit;
}

TEST(LogitsToUint8, ConvertsEveryElementAtEveryWorkerCount) {
  const std::vector<float> logits = layertest::awkwardFloats(7 * 5, 3);
  std::vector<uint8_t> want;
  // The scalar function sets the expected bytes, so the layer has to agree with it on NaNs and
  // infinities too. A new layer per worker count keeps a buffer from an earlier run from hiding an
  // element left unwritten.
  for (float v : logits) want.push_back(logitToByte(v));
  for (int32_t workers : frametest::kWorkerCounts) {
    Ref<LogitsToUint8> layer(LogitsToUint8::create());
    layer->setWorkerPool(frametest::poolOf(workers));
    Ref<Tensor> out = layer->run(tensorOf<float>({7, 5, 1}, logits), nullptr);
    EXPECT_EQ(out->type(), TensorType::u8);
    EXPECT_EQ(out->shape(), (Shape{7, 5, 1}));
    EXPECT_EQ(valuesOf<uint8_t>(*out), want);
  }
}

TEST(LogitsToUint8, RefusesOtherShapesAndTypesBeforeAnythingChanges) {
  Ref<LogitsToUint8> layer(LogitsToUint8::create());
  Ref<Tensor> first = layer->run(tensorOf<float>({2, 2, 1}, {0, 0, 0, 0}), nullptr);
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({4, 4, 3}, {}), nullptr); }),
            "LogitsToUint8 only supports H*W*1 tensors");
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<float>({16, 1}, {}), nullptr); }),
            "LogitsToUint8 only supports H*W*1 tensors");
  EXPECT_EQ(failureOf([&] { layer->run(tensorOf<uint8_t>({4, 4, 1}, {}), nullptr); }),
            "LogitsToUint8 only supports Float32 tensors");
  // The earlier result must survive the three refusals. It is checked before the next run, because
  // that run answers with the same tensor and overwrites the 127s with 255s.
  EXPECT_EQ(valuesOf<uint8_t>(*first), (std::vector<uint8_t>{127, 127, 127, 127}));
  EXPECT_EQ(layer->run(tensorOf<float>({2, 2, 1}, {3, 3, 3, 3}), nullptr), first);
}

// The second argument offers an earlier result. Offering the last one makes the layer write to its
// other buffer, so the caller can still read it; offering b in turn brings a back, and its old
// bytes are then overwritten.
TEST(LogitsToUint8, HandingBackTheLastResultAlternatesTheTwoBuffers) {
  Ref<LogitsToUint8> layer(LogitsToUint8::create());
  Ref<Tensor> a = layer->run(tensorOf<float>({1, 2, 1}, {-3, 3}), nullptr);
  Ref<Tensor> b = layer->run(tensorOf<float>({1, 2, 1}, {3, -3}), a);
  EXPECT_NE(a, b);
  EXPECT_EQ(valuesOf<uint8_t>(*a), (std::vector<uint8_t>{0, 255}));  // intact
  EXPECT_EQ(valuesOf<uint8_t>(*b), (std::vector<uint8_t>{255, 0}));
  EXPECT_EQ(layer->run(tensorOf<float>({1, 2, 1}, {0, 0}), b), a);
  // A new shape gets a new tensor in its slot.
  Ref<Tensor> c = layer->run(tensorOf<float>({2, 1, 1}, {0, 0}), nullptr);
  // a is still held here, so the new tensor cannot have been given its address and the comparison
  // is meaningful.
  EXPECT_NE(c, a);
  EXPECT_EQ(c->shape(), (Shape{2, 1, 1}));
}

// ---- OutputFilter

TEST(OutputFilter, FollowsTheWeightRuleOnSmallCases) {
  struct Case {
    std::vector<uint8_t> a, b;
    uint8_t previous, mask, want;
  };
  const Case cases[] = {
      {{5, 5, 5}, {5, 5, 5}, 200, 0, 198},      // identical images: 0.99 of the way back
      {{0, 0, 0}, {20, 20, 0}, 200, 0, 0},      // a summed change of 40 takes the new mask
      {{0, 0, 0}, {13, 13, 13}, 200, 0, 2},     // 39: w = 0.015 (float) -> 2.99...
      {{50, 0, 0}, {0, 0, 0}, 10, 250, 250},    // differences count whatever their sign
      {{9, 9, 9}, {9, 9, 9}, 0, 100, 1},        // pulled down: 0.99 * -100 + 100
  };
  for (const Case& c : cases) {
    Ref<OutputFilter> f(OutputFilter::create(1, 1, 1));
    Ref<Tensor> out = f->runFilter(tensorOf<uint8_t>({1, 1, 3}, c.a), tensorOf<uint8_t>({1, 1, 3}, c.b),
                                   tensorOf<uint8_t>({1, 1, 1}, {c.previous}), tensorOf<uint8_t>({1, 1, 1}, {c.mask}));
    EXPECT_EQ(valuesOf<uint8_t>(*out), std::vector<uint8_t>{c.want}) << int(c.previous) << " " << int(c.mask);
  }
}

// create takes width before height, the reverse of tensor shapes. With no earlier output, the
// first run returns the mask's values. On the second, equal images give w = 0.99, so pixel 0
// becomes 0.99 * (200 - 0) + 0 = 198, and pixel 1 stays 17 as previous and mask agree. The output
// tensor is reused, so first has to be read before the second run.
TEST(OutputFilter, FirstRunAnswersTheMaskAndLaterRunsFilterAgainstTheLastResult) {
  Ref<OutputFilter> f(OutputFilter::create(1, 2, 1));
  Ref<Tensor> image = tensorOf<uint8_t>({1, 2, 3}, std::vector<uint8_t>(6, 4));
  Ref<Tensor> first = f->runUpdate(image, image, tensorOf<uint8_t>({1, 2, 1}, {200, 17}));
  EXPECT_EQ(valuesOf<uint8_t>(*first), (std::vector<uint8_t>{200, 17}));
  Ref<Tensor> second = f->runUpdate(image, image, tensorOf<uint8_t>({1, 2, 1}, {0, 17}));
  EXPECT_EQ(second, first);
  EXPECT_EQ(valuesOf<uint8_t>(*second), (std::vector<uint8_t>{198, 17}));
}

// A first argument of 2 turns the filter off: the mask comes back as the same tensor, and the null
// images are not refused.
TEST(OutputFilter, DisabledPassesTheMaskItselfAndFloatMasksGoThroughLogitToByte) {
  Ref<OutputFilter> off(OutputFilter::create(2, 2, 2));
  Ref<Tensor> mask = tensorOf<uint8_t>({2, 2, 1}, {1, 2, 3, 4});
  EXPECT_EQ(off->runFilter(nullptr, nullptr, nullptr, mask), mask);

  // This is the filter's first run, so its output is the converted mask with no blending: the
  // bytes logitToByte gives for -9, 0, 2.5 and NaN.
  Ref<OutputFilter> on(OutputFilter::create(1, 2, 2));
  Ref<Tensor> image = tensorOf<uint8_t>({2, 2, 3}, std::vector<uint8_t>(12, 0));
  Ref<Tensor> out = on->runUpdate(image, image, tensorOf<float>({2, 2, 1}, {-9, 0, 2.5f, NAN}));
  EXPECT_EQ(valuesOf<uint8_t>(*out), (std::vector<uint8_t>{0, 127, 255, 0}));
}

TEST(OutputFilter, EveryKernelMatchesTheReferenceInPlaceOrNotAtEveryWorkerCount) {
  const int64_t H = 7, W = 9;
  const size_t pixels = static_cast<size_t>(H * W);
  const std::vector<uint8_t> aBytes = randomValues<uint8_t>(pixels * 3, 1, 0, 255);
  std::vector<uint8_t> bBytes = aBytes;
  // Every second byte moves by 0 to 22 and may wrap past 255, which makes a large change. Without
  // wrapping, pixel 0 moves by 0 + 2, for a weight of 0.94, and pixel 14 by 19 + 21 = 40, for a
  // weight of 0, so both sides of the cut-off are met.
  for (size_t i = 0; i < bBytes.size(); i += 2) bBytes[i] = static_cast<uint8_t>(bBytes[i] + (i % 23));
  std::vector<float> aFloats(aBytes.begin(), aBytes.end());
  std::vector<float> bFloats = randomValues<float>(pixels * 3, 2, -1.0f, 1.0f);
  for (size_t i = 0; i < bFloats.size(); ++i) bFloats[i] = aFloats[i] + bFloats[i] * static_cast<float>(i % 17);
  const std::vector<uint8_t> mask = randomValues<uint8_t>(pixels, 3, 0, 255);
  const std::vector<uint8_t> previous = randomValues<uint8_t>(pixels, 4, 0, 255);
  const std::vector<uint8_t> wantBytes = referenceFilter(aBytes, bBytes, mask, previous);
  const std::vector<uint8_t> wantFloats = referenceFilter(aFloats, bFloats, mask, previous);

  // keep owns the accelerator; the raw pointer serves the helpers below and is valid as long as
  // keep lives.
  graphtest::FakeAccelerator* acc = new graphtest::FakeAccelerator;
  Ref<Accelerator> keep(acc);
  for (bool floats : {false, true})
    for (bool planar : {false, true})
      for (bool inPlace : {false, true})
        for (int32_t workers : frametest::kWorkerCounts) {
          Ref<Tensor> a, b;
          if (floats) {
            a = planar ? frametest::channelsFirstOnAccelerator(*acc, {H, W, 3}, aFloats) : tensorOf<float>({H, W, 3}, aFloats);
            b = planar ? frametest::channelsFirstOnAccelerator(*acc, {H, W, 3}, bFloats) : tensorOf<float>({H, W, 3}, bFloats);
          } else {
            a = planar ? frametest::channelsFirstOnAccelerator(*acc, {H, W, 3}, aBytes) : tensorOf<uint8_t>({H, W, 3}, aBytes);
            b = planar ? frametest::channelsFirstOnAccelerator(*acc, {H, W, 3}, bBytes) : tensorOf<uint8_t>({H, W, 3}, bBytes);
          }
          // The filter reads channels-first when B's CPU copy is current that way.
          if (planar) b->cpuRead(LayoutNchw);
          Ref<OutputFilter> f(OutputFilter::create(1, W, H));
          f->setWorkerPool(frametest::poolOf(workers));
          Ref<Tensor> prev = tensorOf<uint8_t>({H, W, 1}, previous);
          // The first update of a new filter answers its mask, so this run loads previous into the
          // layer's own output. The next update then reads and writes that one tensor, and must
          // read a pixel before it overwrites it.
          if (inPlace) {  // the layer's own output holds the previous values
            f->runUpdate(a, b, tensorOf<uint8_t>({H, W, 1}, previous));
            prev = f->output();
          }
          Ref<Tensor> out = inPlace ? f->runUpdate(a, b, tensorOf<uint8_t>({H, W, 1}, mask))
                                    : f->runFilter(a, b, prev, tensorOf<uint8_t>({H, W, 1}, mask));
          // Matching bytes alone would not show which layout was used, so the flag is checked too.
          // Both layouts share one expected vector, because the sum for a pixel does not depend on
          // where its channels are stored.
          EXPECT_EQ(f->imagesPlanar(), planar);
          EXPECT_EQ(valuesOf<uint8_t>(*out), floats ? wantFloats : wantBytes)
              << "floats " << floats << " planar " << planar << " in place " << inPlace << " workers " << workers;
        }
}

TEST(OutputFilter, ImageAInTheOtherOrderIsConvertedNotRelabelled) {
  // Relabelled, A's byte 1 (pixel 0, green) would read as pixel 1's red.
  const std::vector<uint8_t> a{0, 90, 0, 0, 0, 0}, b(6, 0);
  // Converted, A gives 0 then 99. Relabelled, the change of 90 would land on pixel 1 and the bytes
  // would come out as 99 then 0.
  Ref<Tensor> bFirst = tensorOf<uint8_t>({1, 2, 3}, frametest::planesOf(b, 2));
  bFirst->cpuUpdate(LayoutNchw);  // B's CPU copy current, channels-first
  Ref<OutputFilter> f(OutputFilter::create(1, 2, 1));
  Ref<Tensor> out = f->runFilter(tensorOf<uint8_t>({1, 2, 3}, a), bFirst, tensorOf<uint8_t>({1, 2, 1}, {100, 100}),
                                 tensorOf<uint8_t>({1, 2, 1}, {0, 0}));
  // Pixel 0 changed by 90 (the new mask), pixel 1 unchanged (99).
  EXPECT_EQ(valuesOf<uint8_t>(*out), (std::vector<uint8_t>{0, 99}));
}

TEST(OutputFilter, RefusesSizesThatDoNotMatchBeforeProcessing) {
  Ref<OutputFilter> f(OutputFilter::create(1, 3, 2));
  const auto bytes = [](Shape s) {
    int64_t n = 1;
    for (int64_t d : s) n *= d;
    return tensorOf<uint8_t>(s, std::vector<uint8_t>(static_cast<size_t>(n), 1));
  };
  Ref<Tensor> image = bytes({2, 3, 3}), mask = bytes({2, 3, 1});
  Ref<Tensor> floatImage = tensorOf<float>({2, 3, 3}, std::vector<float>(18, 1.0f));
  struct Case {
    Ref<Tensor> a, b, previous, mask;
  };
  // {3, 2, 3} holds as many elements as {2, 3, 3}, so a check on element counts alone would let it
  // through. The float image has the right size but not A's type, and the int16 mask has the right
  // size but a type that is refused.
  const Case cases[] = {
      {bytes({3, 2, 3}), image, nullptr, mask},      {image, bytes({2, 3, 4}), nullptr, mask},
      {image, floatImage, nullptr, mask},            {image, image, nullptr, bytes({2, 2, 1})},
      {image, image, bytes({2, 3, 2}), mask},        {nullptr, image, nullptr, mask},
      {image, image, nullptr, tensorOf<int16_t>({2, 3, 1}, {})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf([&] { f->runFilter(c.a, c.b, c.previous, c.mask); }), "OutputFilter - size mismatch");
  // One filter takes all the refused calls, so a null output here shows that none of them got as
  // far as storing a result.
  EXPECT_EQ(f->output(), nullptr);
  EXPECT_EQ(f->getName(), "OutputFilter");
}
