// The up-sampling row rule written out step by step (source row, vertical
// blend, the horizontal form of each mode, the copies of the last pixel,
// the contrast map) and compared bit for bit with the layer over a table of
// scales, modes, element types and explicit sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ShapeLayerTestSupport.h"
#include "tessel/native/layers/UpSampling2D.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace upsamplingrule {

// byRule reads mode 0 as nearest, 1 as interpolation from the pixel corner and 2 as half-pixel
// interpolation. The tables fill this by position, so the order of the fields matters, with width
// before height. The scales are Float32 because their rounding is part of the rule.
struct Setting {
  float sx, sy;
  int32_t mode;
  bool contrast;
  int32_t width = -1, height = -1;  // explicit output size, -1 = by scale
};

// The pieces meet without a jump: 4 * 95.625 - 382.5 = 0 and 4 * 159.375 - 382.5 = 255.
float mapped(float v) {
  if (v <= 95.625f) return 0.0f;
  if (v >= 159.375f) return 255.0f;
  return 4.0f * v - 382.5f;
}

// A computed value as the element type stores it: bytes truncated.
template <class T>
T stored(float v) {
  // The cast drops the fraction towards zero, so 2.9 is stored as 2. It goes through int32_t
  // because converting an out-of-range float straight to a byte is undefined.
  if constexpr (std::is_same_v<T, float>)
    return v;
  else
    return static_cast<T>(static_cast<int32_t>(v));
}

// The product is rounded to Float32 before the half is added in double. For 13 pixels, a scale of
// 1.5 gives 19.5 + 0.5 = 20 and 0.75 gives 10.25, cut to 10.
int32_t sizeBy(int32_t n, float scale) {
  return static_cast<int32_t>(static_cast<double>(static_cast<float>(n) * scale) + 0.5);
}

