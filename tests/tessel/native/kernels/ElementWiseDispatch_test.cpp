// The element-wise dispatch: access to the operands' data blocks, the output
// cursor, and the windowed maximum.
#include <gtest/gtest.h>

#include <limits>

#include "../core/MockAccelerator.h"
#include "ElementWiseTestSupport.h"
#include "hostrt/Value.h"
#include "support/InProcessNative.h"

using namespace ewtest;
using coretest::MockAccelerator;
using ewref::Op;
using T = tessel::TensorType;

namespace {

using testhost::failureOf;

// Puts `value` into every float of `t` on the accelerator, leaving the CPU
// copy stale.
void writeOnAccelerator(Tensor* t, MockAccelerator* acc, float value) {
  AcceleratorBuffer b = t->data()->getAccelerator(t, acc, false, true, LayoutNhwc);
  auto& bytes = acc->bytes(b);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(&bytes[i], &value, 4);
}

}  // namespace

// In-place forms fetch the first operand as a writer (accelerator copy
// stale), To forms as a reader; the second operand is always only read.
TEST(ElementWiseDispatch, DataBlockAccess) {
  testhost::connectInProcess();
  for (bool broadcast : {false, true}) {
    for (Op op : {Op::Add, Op::AddTo, Op::MaxOf, Op::MaxOfTo}) {
      SCOPED_TRACE(std::string(ewref::opName(op)) + (broadcast ? " broadcast" : " same shape"));
      Ref<MockAccelerator> acc = new MockAccelerator();
      Ref<Tensor> a = new Tensor(T::f32, {2, 3});
      Ref<Tensor> b = new Tensor(T::f32, broadcast ? Shape{2, 1} : Shape{2, 3});
      writeOnAccelerator(a.get(), acc.get(), 1.0f);
      writeOnAccelerator(b.get(), acc.get(), 2.0f);
      Ref<Tensor> r = runOp(op, *a, *b);
      EXPECT_EQ(acc->downloads, 2) << "both operands' newer contents are fetched";
      EXPECT_EQ(a->data()->acceleratorCurrent(), !ewref::inPlace(op));
      EXPECT_TRUE(b->data()->acceleratorCurrent());
      const float want = op == Op::MaxOf || op == Op::MaxOfTo ? 2.0f : 3.0f;
      EXPECT_EQ(r->cpuRead<float>()[5], want);
    }
  }
}

TEST(ElementWiseDispatch, FailureFetchesNothing) {
  Ref<MockAccelerator> acc = new MockAccelerator();
  Ref<Tensor> a = new Tensor(T::f32, {2, 3});
  Ref<Tensor> b = new Tensor(T::f32, {2, 2});
  writeOnAccelerator(a.get(), acc.get(), 1.0f);
  writeOnAccelerator(b.get(), acc.get(), 2.0f);
  EXPECT_EQ(failureOf([&] { runOp(Op::Add, *a, *b); }), "axis size mismatch");
  EXPECT_EQ(acc->downloads, 0);
  EXPECT_TRUE(a->data()->acceleratorCurrent());
  EXPECT_FALSE(a->data()->cpuCurrent());
}

// A second call with the same record goes on writing where the first ended.
TEST(ElementWiseDispatch, CursorCarriesOver) {
  testhost::connectInProcess();
  auto a = makeTensor(T::f64, {3}, {1, 2, 3});
  auto b = makeTensor(T::s8, {3}, {10, 20, 30});
  auto bb = makeTensor(T::s8, {1}, {100});
  Ref<Tensor> out = new Tensor(T::f32, {6});
  BinaryOpState state = stateFor(Op::AddTo, 1, 1, out.get());
  const TensorRegion whole = wholeRegion(*a);
  BinaryOpDispatch<binop::AddTo>(*a, *b, &state, &whole);
  BinaryOpDispatch<binop::AddTo>(*a, *bb, &state, &whole);  // broadcast this time
  EXPECT_EQ(bytesOf(*out), encodeAll(T::f32, {11, 22, 33, 101, 102, 103}));
  EXPECT_EQ(state.out, static_cast<unsigned char*>(const_cast<void*>(out->cpuRead())) + 24);

  Ref<Tensor> outMax = new Tensor(T::f64, {3});
  BinaryOpState maxState = stateFor(Op::MaxOfTo, 1, 1, outMax.get());
  BinaryOpDispatch<binop::MaxOfTo>(*a, *b, &maxState, &whole);
  EXPECT_EQ(maxState.out, static_cast<unsigned char*>(const_cast<void*>(outMax->cpuRead())) + 24);
}

