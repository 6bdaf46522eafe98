// The depthwise 8-bit rows (one body for both forms) against the scalar
// model, byte for byte: requantisation G, zero codes outside the image,
// each output channel reading its own input channel only; a dilation
// takes the scalar rows with the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ConvQuantTestSupport.h"

namespace convtest {
namespace {

struct DepthwiseCase {
  ConvClass form;
  int channels, kernel, stride, activation;
  Padding padding;
  int height, width;
  int dilation = 1;
};

std::string nameOf(const DepthwiseCase& c) {
  return formName(c.form) + " channels " + std::to_string(c.channels) + " kernel " + std::to_string(c.kernel) +
         " stride " + std::to_string(c.stride) + " act " + std::to_string(c.activation) + " padding " +
         std::to_string(c.padding.mode) + " " + std::to_string(c.height) + "x" + std::to_string(c.width) +
         " dilation " + std::to_string(c.dilation);
}

Ref<DirectConv2D> makeDepthwise(const DepthwiseCase& c, uint32_t seed) {
  Ref<Tensor> w = randomFloats({c.channels, c.kernel, c.kernel}, seed);
  Ref<Tensor> b = randomFloats({c.channels}, seed + 1);
  Ref<DirectConv2D> l(static_cast<DirectConv2D*>(tessel::createCpuConv2DAs(
      c.form, c.stride, c.stride, false, c.activation, c.padding, w.get(), nullptr, b.get(), c.dilation, c.dilation)));
  recordOutputStatistics(*l, 4.0f, true);
  return l;
}

// Runs the layer on `input` with `workers` workers; the model bytes go to
// *want.
std::vector<uint8_t> runDepthwise(DirectConv2D& l, const Ref<Tensor>& input, int workers, std::vector<uint8_t>* want) {
  l.setWorkerPool(&pool(workers));
  Ref<Tensor> out = l.run(input, nullptr);
  EXPECT_EQ(out->type(), TensorType::u8);
  const Shape& s = input->shape();
  if (want)
    *want = referenceQuantDepthwise(quantModelOf(l), codesOf(*input), static_cast<int>(s[0]), static_cast<int>(s[1]));
  l.setWorkerPool(nullptr);
  return codesOf(*out);
}

Ref<Tensor> codedInput(int h, int w, int channels, uint32_t seed, bool negative = true) {
  Ref<Tensor> input = bytes({h, w, channels}, seed);
  input->setQuantization(inputRecord(channels, negative));
  return input;
}

TEST(ConvQuantDepthwiseRows, KernelsStridesAndPaddingsAgainstTheModel) {
  // 3x3 and 5x5, strides 1 and 2, with padding (same: window rows and
  // columns outside, even and odd sizes) and without; channel counts below,
  // at and past a multiple of 8.
  uint32_t seed = 1;
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx})
    for (int kernel : {3, 5})
      for (int stride : {1, 2})
        for (Padding padding : {same, valid})
          for (int channels : {3, 8, 13}) {
            const int act = static_cast<int>(seed % 6);
            const int h = 5 + static_cast<int>(seed % 3), w = 6 + static_cast<int>(seed % 2);
            const DepthwiseCase c{form, channels, kernel, stride, act, padding, h, w};
            Ref<DirectConv2D> l = makeDepthwise(c, seed);
            std::vector<uint8_t> want;
            const std::vector<uint8_t> got = runDepthwise(*l, codedInput(h, w, channels, seed + 5), 1, &want);
            expectSameBytes(got, want, nameOf(c));
            ++seed;
          }
}

