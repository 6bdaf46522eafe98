// The first maximum or minimum inside a box.
#include <gtest/gtest.h>

#include <limits>

#include "ReductionTestSupport.h"
#include "tessel/native/kernels/ArgExtreme.h"

using namespace tessel;
using namespace redtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using List = std::vector<int64_t>;

List search(const Ref<Tensor>& t, bool findMax, List start = {}, List end = {}) {
  List out{-7};  // results are appended after what the list holds
  t->argExtreme(start, end, out, findMax);
  out.erase(out.begin());
  return out;
}

TEST(ArgExtreme, WholeTensor) {
  Ref<Tensor> line = tensorOf<u8>({4}, {1, 9, 3, 9});
  EXPECT_EQ(search(line, true), List{1});
  EXPECT_EQ(search(line, false), List{0});
  Ref<Tensor> cube = tensorOf<u8>({2, 2, 3}, {5, 1, 5, 2, 9, 9, 0, 0, 0, 9, 1, 1});
  EXPECT_EQ(search(cube, true), (List{0, 1, 1}));
  Ref<Tensor> cube2 = tensorOf<u8>({2, 2, 3}, {5, 1, 5, 2, 0, 9, 0, 0, 0, 9, 1, 1});
  EXPECT_EQ(search(cube2, false), (List{0, 1, 1}));
  EXPECT_EQ(search(tensorOf<s8>({3}, {-1, 100, -128}), false), List{2});
  EXPECT_EQ(search(tensorOf<u64, uint64_t>({3}, {5, ~0ull, 7}), true), List{1});
  EXPECT_EQ(search(tensorOf<s64, int64_t>({3}, {5, -1, 7}), true), List{2});
}

TEST(ArgExtreme, Boxes) {
  // 3 x 4, value = 10 * row + column, with a large value outside the box.
  Ref<Tensor> m = tensorOf<s16>({3, 4}, {0, 1, 2, 99, 10, 11, 12, 13, 20, 21, 22, 23});
  EXPECT_EQ(search(m, true, {}, {}), (List{0, 3}));
  EXPECT_EQ(search(m, true, {2}), (List{2, 3}));
  EXPECT_EQ(search(m, false, {1}), (List{1, 0}));
  EXPECT_EQ(search(m, true, {1, 1}, {3, 3}), (List{2, 2}));
  EXPECT_EQ(search(m, false, {0, 1}, {2, 3}), (List{0, 1}));
  // One row, as the row search asks for it.
  EXPECT_EQ(search(m, true, {1}, {2}), (List{1, 3}));
  // A box whose start in the last axis is above 0 compares exactly its elements.
  Ref<Tensor> cube = tensorOf<u8>({2, 2, 3}, {9, 1, 2, 9, 3, 4, 9, 5, 0, 9, 6, 7});
  EXPECT_EQ(search(cube, true, {0, 0, 1}), (List{1, 1, 2}));
  EXPECT_EQ(search(cube, false, {0, 0, 1}), (List{1, 0, 2}));
}

TEST(ArgExtreme, EmptyBoxesAppendTheirStart) {
  Ref<Tensor> line = tensorOf<f32>({4}, {1, 2, 3, 4});
  EXPECT_EQ(search(line, true, {2}, {2}), List{2});
  EXPECT_EQ(search(line, true, {3}, {1}), List{3});
  EXPECT_EQ(search(line, true, {4}), List{4});
  Ref<Tensor> m = tensorOf<u8>({3, 4}, std::vector<double>(12, 1));
  EXPECT_EQ(search(m, false, {1, 2}, {1, 4}), (List{1, 2}));
  Ref<Tensor> none = new Tensor(TensorType::f64, Shape{2, 0, 3});
  EXPECT_EQ(search(none, true), (List{0, 0, 0}));
}

TEST(ArgExtreme, BoxOutsideTheTensor) {
  Ref<Tensor> m = tensorOf<u8>({3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // An end beyond the axis is clamped to it.
  EXPECT_EQ(search(m, true, {0, 0}, {100, 100}), (List{2, 3}));
  EXPECT_EQ(search(m, true, {1}, {-5}), (List{1, 0}));
  List out;
  EXPECT_EQ(failureOf([&] { m->argExtreme({4}, {}, out, true); }), "argMax - box out of range");
  EXPECT_EQ(failureOf([&] { m->argExtreme({0, 5}, {}, out, false); }), "argMin - box out of range");
  EXPECT_EQ(failureOf([&] { m->argExtreme({-1}, {}, out, true); }), "argMax - box out of range");
  EXPECT_TRUE(out.empty());
}

TEST(ArgExtreme, FloatingPointRules) {
  EXPECT_EQ(search(tensorOf<f32>({3}, {kNaN, 5, 7}), true), List{0});
  EXPECT_EQ(search(tensorOf<f32>({3}, {1, kNaN, 7}), true), List{2});
  EXPECT_EQ(search(tensorOf<f64>({3}, {1, kNaN, -7}), false), List{2});
  EXPECT_EQ(search(tensorOf<f32>({2}, {-0.0, 0.0}), true), List{0});
  EXPECT_EQ(search(tensorOf<f32>({2}, {0.0, -0.0}), false), List{0});
  // Float16: subnormal, normal and infinite values in numeric order.
  Ref<Tensor> h = new Tensor(TensorType::f16, Shape{5});
  Half* p = h->cpuWrite<Half>();
  p[0] = Half{0x0001};  // smallest subnormal
  p[1] = Half{0x3C00};  // 1
  p[2] = Half{0x7C00};  // +inf
  p[3] = Half{0x8400};  // smallest negative normal
  p[4] = Half{0x03FF};  // largest subnormal
  EXPECT_EQ(search(h, true), List{2});
  EXPECT_EQ(search(h, false), List{3});
  EXPECT_EQ(search(h, false, {4}), List{4});
  EXPECT_EQ(search(tensorOf<f16>({2}, {kInf, -kInf}), false), List{1});
}

TEST(ArgExtreme, DimensionChecks) {
  Ref<Tensor> four = new Tensor(TensorType::u8, Shape{1, 1, 1, 2});
  List out;
  EXPECT_EQ(failureOf([&] { four->argExtreme({}, {}, out, true); }), "argMax only implemented on dimensions 1,2 or 3");
  EXPECT_EQ(failureOf([&] { four->argExtreme({}, {}, out, false); }), "argMin only implemented on dimensions 1,2 or 3");
  // Entries beyond the tensor's axes are ignored.
  EXPECT_EQ(search(tensorOf<u8>({3}, {1, 3, 2}), true, {0, 50, 60}, {3, -1}), List{1});
}

}  // namespace