// Each output row is built on its own: the source row, blended vertically if needed, goes into s,
// then the horizontal form writes pixels through the lambdas, which share the counter written.
// Results are compared by bits, so regrouping a formula or changing between float and double can
// break the match.
template <class T>
std::vector<T> byRule(const std::vector<T>& in, int32_t H, int32_t W, int32_t C, const Setting& k, int32_t& OH,
                      int32_t& OW) {
  OH = k.height >= 0 ? k.height : sizeBy(H, k.sy);
  OW = k.width >= 0 ? k.width : sizeBy(W, k.sx);
  const bool interpolate = k.mode > 0, half = k.mode == 2;
  // Unit scales with an unchanged size and the map switched on skip resampling. An explicit size
  // that differs, such as 20 x 7 for a 13 x 5 image, takes the general path.
  const bool identity = k.sx == 1.0f && k.sy == 1.0f && k.contrast && OW == W && OH == H;
  std::vector<T> out(static_cast<size_t>(OH) * OW * C);
  // The map works on the untruncated value and storage comes last: 128 becomes 129.5, then 129 in
  // a byte.
  auto finish = [&](float v) { return stored<T>(k.contrast ? mapped(v) : v); };
  for (int32_t t = 0; t < OH; ++t) {
    T* o = out.data() + static_cast<size_t>(t) * OW * C;
    if (identity) {
      for (int32_t i = 0; i < W * C; ++i) o[i] = finish(static_cast<float>(in[static_cast<size_t>(t * W * C + i)]));
      continue;
    }
    // The half-pixel position is computed in double and rounded once, the plain one entirely in
    // Float32. Row 0 at scale 2 gives -0.25 in half-pixel mode.
    const float v = half ? static_cast<float>((t + 0.5) / static_cast<double>(k.sy) - 0.5)
                         : static_cast<float>(t) / k.sy;
    int32_t y0 = v < 0 ? 0 : static_cast<int32_t>(v);
    // Rows past the image repeat the last one: with 5 rows, scale 1.5 and an explicit height of 9,
    // row 8 maps to 5.33 and is held at 4.
    if (y0 > H - 1) y0 = H - 1;
    // s is a copy because the blend below overwrites it, and the input rows are needed again for
    // later output rows.
    std::vector<T> s(in.begin() + static_cast<std::ptrdiff_t>(y0) * W * C,
                     in.begin() + static_cast<std::ptrdiff_t>(y0 + 1) * W * C);
    if (interpolate) {
      const float fy = v - static_cast<float>(y0);
      // A negative position leaves a negative fraction, which fails this test, so the top row is
      // used unblended. The second condition keeps y0 + 1 inside the image.
      if (static_cast<double>(fy) > 0.0001 && y0 < H - 1)
        for (int32_t i = 0; i < W * C; ++i) {
          const float cur = static_cast<float>(s[static_cast<size_t>(i)]);
          const float next = static_cast<float>(in[static_cast<size_t>((y0 + 1) * W * C + i)]);
          // The blended row is stored as T before the horizontal step, so bytes are truncated here
          // and again in finish.
          s[static_cast<size_t>(i)] = stored<T>((next - cur) * fy + cur);
        }
    }
    // Counts pixels, not elements. Each horizontal form may stop short of OW; the loop at the end
    // of the row fills the rest.
    int32_t written = 0;
    auto copy = [&](int32_t p) {
      for (int32_t c = 0; c < C; ++c) o[written * C + c] = finish(static_cast<float>(s[static_cast<size_t>(p * C + c)]));
      ++written;
    };
    // Needs p + 1 < W. The lambda at checks this itself, and the whole-scale loop ensures it
    // through its own condition.
    auto blend = [&](int32_t p, float f) {
      for (int32_t c = 0; c < C; ++c) {
        const float a = static_cast<float>(s[static_cast<size_t>(p * C + c)]);
        const float b = static_cast<float>(s[static_cast<size_t>((p + 1) * C + c)]);
        o[written * C + c] = finish((b - a) * f + a);
      }
      ++written;
    };
    // From the last pixel on there is no right neighbour, so the position is not blended. This
    // also covers a summed position that rounding has pushed onto W - 1.
    auto at = [&](float x) {
      const int32_t x0 = static_cast<int32_t>(x);
      if (x0 >= W - 1)
        copy(W - 1);
      else
        blend(x0, x - static_cast<float>(x0));
    };
    const bool whole = k.sx >= 1.0f && std::trunc(k.sx) == k.sx;
    if (k.sx == 1.0f) {
      while (written < W && written < OW) copy(written);
    } else if (!interpolate) {
      if (whole) {
        for (int32_t p = 0; p < W; ++p)
          for (int32_t j = 0; j < static_cast<int32_t>(k.sx) && written < OW; ++j) copy(p);
      } else {
        // The position is a running Float32 sum, not a product with the index. Its accumulated
        // rounding decides which pixel is taken near a whole number, so it has to be summed in the
        // same way.
        float x = 0;
        for (; written < OW; x += 1.0f / k.sx) copy(std::min(static_cast<int32_t>(x), W - 1));
      }
    } else if (half) {
      const float step = static_cast<float>(1.0 / static_cast<double>(k.sx));
      float x = static_cast<float>(static_cast<double>(step) * 0.5 - 0.5);
      // With W = 13 and scale 2, x starts at -0.25 and n = trunc(12.25 * 2 + 1) = 25. The 25th
      // position is 11.75; the 26th pixel is a copy of the last.
      const int32_t n = std::min(OW, static_cast<int32_t>((static_cast<float>(W - 1) - x) * k.sx + 1.0f));
      // x carries on into the next loop, so the copies of the first pixel also use up positions.
      for (; x < 0 && written < OW; x += step) copy(0);
      for (; written < n; x += step) at(x);
    } else {
      // For W = 13 and scale 2 this is 24 of 26 pixels; the last two are copies.
      const int32_t n = std::min(OW, static_cast<int32_t>(k.sx * static_cast<float>(W - 1)));
      const float step = 1.0f / k.sx;
      if (whole) {
        for (int32_t p = 0; p + 1 < W && written < n; ++p) {
          copy(p);
          // The fraction restarts at every source pixel, so rounding does not build up along the
          // row as it does in the fractional loop below.
          float f = step;
          for (int32_t j = 1; j < static_cast<int32_t>(k.sx) && written < n; ++j, f += step) blend(p, f);
        }
      } else {
        for (float x = 0; written < n; x += step) at(x);
      }
    }
    while (written < OW) copy(W - 1);
  }
  return out;
}

// Fills an image from the seed, computes the rule and the layer's output, then compares shape and
// bits. T has to be the element type that the type argument names.
template <class T>
void expectRule(TensorType type, const Setting& k, uint32_t seed, int32_t H = 5, int32_t W = 13, int32_t C = 2) {
  std::vector<T> in(static_cast<size_t>(H * W * C));
  for (size_t i = 0; i < in.size(); ++i) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same image on every platform.
    const uint32_t r = (static_cast<uint32_t>(i) * 2654435761u + seed) >> 7;
    // Floats run from 0 to 255.99 in hundredths and bytes from 0 to 255, so both can fall below,
    // inside and above the contrast band.
    in[i] = std::is_same_v<T, float> ? static_cast<T>(static_cast<float>(r % 25600) / 100.0f) : static_cast<T>(r % 256);
  }
  int32_t OH = 0, OW = 0;
  const std::vector<T> expected = byRule(in, H, W, C, k, OH, OW);
  Ref<UpSampling2D> layer(UpSampling2D::create(k.sx, k.sy, k.mode, k.contrast));
  if (k.width >= 0 || k.height >= 0) layer->setOutputSize(k.width, k.height);
  Ref<Tensor> out = layer->run(shapetest::makeTensor(type, {H, W, C}, in), nullptr);
  // Equal shapes guarantee equal element counts, which the indexing below relies on.
  ASSERT_EQ(out->shape(), (Shape{OH, OW, C}));
  const std::vector<T> got = shapetest::valuesOf<T>(*out);
  // Comparing bytes also tells 0.0 from -0.0, which == would not. The unary plus in the message
  // prints a byte as a number instead of a character.
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(T)), 0)
        << "element " << i << " (row " << i / (OW * C) << "): " << +got[i] << " against " << +expected[i];
}

}  // namespace upsamplingrule