TEST(ElementWiseDispatch, MaxOfWindowChecks) {
  struct Case {
    Shape a, b;
    int64_t row, column;
    const char* failure;
    TensorRegion region;
  } cases[] = {
      {{4, 5}, {2, 3}, 1, 2, "", {2, 3, 5, 1, 2}},
      {{4, 5}, {2, 3, 1}, 2, 2, "", {2, 3, 5, 2, 2}},
      {{4, 5, 1}, {4, 5}, 0, 0, "", {0, 5, 5, 0, 4}},
      {{2, 3, 4}, {6, 3}, 0, 0, "", {0, 3, 3, 0, 6}},  // rows of axis-1 length
      {{4, 5}, {2, 3, 2}, 0, 0, "Tensor::maxOf tensor - should be 2D", {}},
      {{4, 5}, {6}, 0, 0, "Tensor::maxOf tensor - should be 2D", {}},
      {{20}, {2, 3}, 0, 0, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 3}, -1, 0, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 3}, 0, -1, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 3}, 3, 0, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 3}, 0, 3, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 6}, 0, 0, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {5, 1}, 0, 0, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 3}, std::numeric_limits<int64_t>::max(), 0, "Tensor::maxOf offset - out of bounds", {}},
      {{4, 5}, {2, 3}, 0, std::numeric_limits<int64_t>::max(), "Tensor::maxOf offset - out of bounds", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b) + " at " +
                 std::to_string(c.row) + "," + std::to_string(c.column));
    Ref<Tensor> a = new Tensor(T::u8, c.a);
    Ref<Tensor> b = new Tensor(T::u8, c.b);
    TensorRegion got;
    EXPECT_EQ(failureOf([&] { got = maxOfWindow(*a, *b, c.row, c.column); }), c.failure);
    if (*c.failure) continue;
    EXPECT_EQ(got.x0, c.region.x0);
    EXPECT_EQ(got.width, c.region.width);
    EXPECT_EQ(got.stride, c.region.stride);
    EXPECT_EQ(got.y0, c.region.y0);
    EXPECT_EQ(got.height, c.region.height);
  }
}

// The windowed maximum as the tensor operation runs it: in place only the
// window changes; otherwise a new [height, width] tensor of the first type.
TEST(ElementWiseDispatch, WindowedMaximum) {
  testhost::connectInProcess();
  std::vector<long double> zeros(20, 0);
  auto a = makeTensor(T::s16, {4, 5}, encodeAll(T::s16, zeros));
  auto b = makeTensor(T::f32, {2, 2}, {1.5L, -3, 7.9L, 2});
  const TensorRegion window = maxOfWindow(*a, *b, 1, 2);

  Ref<Tensor> out = new Tensor(a->type(), {static_cast<int64_t>(window.height), static_cast<int64_t>(window.width)});
  BinaryOpState state = stateFor(Op::MaxOfTo, 1, 1, out.get());
  RegionBinaryDispatch<binop::MaxOfTo>(*a, *b, &state, &window);
  EXPECT_EQ(bytesOf(*out), encodeAll(T::s16, {1, 0, 7, 2}));
  EXPECT_EQ(bytesOf(*a), encodeAll(T::s16, zeros));

  RegionBinaryDispatch<binop::MaxOf>(*a, *b, nullptr, &window);
  std::vector<long double> want(20, 0);
  want[7] = 1;  // only rows 1-2, columns 2-3 change
  want[12] = 7;
  want[13] = 2;
  EXPECT_EQ(bytesOf(*a), encodeAll(T::s16, want));

  Ref<Tensor> odd = new Tensor(static_cast<T>(0x4000018), {2, 2});
  EXPECT_EQ(failureOf([&] { RegionBinaryDispatch<binop::MaxOf>(*a, *odd, nullptr, &window); }),
            "Unsupported tensor type");
  EXPECT_EQ(bytesOf(*a), encodeAll(T::s16, want));
}

