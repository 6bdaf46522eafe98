// The bilinear resize written out from its rule (row start from the
// transform in double precision, single-precision steps along the row,
// clamped neighbours, the two blends, bytes truncated) and compared bit for
// bit with the layer, with and without a transform, on every row form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "ShapeLayerTestSupport.h"
#include "tessel/native/layers/BilinearResize.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace bilinearrule {

struct Affine {
  bool set;
  float m00, m01, m10, m11, tx, ty;
};

// Neighbours and weight along one axis of `length` pixels.
void neighbours(float s, int32_t length, int32_t& i0, int32_t& i1, float& f) {
  if (s < 0) {
    i0 = i1 = 0, f = 0;
    return;
  }
  i0 = static_cast<int32_t>(s);
  i1 = i0 + 1;
  if (i1 <= length - 1) {
    f = s - static_cast<float>(i0);
  } else {
    i0 = i1 = length - 1, f = 0;
  }
}

template <class T>
std::vector<T> byRule(const std::vector<T>& in, int32_t H, int32_t W, int32_t C, int32_t OW, int32_t OH, Affine m) {
  if (!m.set) {
    m.m00 = static_cast<float>(static_cast<double>(W) / OW);
    m.m11 = static_cast<float>(static_cast<double>(H) / OH);
    m.m01 = m.m10 = m.tx = m.ty = 0;
  }
  std::vector<T> out(static_cast<size_t>(OW) * OH * C);
  auto p = [&](int32_t y, int32_t x, int32_t c) { return in[static_cast<size_t>((y * W + x) * C + c)]; };
  for (int32_t r = 0; r < OH; ++r) {
    float sx = static_cast<float>(m.m00 * 0.5 + m.tx + m.m01 * (r + 0.5) - 0.5);
    float sy = static_cast<float>(m.m10 * 0.5 + m.ty + m.m11 * (r + 0.5) - 0.5);
    for (int32_t i = 0; i < OW; ++i, sx += m.m00, sy += m.m10) {
      int32_t x0, x1, y0, y1;
      float fx, fy;
      neighbours(sx, W, x0, x1, fx);
      neighbours(sy, H, y0, y1, fy);
      for (int32_t c = 0; c < C; ++c) {
        T* d = &out[static_cast<size_t>((r * OW + i) * C + c)];
        if constexpr (std::is_same_v<T, float>) {
          const float top = (p(y0, x1, c) - p(y0, x0, c)) * fx + p(y0, x0, c);
          const float bottom = (p(y1, x1, c) - p(y1, x0, c)) * fx + p(y1, x0, c);
          *d = (bottom - top) * fy + top;
        } else {
          const float top = static_cast<float>(int32_t{p(y0, x1, c)} - int32_t{p(y0, x0, c)}) * fx + p(y0, x0, c);
          const float bottom = static_cast<float>(int32_t{p(y1, x1, c)} - int32_t{p(y1, x0, c)}) * fx + p(y1, x0, c);
          *d = static_cast<T>(static_cast<int32_t>((bottom - top) * fy + top));
        }
      }
    }
  }
  return out;
}

template <class T>
void expectRule(TensorType type, int32_t H, int32_t W, int32_t C, int32_t OW, int32_t OH, const Affine& m,
                uint32_t seed) {
  std::vector<T> in(static_cast<size_t>(H) * W * C);
  for (size_t i = 0; i < in.size(); ++i) {
    const uint32_t r = (static_cast<uint32_t>(i) * 2246822519u + seed) >> 9;
    in[i] = std::is_same_v<T, float> ? static_cast<T>(static_cast<float>(r % 51200) / 200.0f) : static_cast<T>(r % 256);
  }
  const std::vector<T> expected = byRule(in, H, W, C, OW, OH, m);
  Ref<BilinearResize> layer(BilinearResize::create(OW, OH));
  if (m.set) layer->setTransform(m.m00, m.m01, m.m10, m.m11, m.tx, m.ty);
  Ref<Tensor> out = layer->run(shapetest::makeTensor(type, {H, W, C}, in), nullptr);
  ASSERT_EQ(out->shape(), (Shape{OH, OW, C}));
  const std::vector<T> got = shapetest::valuesOf<T>(*out);
  for (size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(std::memcmp(&got[i], &expected[i], sizeof(T)), 0)
        << "element " << i << " (row " << i / (static_cast<size_t>(OW) * C) << "): " << +got[i] << " against "
        << +expected[i];
}

}  // namespace bilinearrule

TEST(BilinearResizeRule, EveryRowFormGivesTheRulesBits) {
  using namespace bilinearrule;
  struct Case {
    int32_t h, w, c, ow, oh;
    Affine m;
  };
  const Affine none{false, 1, 0, 0, 1, 0, 0};
  const std::vector<Case> cases = {
      {37, 53, 3, 24, 17, none},                                    // shrinking
      {9, 11, 3, 40, 31, none},                                     // enlarging past both borders
      {20, 30, 1, 45, 7, none},                                     // one channel, unequal factors
      {16, 16, 4, 16, 16, none},                                    // same size
      {25, 19, 3, 19, 25, {true, 0.8f, 0.1f, -0.05f, 0.9f, 2.5f, -1.25f}},  // shear and shift
      {12, 12, 2, 20, 20, {true, 0.5f, 0, 0, 0.5f, -3, 4}},         // zoom in from outside the image
      {30, 40, 3, 10, 10, {true, 3.7f, 0, 0, 2.9f, 0.3f, 0.6f}},    // large steps
      {1, 1, 1, 3, 2, none},                                        // one pixel spread over many
      {1, 5, 3, 2, 1, none},                                        // one row
      {6, 1, 16, 1, 6, none},                                       // one column, sixteen channels
      {2, 2, 17, 5, 3, none},                                       // channels past a vector width
      {3, 3, 8, 1, 1, none},                                        // down to one pixel
  };
  uint32_t seed = 3;
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.h << "x" << k.w << "x" << k.c << " to " << k.ow << "x" << k.oh
                                    << (k.m.set ? " with a transform" : ""));
    expectRule<float>(TensorType::f32, k.h, k.w, k.c, k.ow, k.oh, k.m, seed++);
    expectRule<uint8_t>(TensorType::u8, k.h, k.w, k.c, k.ow, k.oh, k.m, seed++);
  }
}