TEST(UpSamplingRowRule, EveryPathGivesTheRulesBits) {
  using namespace upsamplingrule;
  // For the 13 x 5 image, width 17 with height 4 cuts the scaled 26 x 15 result short, while width
  // 40 exceeds 39 by one and leaves the height to its scale.
  const std::vector<Setting> settings = {
      {2, 2, 0, false},      {3, 3, 0, false},    {1.5f, 2.5f, 0, false}, {0.5f, 0.75f, 0, false},
      {2, 2, 1, false},      {3, 3, 1, false},    {4, 1.5f, 1, false},    {1.5f, 3, 1, false},
      {2.5f, 0.5f, 1, false}, {0.75f, 2, 1, false}, {2, 2, 2, false},      {3, 2.5f, 2, false},
      {1.5f, 0.5f, 2, false}, {0.75f, 3, 2, false}, {2, 2, 1, true},       {1.5f, 2, 2, true},
      {1, 1, 1, true},       {1, 2, 1, false},    {1, 2.5f, 2, true},     {1, 1, 0, true, 20, 7},
      {2, 2, 1, false, 30, 7}, {2, 3, 2, false, 17, 4}, {1.5f, 1.5f, 0, false, 25, 9}, {3, 2, 1, true, 40, -1},
  };
  uint32_t seed = 11;
  for (const Setting& k : settings) {
    // The assertions sit in a shared helper, so without this trace a failure would not say which
    // setting caused it.
    SCOPED_TRACE(testing::Message() << "scales " << k.sx << " x " << k.sy << ", mode " << k.mode << ", contrast "
                                    << k.contrast << ", size " << k.width << " x " << k.height);
    // A failed ASSERT leaves only the helper, so the remaining settings still run.
    expectRule<float>(TensorType::f32, k, seed++);
    expectRule<uint8_t>(TensorType::u8, k, seed++);
  }
}

// One-pixel and narrow images, and channel counts on either side of the
// vector widths of the vertical blend.
TEST(UpSamplingRowRule, AwkwardShapesGiveTheRulesBits) {
  using namespace upsamplingrule;
  // Even a one-pixel image keeps one pixel at scale 0.5, since 0.5 + 0.5 = 1, so these scales
  // never give an empty output here.
  const std::vector<Setting> settings = {
      {2, 2, 0, false}, {3, 1.5f, 0, false}, {0.5f, 0.5f, 0, false}, {2, 2, 1, false}, {1.5f, 2.5f, 1, false},
      {0.5f, 0.75f, 1, false}, {2, 2, 2, false}, {2.5f, 1.5f, 2, false}, {0.5f, 3, 2, false}, {1, 1, 1, true},
      {2, 2, 1, true}, {1, 2, 2, false}, {2, 2, 1, false, 5, 3},
  };
  struct Size {
    int32_t h, w, c;
  };
  // With W = 1 the plain interpolating form has n = 0 and the whole row comes from the final
  // copies. Five pixels of 17 channels make 85 values per row, an odd count that leaves a
  // remainder after any even-sized block.
  const Size sizes[] = {{1, 1, 1}, {1, 1, 3}, {1, 7, 2}, {7, 1, 2}, {2, 2, 16}, {3, 5, 17}, {4, 3, 8}, {2, 9, 5}};
  uint32_t seed = 101;
  for (const Size& z : sizes)
    for (const Setting& k : settings) {
      SCOPED_TRACE(testing::Message() << z.h << "x" << z.w << "x" << z.c << ", scales " << k.sx << " x " << k.sy
                                      << ", mode " << k.mode << ", contrast " << k.contrast);
      expectRule<float>(TensorType::f32, k, seed++, z.h, z.w, z.c);
      expectRule<uint8_t>(TensorType::u8, k, seed++, z.h, z.w, z.c);
    }
}