// A region of width 0 visits its rows but touches nothing; a null region is
// the whole operand.
TEST(ElementWiseDispatch, RegionEdges) {
  testhost::connectInProcess();
  auto a = makeTensor(T::u8, {3, 4}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  auto b = makeTensor(T::u8, {3, 4}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  const TensorRegion empty{1, 0, 4, 0, 3};
  RegionBinaryDispatch<binop::Add>(*a, *b, nullptr, &empty);
  EXPECT_EQ(bytesOf(*a), encodeAll(T::u8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  BinaryOpDispatch<binop::Add>(*a, *b, nullptr, nullptr);
  EXPECT_EQ(bytesOf(*a), encodeAll(T::u8, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
}

// Called directly, a kernel given a first operand of a type code outside the
// eleven computes nothing and says nothing: the operand keeps its bytes, the
// output its fill and the cursor its place.
TEST(ElementWiseDispatch, KernelsSkipAFirstOperandOfNoElementType) {
  testhost::connectInProcess();
  Ref<Tensor> a = new Tensor(static_cast<T>(0x1000018), {2, 3});
  std::memset(a->cpuWrite(), 0x11, static_cast<size_t>(a->byteSize()));
  const Bytes before = bytesOf(*a);
  const int8_t second[6] = {1, 2, 3, 4, 5, 6};
  float output[6];
  std::memset(output, 0x5A, sizeof output);
  const Bytes fill(reinterpret_cast<unsigned char*>(output), reinterpret_cast<unsigned char*>(output) + sizeof output);
  const TensorRegion whole{0, 6, 6, 0, 1};
  const BroadcastExtent extent{2, 3, 1};
  BinaryOpState state;
  state.out = output;
  EXPECT_EQ(failureOf([&] {
              RegionBinaryKernel<binop::Add, s8>(*a, second, &whole, nullptr);
              RegionBinaryKernel<binop::AddTo, s8>(*a, second, &whole, &state);
              RegionBinaryKernel<binop::MaxOf, s8>(*a, second, &whole, nullptr);
              BroadcastBinaryKernel<binop::Mult, s8>(*a, second, &extent, nullptr);
              BroadcastBinaryKernel<binop::DivTo, s8>(*a, second, &extent, &state);
            }),
            "");
  EXPECT_EQ(bytesOf(*a), before);
  EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(output), reinterpret_cast<unsigned char*>(output) + sizeof output),
            fill);
  EXPECT_EQ(state.out, static_cast<void*>(output));
}

// A tensor combined with itself (squaring with mult, doubling with add),
// its newest contents on the accelerator: the one block is fetched once and
// serves as both operands, and every element meets itself.
TEST(ElementWiseDispatch, TensorCombinedWithItself) {
  testhost::connectInProcess();
  for (Op op : ewref::kAllOps) {
    SCOPED_TRACE(ewref::opName(op));
    Ref<MockAccelerator> acc = new MockAccelerator();
    Ref<Tensor> a = new Tensor(T::f32, {3, 3});
    writeOnAccelerator(a.get(), acc.get(), -2.5f);
    Ref<Tensor> r = runOp(op, *a, *a, 0.5, 3.0);
    EXPECT_EQ(acc->downloads, 1);
    EXPECT_EQ(a->data()->acceleratorCurrent(), !ewref::inPlace(op));
    const float x = -2.5f;
    unsigned char want[8] = {};
    std::memcpy(want, &x, 4);
    ewref::oracle(op, T::f32, T::f32, &x, &x, 0.5, 3.0, want);
    float expected;
    std::memcpy(&expected, want, 4);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(r->cpuRead<float>()[i], expected) << "element " << i;
    if (!ewref::inPlace(op)) {
      EXPECT_EQ(a->cpuRead<float>()[8], x) << "a To form leaves the operand as it was";
    }
  }
}