TEST(ConvQuantDepthwiseRows, EachChannelReadsOnlyItsOwnInputChannel) {
  // Changing every input channel but k leaves output channel k as it was,
  // and changing channel k changes it.
  const DepthwiseCase c{ConvClass::Conv2D, 12, 3, 1, 0, same, 6, 7};
  Ref<DirectConv2D> l = makeDepthwise(c, 20);
  Ref<Tensor> a = codedInput(6, 7, 12, 21);
  const std::vector<uint8_t> base = runDepthwise(*l, a, 1, nullptr);
  for (int k : {0, 5, 11}) {
    Ref<Tensor> b = codedInput(6, 7, 12, 21);
    uint8_t* p = b->cpuUpdate<uint8_t>();
    for (int64_t i = 0; i < b->elementCount(); ++i)
      if (i % 12 != k) p[i] = static_cast<uint8_t>(p[i] ^ 0x5A);
    const std::vector<uint8_t> other = runDepthwise(*l, b, 1, nullptr);
    size_t changed = 0;
    for (size_t i = 0; i < base.size(); ++i) {
      if (static_cast<int>(i % 12) == k)
        EXPECT_EQ(other[i], base[i]) << "channel " << k << " byte " << i;
      else
        changed += other[i] != base[i];
    }
    EXPECT_GT(changed, 0u);
  }
}

TEST(ConvQuantDepthwiseRows, ZeroMinimumsDilationWorkersAndConcatenation) {
  // Input minimums all 0 (zero codes 0); a dilation of 2 (the scalar
  // rows); 1, 2 and 3 workers give the same bytes.
  const std::vector<DepthwiseCase> cases = {
      {ConvClass::Conv2D, 16, 3, 1, 1, same, 9, 8, 2},
      {ConvClass::Conv2DAvx, 10, 5, 2, 2, same, 11, 9, 2},
  };
  uint32_t seed = 40;
  for (const DepthwiseCase& c : cases) {
    Ref<DirectConv2D> l = makeDepthwise(c, seed);
    std::vector<uint8_t> want, first;
    for (int workers : {1, 2, 3}) {
      const std::vector<uint8_t> got = runDepthwise(*l, codedInput(c.height, c.width, c.channels, seed + 1), workers, &want);
      expectSameBytes(got, want, nameOf(c) + " workers " + std::to_string(workers));
      if (workers == 1) first = got;
      EXPECT_EQ(got, first);
    }
    ++seed;
  }
  for (ConvClass form : {ConvClass::Conv2D, ConvClass::Conv2DAvx}) {
    const DepthwiseCase c{form, 8, 3, 2, 1, same, 7, 7};
    Ref<DirectConv2D> l = makeDepthwise(c, 50);
    std::vector<uint8_t> want;
    Ref<Tensor> input = codedInput(7, 7, 8, 51, false);
    const std::vector<uint8_t> got = runDepthwise(*l, input, 1, &want);
    expectSameBytes(got, want, nameOf(c) + " zero minimums");
  }
  // A concatenation buffer keeps its other channels.
  const DepthwiseCase c{ConvClass::Conv2DAvx, 8, 3, 1, 1, same, 5, 6};
  Ref<DirectConv2D> l = makeDepthwise(c, 60);
  Ref<tessel::Layer> concat(new tessel::Layer);
  l->linkConcatOutput(concat.get(), 0);
  l->outputChannelOffset = 3;
  Ref<Tensor> input = codedInput(5, 6, 8, 61);
  Ref<Tensor> buffer(new Tensor(TensorType::u8, Shape{5, 6, 12}));
  std::memset(buffer->cpuWrite<uint8_t>(), 0xA5, 5 * 6 * 12);
  l->run(input, buffer);
  const std::vector<uint8_t> want = referenceQuantDepthwise(quantModelOf(*l), codesOf(*input), 5, 6);
  const uint8_t* b = buffer->cpuRead<uint8_t>();
  for (int p = 0; p < 30; ++p)
    for (int ch = 0; ch < 12; ++ch)
      ASSERT_EQ(b[p * 12 + ch], ch >= 3 && ch < 11 ? want[static_cast<size_t>(p) * 8 + ch - 3] : 0xA5) << p << " " << ch;
}

}  // namespace
}  // namespace convtest
