// Broadcast detection and the broadcast kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ElementWiseTestSupport.h"
#include "hostrt/Value.h"
#include "support/InProcessNative.h"

using namespace ewtest;
using ewref::Op;
using T = tessel::TensorType;

namespace {

// Tests binary element-wise operations whose second operand has length 1 on one axis and is
// repeated along it. Shape classification reduces such a pair to three numbers: the element count
// before the axis, the axis length and the element count after it. The operations are then checked
// against hand-computed results and against the same-shape operation on an operand expanded by
// hand. Other tests require that failures and empty extents leave the data alone. Tests that carry
// operations through to a result call connectInProcess first.
constexpr long double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<double>::infinity();

using testhost::failureOf;

}  // namespace

// For {4, 3, 5} with {4, 1, 5} the result is outer 4, axis 3, inner 5. Equal shapes are no
// broadcast, even when they contain a 1. Only the second operand may be stretched, so {1, 3} with
// {2, 3} fails. In {2, 3, 4} with {9, 1, 1} the size mismatch is reported rather than the two
// stretched axes.
TEST(ElementWiseBroadcast, ShapeClassification) {
  struct Case {
    Shape a, b;
    bool broadcast;
    uint64_t outer;
    int64_t axis;
    uint64_t inner;
    // The empty string means that the call must succeed.
    const char* failure;
  } cases[] = {
      {{2, 3}, {2, 3}, false, 6, 0, 1, ""},
      {{4, 1, 5}, {4, 1, 5}, false, 20, 0, 1, ""},
      {{2, 3}, {2, 1}, true, 2, 3, 1, ""},
      {{4, 3, 5}, {4, 1, 5}, true, 4, 3, 5, ""},
      {{1, 5}, {1, 1}, true, 1, 5, 1, ""},
      {{3}, {1}, true, 1, 3, 1, ""},
      {{3, 2}, {1, 2}, true, 1, 3, 2, ""},
      {{0, 3}, {1, 3}, true, 1, 0, 3, ""},
      {{0, 3}, {0, 3}, false, 0, 0, 1, ""},
      {{1, 3000000000}, {1, 1}, true, 1, 3000000000, 1, ""},  // the axis length is kept in 64 bits
      {{3}, {3, 1}, false, 0, 0, 0, "Tensor dimension mismatch"},
      {{2, 3, 4}, {2, 1, 1}, false, 0, 0, 0, "Only one broadcast dimension supported"},
      {{2, 3}, {2, 4}, false, 0, 0, 0, "axis size mismatch"},
      {{1, 3}, {2, 3}, false, 0, 0, 0, "axis size mismatch"},
      {{2, 3, 4}, {2, 1, 5}, false, 0, 0, 0, "axis size mismatch"},
      {{2, 3, 4}, {9, 1, 1}, false, 0, 0, 0, "axis size mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b));
    BinaryShapes got;
    EXPECT_EQ(failureOf([&] { got = classifyBinaryShapes(c.a, c.b); }), c.failure);
    // After a failure there is no classification left to compare.
    if (*c.failure) continue;
    EXPECT_EQ(got.broadcast, c.broadcast);
    if (c.broadcast) {
      EXPECT_EQ(got.extent.outer, c.outer);
      EXPECT_EQ(got.extent.axisSize, c.axis);
      EXPECT_EQ(got.extent.inner, c.inner);
    }
  }
}

// A failing call changes neither operand and hands back no output (the
// output made before the call is released as the failure unwinds).
TEST(ElementWiseBroadcast, FailuresTouchNothing) {
  struct Case {
    Shape a, b;
    T ta, tb;
    const char* failure;
  } cases[] = {
      {{2, 3}, {3, 2}, T::f32, T::f32, "axis size mismatch"},
      {{2, 3}, {2, 3, 1}, T::s8, T::f32, "Tensor dimension mismatch"},
      {{2, 3, 4}, {1, 3, 1}, T::u16, T::s64, "Only one broadcast dimension supported"},
      {{2, 3}, {2, 1}, static_cast<T>(0x1000018), T::f32, "Unsupported tensor type"},
      {{2, 3}, {2, 3}, T::f32, static_cast<T>(0x2000018), "Unsupported tensor type"},
  };
  for (const Case& c : cases) {
    for (Op op : ewref::kAllOps) {
      SCOPED_TRACE(std::string(c.failure) + " " + ewref::opName(op));
      Ref<Tensor> a = new Tensor(c.ta, c.a);
      Ref<Tensor> b = new Tensor(c.tb, c.b);
      // Different fill bytes make a write to either operand, or a copy between them, visible.
      std::memset(a->cpuWrite(), 0x11, static_cast<size_t>(a->byteSize()));
      std::memset(b->cpuWrite(), 0x22, static_cast<size_t>(b->byteSize()));
      const Bytes aBefore = bytesOf(*a), bBefore = bytesOf(*b);
      Ref<Tensor> out;
      EXPECT_EQ(failureOf([&] { out = runOp(op, *a, *b, 2, 3); }), c.failure);
      // The exception leaves before the assignment, so out keeps its initial null.
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(bytesOf(*a), aBefore);
      EXPECT_EQ(bytesOf(*b), bBefore);
    }
  }
}

namespace {

// Runs `op` on the broadcast operands and again, same-shape, on the second
// operand expanded along the axis; both results must agree byte for byte.
void expectBroadcastMatchesExpanded(Op op, T d, T s, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> rankOf(1, 4), sizeOf(1, 3), byte(0, 255);
  const int rank = rankOf(rng);
  Shape shape(rank);
  for (auto& n : shape) n = sizeOf(rng);
  const int axis = std::uniform_int_distribution<int>(0, rank - 1)(rng);
  // A length of at least 2 makes this a real broadcast. With 1 the two shapes would be equal and
  // the same-shape path would run.
  shape[axis] = std::uniform_int_distribution<int>(2, 4)(rng);
  Shape bshape = shape;
  bshape[axis] = 1;

  Ref<Tensor> a1 = new Tensor(d, shape);
  Ref<Tensor> b = new Tensor(s, bshape);
  Bytes aBytes(static_cast<size_t>(a1->byteSize())), bBytes(static_cast<size_t>(b->byteSize()));
  // Random bytes rather than random numbers, so floating-point operands can also hold NaNs,
  // infinities and subnormals.
  for (auto& v : aBytes) v = static_cast<unsigned char>(byte(rng));
  for (auto& v : bBytes) v = static_cast<unsigned char>(byte(rng));
  std::memcpy(a1->cpuWrite(), aBytes.data(), aBytes.size());
  std::memcpy(b->cpuWrite(), bBytes.data(), bBytes.size());

  // The explicit expansion.
  int64_t outer = 1, inner = 1;
  for (int i = 0; i < axis; ++i) outer *= shape[i];
  for (int i = axis + 1; i < rank; ++i) inner *= shape[i];
  const int64_t m = shape[axis];
  const size_t sb = ewref::bytesOf(s);
  Bytes expanded(static_cast<size_t>(outer * m * inner) * sb);
  // Repeats each inner block m times. With shape {2, 3, 2} and axis 1, the copy for i = 1, j = 2
  // goes to element (1 * 3 + 2) * 2 = 10 and comes from element 1 * 2 = 2.
  for (int64_t i = 0; i < outer; ++i)
    for (int64_t j = 0; j < m; ++j)
      std::memcpy(&expanded[static_cast<size_t>((i * m + j) * inner) * sb], &bBytes[static_cast<size_t>(i * inner) * sb],
                  static_cast<size_t>(inner) * sb);
  Ref<Tensor> bFull = makeTensor(s, shape, expanded);
  // The second run needs its own copy of the first operand, because in-place operations overwrite
  // a1.
  Ref<Tensor> a2 = makeTensor(d, shape, aBytes);

  Ref<Tensor> r1 = runOp(op, *a1, *b, 0.75, -1.3);
  Ref<Tensor> r2 = runOp(op, *a2, *bFull, 0.75, -1.3);
  // Comparing bytes also catches differences in NaN bits and in the sign of zero, which a numeric
  // comparison would miss or misjudge.
  ASSERT_EQ(hex(bytesOf(*r1)), hex(bytesOf(*r2)))
      << ewref::opName(op) << " d=" << std::hex << static_cast<int>(d) << " s=" << static_cast<int>(s) << std::dec
      << " shape " << ::testing::PrintToString(shape) << " axis " << axis;
  if (!ewref::inPlace(op)) {
    EXPECT_EQ(bytesOf(*a1), aBytes) << "a To form does not write the first operand";
  }
}

}  // namespace

TEST(ElementWiseBroadcast, EqualsSameShapeOnExpandedOperand) {
  testhost::connectInProcess();
  // A fixed seed repeats the same sequence of cases on every run. The generator is shared, so a
  // case depends on the draws made before it.
  std::mt19937_64 rng(20240611);
  for (Op op : ewref::kAllOps)
    for (T d : ewref::kAllTypes)
      for (T s : ewref::kAllTypes)
        for (int round = 0; round < 2; ++round) expectBroadcastMatchesExpanded(op, d, s, rng);
}

TEST(ElementWiseBroadcast, DocumentedExamples) {
  testhost::connectInProcess();
  {  // [2,3,2] Int32 with [2,1,2] Int8
    auto a = makeTensor(T::s32, {2, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    auto b = makeTensor(T::s8, {2, 1, 2}, {10, 20, 30, 40});
    const Bytes want32 = encodeAll(T::f32, {10, 21, 12, 23, 14, 25, 36, 47, 38, 49, 40, 51});
    Ref<Tensor> out = runOp(Op::AddTo, *a, *b);
    EXPECT_EQ(out->shape(), (Shape{2, 3, 2}));
    EXPECT_EQ(bytesOf(*out), want32);
    EXPECT_EQ(bytesOf(*a), encodeAll(T::s32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // The To form above had to leave a unchanged, so the in-place form can start from the same
    // values.
    runOp(Op::Add, *a, *b);
    EXPECT_EQ(bytesOf(*a), encodeAll(T::s32, {10, 21, 12, 23, 14, 25, 36, 47, 38, 49, 40, 51}));
  }
  {  // UInt8 [2,2] with Int8 [2,1]
    auto a = makeTensor(T::u8, {2, 2}, {250, 251, 252, 253});
    auto b = makeTensor(T::s8, {2, 1}, {-1, 10});
    EXPECT_EQ(bytesOf(*runOp(Op::AddTo, *a, *b)), encodeAll(T::f32, {249, 250, 262, 263}));
    runOp(Op::Add, *a, *b);
    // 252 + 10 = 262 does not fit u8 and wraps to 6, while the float32 output above keeps 262.
    EXPECT_EQ(bytesOf(*a), encodeAll(T::u8, {249, 250, 6, 7}));
  }
  {  // Int16 [2,3,1] times UInt32 [2,1,1]
    auto a = makeTensor(T::s16, {2, 3, 1}, {1, 2, 3, 4, 5, 6});
    auto b = makeTensor(T::u32, {2, 1, 1}, {1000, 70000});
    runOp(Op::Mult, *a, *b);
    // The second row wraps to 16 bits: 4 * 70000 = 280000, less 4 * 65536, leaves 17856.
    EXPECT_EQ(bytesOf(*a), encodeAll(T::s16, {1000, 2000, 3000, 17856, 22320, 26784}));
  }
  {  // Float16 [1,2] with Int8 [1,1]
    auto a = makeTensor(T::f16, {1, 2}, {1.5L, 1.5L});
    auto b = makeTensor(T::s8, {1, 1}, {3});
    EXPECT_EQ(bytesOf(*runOp(Op::AddTo, *a, *b)), encodeAll(T::f32, {4.5L, 4.5L}));
    EXPECT_EQ(bytesOf(*a), encodeAll(T::f16, {1.5L, 1.5L}));
    runOp(Op::Add, *a, *b);
    EXPECT_EQ(bytesOf(*a), encodeAll(T::f16, {4.5L, 4.5L}));
  }
  {  // MaxOfTo keeps the first operand's type: 2 bytes per UInt16 element
    auto a = makeTensor(T::u16, {3, 2}, {1, 9, 3, 9, 5, 9});
    auto b = makeTensor(T::s8, {1, 2}, {4, -1});
    Ref<Tensor> out = runOp(Op::MaxOfTo, *a, *b);
    EXPECT_EQ(out->type(), T::u16);
    // The s8 value -1 becomes 65535 as u16 and so wins over 9.
    EXPECT_EQ(bytesOf(*out), encodeAll(T::u16, {4, 65535, 4, 65535, 5, 65535}));
  }
  {  // A Float16 second operand is broadcast by the same rules
    auto a = makeTensor(T::s32, {2, 3}, {1, 2, 3, 4, 5, 6});
    auto b = makeTensor(T::f16, {2, 1}, {0.5L, -2});
    EXPECT_EQ(bytesOf(*runOp(Op::MultTo, *a, *b)), encodeAll(T::f32, {0.5L, 1, 1.5L, -8, -10, -12}));
    runOp(Op::Mult, *a, *b);
    // Products are truncated when stored back: 1 * 0.5 gives 0 and 3 * 0.5 gives 1.
    EXPECT_EQ(bytesOf(*a), encodeAll(T::s32, {0, 1, 1, -8, -10, -12}));
  }
}

// Edge cases of the 64-bit and double second operands, on the broadcast
// path: a [2,3] first operand filled with x against a [1,3] second operand
// filled with y.
TEST(ElementWiseBroadcast, WideSecondOperandCases) {
  testhost::connectInProcess();
  const long double two64 = 18446744073709551616.0L;
  // Several rows depend on where the conversion happens. MaxOf on s8 compares 5 with 256 at full
  // width and stores the low byte, 0, while MaxOfTo narrows 256 to 0 first and returns 5. Dividing
  // -7 by a u64 2 treats -7 as 2^64 - 7, and the low byte of the quotient is -4. In the last row
  // 16777217 is rounded to single precision before the addition.
  struct Case {
    Op op;
    T d, s;
    // Long double because the expected value 2^64 - 1 needs 64 significant bits, more than a
    // double has.
    long double x, y, expected;
    // The weights matter to the AddWeighted operations; rows that omit them get 1.
    double w1 = 1, w2 = 1;
  } cases[] = {
      {Op::Add, T::s8, T::s64, 127, 1, -128},
      {Op::Add, T::u8, T::s64, 200, -100, 100},
      {Op::AddWeighted, T::s32, T::s64, 3, 4, 3, 0.5, 0.5},
      {Op::AddWeighted, T::s32, T::s64, -3, -4, -3, 0.5, 0.5},
      {Op::AddTo, T::s8, T::s64, -1, 0, -1},
      {Op::AddTo, T::s8, T::u64, -1, 0, two64},
      {Op::MultTo, T::s8, T::u64, -1, 1, two64},
      {Op::Div, T::s8, T::s64, -7, 2, -3},
      {Op::Div, T::s8, T::u64, -7, 2, -4},
      {Op::DivTo, T::s32, T::s64, 7, 2, 3},
      {Op::DivTo, T::s32, T::f64, 7, 2, 3.5L},
      {Op::Div, T::f32, T::s64, 1, 0, kInf},
      {Op::Div, T::s64, T::s64, INT64_MIN, -1, INT64_MIN},
      {Op::Div, T::u16, T::u64, 9, 0, 0},
      {Op::MaxOf, T::s8, T::s64, 5, 256, 0},
      {Op::MaxOfTo, T::s8, T::s64, 5, 256, 5},
      {Op::MaxOf, T::u8, T::s64, 10, -1, 10},
      {Op::MaxOfTo, T::u8, T::s64, 10, -1, 255},
      {Op::MaxOf, T::s8, T::u64, -1, 5, -1},
      {Op::MaxOf, T::s8, T::f64, 7, 7.5L, 7},
      {Op::MaxOf, T::f32, T::f64, 1, kNaN, 1},
      {Op::MaxOf, T::f32, T::f64, kNaN, 1, kNaN},
      {Op::MaxOfTo, T::f32, T::f64, kNaN, 1, 1},
      {Op::MaxOf, T::u64, T::s64, 5, -1, two64 - 1},
      {Op::Add, T::f16, T::s64, 1.5L, 3, 4.5L},
      {Op::AddTo, T::f16, T::u64, 1.5L, 3, 4.5L},
      {Op::MaxOfTo, T::f16, T::u64, 1.5L, 2, 2},
      {Op::Mult, T::f16, T::f64, 1.5L, 1 + std::ldexp(1.0L, -12), 1.5L},
      {Op::AddWeightedTo, T::f64, T::s64, 1 + std::ldexp(1.0L, -30), 1, std::ldexp(1.0L, -30), 1, -1},
      {Op::AddWeightedTo, T::f64, T::u64, 0.25L, 16777217, 16777216.25L, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ewref::opName(c.op)) + " " + std::to_string(static_cast<double>(c.x)) + " " +
                 std::to_string(static_cast<double>(c.y)));
    auto a = makeTensor(c.d, {2, 3}, encodeAll(c.d, std::vector<long double>(6, c.x)));
    auto b = makeTensor(c.s, {1, 3}, encodeAll(c.s, std::vector<long double>(3, c.y)));
    const T outType = ewref::outputType(c.op, c.d);
    const Bytes got = bytesOf(*runOp(c.op, *a, *b, c.w1, c.w2));
    const Bytes want = encodeAll(outType, {c.expected});
    for (int i = 0; i < 6; ++i) {
      const unsigned char* p = got.data() + i * want.size();
      if (std::isnan(c.expected))
        EXPECT_TRUE(std::isnan(ewref::readElement(outType, p).f));
      else
        EXPECT_EQ(hex(Bytes(p, p + want.size())), hex(want)) << "element " << i;
    }
  }
}

// Extents with a zero: nothing is read or written, the output stays as it
// was created and the cursor does not move.
TEST(ElementWiseBroadcast, EmptyExtentsComputeNothing) {
  testhost::connectInProcess();
  // In the third pair the second operand still holds 2 * 1 * 4 elements, so the kernel has data it
  // could wrongly read.
  const std::pair<Shape, Shape> shapes[] = {
      {{0, 3, 2}, {0, 1, 2}},  // outer 0
      {{2, 3, 0}, {2, 1, 0}},  // inner 0
      {{2, 0, 4}, {2, 1, 4}},  // axis 0
  };
  for (const auto& [as, bs] : shapes)
    for (Op op : ewref::kAllOps) {
      Ref<Tensor> a = new Tensor(T::s16, as);
      Ref<Tensor> b = new Tensor(T::u64, bs);
      // An empty tensor has no bytes to fill, so the write is skipped.
      if (b->byteSize()) std::memset(b->cpuWrite(), 0x33, static_cast<size_t>(b->byteSize()));
      Ref<Tensor> out = runOp(op, *a, *b);
      EXPECT_EQ(out->elementCount(), 0);
    }
  // The kernel itself, with the cursor watched.
  auto a = makeTensor(T::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  float second[2] = {7, 8};
  float output[6] = {};
  // The tensor itself has six elements, so the extent alone must stop the loops. A negative axis
  // length counts as empty too.
  for (BroadcastExtent e : {BroadcastExtent{0, 3, 2}, BroadcastExtent{2, 3, 0}, BroadcastExtent{2, 0, 3},
                            BroadcastExtent{2, -3, 3}}) {
    BinaryOpState state;
    state.out = output;
    BroadcastBinaryKernel<binop::AddTo, f32>(*a, second, &e, &state);
    EXPECT_EQ(state.out, static_cast<void*>(output));
    // The in-place form writes into the tensor and gets no output state, hence the null pointer.
    BroadcastBinaryKernel<binop::Add, f32>(*a, second, &e, nullptr);
    EXPECT_EQ(bytesOf(*a), encodeAll(T::f32, {1, 2, 3, 4, 5, 6}));
  }
}
