// Local maxima of an image plane.
#include <gtest/gtest.h>

#include <utility>

#include "ReductionTestSupport.h"
#include "tessel/native/kernels/LocalMaxima.h"

using namespace tessel;
using namespace redtest;

namespace {

using Points = std::vector<std::pair<uint32_t, uint32_t>>;

Points maxima(const Ref<Tensor>& t, double threshold) {
  Points found;
  t->findLocalMaxima(
      threshold,
      [](void* context, uint32_t x, uint32_t y) { static_cast<Points*>(context)->emplace_back(x, y); }, &found);
  return found;
}

TEST(LocalMaxima, PlateauAndThreshold) {
  Ref<Tensor> t = tensorOf<u8>({3, 4}, {0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0});
  EXPECT_EQ(maxima(t, 1), (Points{{1, 1}}));
  EXPECT_EQ(maxima(t, 5), (Points{{1, 1}}));  // at least the threshold
  EXPECT_EQ(maxima(t, 6), Points{});
  // A 2 x 2 plateau: only its first element in storage order.
  Ref<Tensor> square = tensorOf<f32>({4, 4}, {0, 0, 0, 0, 0, 5, 5, 0, 0, 5, 5, 0, 0, 0, 0, 0});
  EXPECT_EQ(maxima(square, 0), (Points{{1, 1}}));
  // Equal to an earlier neighbour: not reported; equal to a later one: reported.
  Ref<Tensor> diag = tensorOf<s16>({4, 4}, {0, 0, 0, 0, 0, 0, 5, 0, 0, 5, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(maxima(diag, -100), (Points{{2, 1}}));
}

TEST(LocalMaxima, OrderAndTypes) {
  // Row by row, left to right; compares in the element's own type.
  std::vector<double> v = {0, 0, 0, 0, 0, 0,  //
                           0, 9, 0, 0, 7, 0,  //
                           0, 0, 0, 0, 0, 0,  //
                           0, 0, 8, 0, 0, 0,  //
                           0, 0, 0, 0, 0, 0};
  const Points want = {{1, 1}, {4, 1}, {2, 3}};
  EXPECT_EQ(maxima(tensorOf<u8>({5, 6}, v), 1), want);
  EXPECT_EQ(maxima(tensorOf<f16>({5, 6}, v), 1), want);
  EXPECT_EQ(maxima(tensorOf<u64>({5, 6}, v), 1), want);
  EXPECT_EQ(maxima(tensorOf<f64>({5, 6}, v), 7.5), (Points{{1, 1}, {2, 3}}));
  // Unsigned comparison: 200 beats 100 as u8, not as s8.
  std::vector<double> w = {100, 100, 100, 100, 200, 100, 100, 100, 100};
  EXPECT_EQ(maxima(tensorOf<u8>({3, 3}, w), 0), (Points{{1, 1}}));
  EXPECT_EQ(maxima(tensorOf<s8>({3, 3}, w), -1000), Points{});
}

TEST(LocalMaxima, SmallOrFlatTensorsReportNothing) {
  EXPECT_EQ(maxima(tensorOf<u8>({2, 4}, {0, 9, 0, 0, 0, 0, 0, 0}), 0), Points{});
  EXPECT_EQ(maxima(tensorOf<u8>({4, 2}, {0, 0, 0, 9, 0, 0, 0, 0}), 0), Points{});
  EXPECT_EQ(maxima(tensorOf<u8>({9}, {0, 0, 0, 0, 9, 0, 0, 0, 0}), 0), Points{});
  // Three axes: the plane is the first shape[0] x shape[1] elements.
  std::vector<double> v(3 * 3 * 2, 0);
  v[4] = 9;  // element (1, 1) of the 3 x 3 plane
  EXPECT_EQ(maxima(tensorOf<f32>({3, 3, 2}, v), 0), (Points{{1, 1}}));
}

TEST(LocalMaxima, PlanesWithoutElementsReadNothing) {
  // A later axis of length 0 leaves no elements, however large the plane
  // that shape[0] x shape[1] would describe.
  for (const Shape& shape : {Shape{64, 64, 0}, Shape{40, 50, 3, 0}, Shape{3, 3, 0}}) {
    SCOPED_TRACE(shape.size());
    EXPECT_EQ(maxima(tensorOf<f32>(shape, std::vector<double>{}), -1e300), Points{});
    EXPECT_EQ(maxima(tensorOf<u8>(shape, std::vector<double>{}), 0), Points{});
  }
}

}  // namespace
