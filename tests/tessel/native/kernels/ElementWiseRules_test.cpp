// Per-element rules of the element-wise operations: the documented pairs on
// three region shapes, and every operation over every pair of element types
// against the scalar reference.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ElementWiseTestSupport.h"
#include "support/InProcessNative.h"

using namespace ewtest;
using ewref::Op;
using T = tessel::TensorType;

namespace {

constexpr long double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr long double kInf = std::numeric_limits<double>::infinity();
const long double two64 = 18446744073709551616.0L;

struct RuleCase {
  Op op;
  T d, s;
  long double x, y;
  long double expected;  // in the output type; "keeps x" is written as x
  double w1 = 1, w2 = 1;
};

// x ^ -n as an exact long double.
long double p2(int n) { return std::ldexp(1.0L, n); }

const RuleCase kRuleCases[] = {
    // Unsigned promotion and the Float32 output.
    {Op::AddTo, T::s8, T::u32, -1, 0, 4294967296.0L},
    {Op::Div, T::s8, T::u32, -4, 3, 84},
    {Op::Div, T::s8, T::u64, -6, 3, 83},
    {Op::Div, T::s32, T::s32, -7, 2, -3},
    {Op::Div, T::s32, T::f32, -7, 2, -3},
    {Op::DivTo, T::s32, T::s32, 7, 2, 3},
    {Op::Div, T::s8, T::s8, -128, -1, -128},
    {Op::Div, T::f32, T::f32, 1, 0, kInf},
    {Op::DivTo, T::f32, T::f32, 0, 0, kNaN},
    // Integer division outside the operation's domain: defined results.
    {Op::Div, T::s32, T::s32, 5, 0, 0},
    {Op::DivTo, T::u8, T::u16, 5, 0, 0},
    {Op::Div, T::s32, T::s32, INT32_MIN, -1, INT32_MIN},
    {Op::Div, T::s64, T::s64, INT64_MIN, -1, INT64_MIN},
    {Op::Div, T::u64, T::u64, 7, 0, 0},
    // Wrap-around in the computation type.
    {Op::AddTo, T::s8, T::s8, 100, 100, 200},
    {Op::MultTo, T::u8, T::u8, 200, 200, 40000},
    {Op::MultTo, T::u16, T::u16, 65535, 65535, -131071},
    {Op::AddTo, T::s32, T::s32, 2147483647, 1, -2147483648.0L},
    {Op::Add, T::s32, T::f32, 16777217, 0, 16777216},
    // The store rule.
    {Op::AddWeighted, T::u8, T::f64, 100, 0, 44, 3.007, 1},
    {Op::AddWeighted, T::u8, T::f64, 3, 0, 255, -0.5, 1},
    {Op::Add, T::u8, T::f64, 0, 300.7L, 44},
    {Op::Add, T::u8, T::f64, 0, -1.5L, 255},
    {Op::Add, T::u8, T::f32, 0, -0.5L, 0},
    {Op::Add, T::u32, T::f64, 0, -1, 4294967295.0L},
    {Op::Add, T::u32, T::f64, 0, 4294967296.0L, 0},
    {Op::Add, T::u64, T::f64, 0, 12e18L, 12000000000000000000.0L},
    {Op::Add, T::s16, T::f32, 0, kNaN, 0},  // NaN into an integer: defined
    {Op::Mult, T::s32, T::f64, 1, 1e300L, INT32_MIN},
    // MaxOf compares in the computation type, MaxOfTo in the first type.
    {Op::MaxOf, T::u8, T::s8, 100, -1, 100},
    {Op::MaxOf, T::u32, T::s8, 5, -1, 4294967295.0L},
    {Op::MaxOf, T::s8, T::u8, 100, 200, -56},
    {Op::MaxOf, T::s8, T::u64, -1, 5, -1},
    {Op::MaxOf, T::u8, T::f16, 5, -1, 5},
    {Op::MaxOfTo, T::u8, T::s8, 100, -1, 255},
    {Op::MaxOfTo, T::u32, T::s8, 5, -1, 4294967295.0L},
    {Op::MaxOfTo, T::s8, T::u8, 100, 200, 100},
    {Op::MaxOfTo, T::s8, T::u64, -1, 5, 5},
    {Op::MaxOfTo, T::u8, T::f16, 5, -1, 255},
    {Op::MaxOf, T::f32, T::f32, kNaN, 1, kNaN},
    {Op::MaxOf, T::f32, T::f32, 1, kNaN, 1},
    {Op::MaxOf, T::f32, T::f32, -0.0L, 0.0L, -0.0L},
    {Op::MaxOfTo, T::f32, T::f32, kNaN, 1, 1},
    {Op::MaxOfTo, T::f32, T::f32, 1, kNaN, kNaN},
    {Op::MaxOfTo, T::f32, T::f32, -0.0L, 0.0L, 0.0L},
    {Op::MaxOfTo, T::f32, T::f32, 0.0L, -0.0L, -0.0L},
    {Op::MaxOf, T::f16, T::f64, 1, 1 + p2(-40), 1},  // compared in double, stored through single: 1
    {Op::MaxOfTo, T::f16, T::f64, 1, 1 + p2(-40), 1},
    // Float16 with a Float64 second operand: single precision in place,
    // double precision for the Float32 output.
    {Op::Add, T::f16, T::f64, 1, p2(-11) - p2(-24) - p2(-40), 1.0009765625L},
    {Op::AddTo, T::f16, T::f64, 1, p2(-24) + p2(-50), 1 + p2(-23)},
    {Op::AddTo, T::f16, T::f32, 1.5L, 3, 4.5L},
    // Weighted sums: double precision only for a Float64 operand.
    {Op::AddWeightedTo, T::f64, T::f64, 1 + p2(-30), -0.5L, p2(-30), 1, 2},
    {Op::AddWeightedTo, T::f32, T::f64, 1, -0.5L, 0, 1, 2},
    {Op::AddWeighted, T::s32, T::s32, 3, 4, 3, 0.5, 0.5},
    {Op::AddWeighted, T::f16, T::f64, 1, 1, 2.5L, 0.5, 2},
};

Bytes element(T t, long double v) { return encodeAll(t, {v}); }

// Compares the element at `p` with the expected value (NaN: any NaN).
void expectElement(T t, const unsigned char* p, long double expected, const char* where) {
  SCOPED_TRACE(where);
  const Bytes want = element(t, expected);
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(ewref::readElement(t, p).f)) << hex(Bytes(p, p + want.size()));
  } else {
    EXPECT_EQ(hex(Bytes(p, p + want.size())), hex(want));
  }
}

std::string describe(const RuleCase& c) {
  return std::string(ewref::opName(c.op)) + " d=" + std::to_string(static_cast<int>(c.d)) +
         " s=" + std::to_string(static_cast<int>(c.s)) + " x=" + std::to_string(static_cast<double>(c.x)) +
         " y=" + std::to_string(static_cast<double>(c.y));
}

}  // namespace

// Each documented pair over the whole operand, a [2,3] window at (1,2) of a
// [4,5] operand, and a region of height 0.
TEST(ElementWiseRules, DocumentedPairsOnThreeRegions) {
  testhost::connectInProcess();
  for (const RuleCase& c : kRuleCases) {
    SCOPED_TRACE(describe(c));
    const T outType = ewref::outputType(c.op, c.d);
    const size_t outSize = ewref::bytesOf(outType);
    const size_t dSize = ewref::bytesOf(c.d);
    const std::vector<long double> xs(6, c.x), ys(6, c.y);

    {  // whole operand, through the dispatch
      Ref<Tensor> a = makeTensor(c.d, {2, 3}, encodeAll(c.d, xs));
      Ref<Tensor> b = makeTensor(c.s, {2, 3}, encodeAll(c.s, ys));
      Ref<Tensor> r = runOp(c.op, *a, *b, c.w1, c.w2);
      const Bytes got = bytesOf(*r);
      for (size_t i = 0; i < 6; ++i) expectElement(outType, got.data() + i * outSize, c.expected, "whole");
      if (!ewref::inPlace(c.op)) {
        EXPECT_EQ(bytesOf(*a), encodeAll(c.d, xs)) << "a To form leaves x alone";
      }
    }
    {  // the window {x0 2, width 3, stride 5, y0 1, height 2}
      const std::vector<long double> xs20(20, c.x);
      Ref<Tensor> a = makeTensor(c.d, {4, 5}, encodeAll(c.d, xs20));
      Ref<Tensor> b = makeTensor(c.s, {2, 3}, encodeAll(c.s, ys));
      Ref<Tensor> out = new Tensor(outType, {2, 3});
      BinaryOpState state = stateFor(c.op, c.w1, c.w2, ewref::inPlace(c.op) ? nullptr : out.get());
      const TensorRegion region{2, 3, 5, 1, 2};
      regionDispatchOf(c.op)(*a, *b, &state, &region);
      const Bytes got = bytesOf(*a);
      const Bytes x = element(c.d, c.x);
      for (int i = 0; i < 20; ++i) {
        const bool inWindow = (i >= 7 && i <= 9) || (i >= 12 && i <= 14);
        if (ewref::inPlace(c.op) && inWindow)
          expectElement(c.d, got.data() + i * dSize, c.expected, "window element");
        else
          EXPECT_EQ(Bytes(got.begin() + i * dSize, got.begin() + (i + 1) * dSize), x) << "element " << i;
      }
      if (!ewref::inPlace(c.op)) {
        const Bytes o = bytesOf(*out);
        for (size_t i = 0; i < 6; ++i) expectElement(outType, o.data() + i * outSize, c.expected, "window output");
        EXPECT_EQ(state.out, static_cast<unsigned char*>(const_cast<void*>(out->cpuRead())) + 6 * outSize);
      }
    }
    {  // height 0: nothing is touched and the cursor stays
      Ref<Tensor> a = makeTensor(c.d, {2, 3}, encodeAll(c.d, xs));
      Ref<Tensor> b = makeTensor(c.s, {2, 3}, encodeAll(c.s, ys));
      Ref<Tensor> out = new Tensor(outType, {2, 3});
      std::memset(out->cpuWrite(), 0x5A, static_cast<size_t>(out->byteSize()));
      BinaryOpState state = stateFor(c.op, c.w1, c.w2, out.get());
      void* start = state.out;
      const TensorRegion region{0, 6, 6, 0, 0};
      regionDispatchOf(c.op)(*a, *b, &state, &region);
      EXPECT_EQ(bytesOf(*a), encodeAll(c.d, xs));
      EXPECT_EQ(bytesOf(*out), Bytes(static_cast<size_t>(out->byteSize()), 0x5A));
      EXPECT_EQ(state.out, start);
    }
  }
}

namespace {

const std::vector<long double>& integerValues() {
  static const std::vector<long double> v = {
      0, 1, -1, 2, 3, -7, 7, 100, 127, -128, 200, 255, 256, 300, 65535, -32768, 16777217,
      INT32_MAX, INT32_MIN, 4294967295.0L, 1099511627779.0L, INT64_MIN, INT64_MAX, two64 - 1};
  return v;
}

const std::vector<long double>& floatValues() {
  static const std::vector<long double> v = {
      0, -0.0L, 1, -1, 0.5L, -1.5L, 2.5L, 3, -7, 7, 100, 200, 255, 300.7L, -128, 65504, 65520, 1e-7L,
      16777217, 3e9L, 4294967296.0L, 9.3e18L, 2e19L, -1e10L, 1 + std::ldexp(1.0L, -30), kNaN, kInf, -kInf};
  return v;
}

const std::vector<long double>& valuesFor(T t) { return ewref::isFloat(t) ? floatValues() : integerValues(); }

}  // namespace

// Every operation, every pair of element types, every pair of the values
// above: the kernels agree with the scalar reference bit for bit.
TEST(ElementWiseRules, AllPairsMatchReference) {
  testhost::connectInProcess();
  const double w1 = 1.1, w2 = -0.3;
  for (Op op : ewref::kAllOps) {
    for (T d : ewref::kAllTypes) {
      for (T s : ewref::kAllTypes) {
        const auto& xv = valuesFor(d);
        const auto& yv = valuesFor(s);
        std::vector<long double> xs, ys;
        for (long double x : xv)
          for (long double y : yv) {
            xs.push_back(x);
            ys.push_back(y);
          }
        const Shape shape{static_cast<int64_t>(xs.size())};
        Ref<Tensor> a = makeTensor(d, shape, encodeAll(d, xs));
        Ref<Tensor> b = makeTensor(s, shape, encodeAll(s, ys));
        const Bytes xBytes = bytesOf(*a), yBytes = bytesOf(*b);
        Ref<Tensor> r = runOp(op, *a, *b, w1, w2);
        const Bytes got = bytesOf(*r);

        const T outType = ewref::outputType(op, d);
        const size_t ob = ewref::bytesOf(outType), db = ewref::bytesOf(d), sb = ewref::bytesOf(s);
        int failures = 0;
        for (size_t i = 0; i < xs.size() && failures < 3; ++i) {
          unsigned char want[8] = {};
          std::memcpy(want, xBytes.data() + i * db, db);  // MaxOf keeps x unless y wins
          ewref::oracle(op, d, s, xBytes.data() + i * db, yBytes.data() + i * sb, w1, w2, want);
          if (std::memcmp(want, got.data() + i * ob, ob) != 0) {
            ++failures;
            ADD_FAILURE() << ewref::opName(op) << " d=" << std::hex << static_cast<int>(d) << " s="
                          << static_cast<int>(s) << std::dec << " x=" << static_cast<double>(xs[i])
                          << " y=" << static_cast<double>(ys[i]) << ": want " << hex(Bytes(want, want + ob))
                          << " got " << hex(Bytes(got.begin() + i * ob, got.begin() + (i + 1) * ob));
          }
        }
      }
    }
  }
}

// Random bit patterns (every NaN payload, subnormal, infinity and extreme
// integer among them) for every operation and pair of element types, with
// random weights: the kernels agree with the scalar reference bit for bit.
TEST(ElementWiseRules, RandomBitPatternsMatchReference) {
  testhost::connectInProcess();
  std::mt19937_64 rng(7177);
  constexpr size_t kPairs = 257;  // odd: no run length lines up with a vector width
  for (Op op : ewref::kAllOps) {
    for (T d : ewref::kAllTypes) {
      for (T s : ewref::kAllTypes) {
        const size_t db = ewref::bytesOf(d), sb = ewref::bytesOf(s);
        Bytes xBytes(kPairs * db), yBytes(kPairs * sb);
        for (auto& v : xBytes) v = static_cast<unsigned char>(rng());
        for (auto& v : yBytes) v = static_cast<unsigned char>(rng());
        const double w1 = std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, -7);
        const double w2 = std::ldexp(static_cast<double>(rng() % 2001) - 1000.0, -9);
        const Shape shape{static_cast<int64_t>(kPairs)};
        Ref<Tensor> a = makeTensor(d, shape, xBytes);
        Ref<Tensor> b = makeTensor(s, shape, yBytes);
        Ref<Tensor> r = runOp(op, *a, *b, w1, w2);
        const Bytes got = bytesOf(*r);
        const size_t ob = ewref::bytesOf(ewref::outputType(op, d));
        int failures = 0;
        for (size_t i = 0; i < kPairs && failures < 3; ++i) {
          unsigned char want[8] = {};
          std::memcpy(want, xBytes.data() + i * db, db);
          ewref::oracle(op, d, s, xBytes.data() + i * db, yBytes.data() + i * sb, w1, w2, want);
          if (!ewref::sameResult(op, ewref::outputType(op, d), want, got.data() + i * ob)) {
            ++failures;
            ADD_FAILURE() << ewref::opName(op) << " d=" << std::hex << static_cast<int>(d) << " s="
                          << static_cast<int>(s) << " x=" << hex(Bytes(xBytes.begin() + i * db, xBytes.begin() + (i + 1) * db))
                          << " y=" << hex(Bytes(yBytes.begin() + i * sb, yBytes.begin() + (i + 1) * sb)) << std::dec
                          << " w1=" << w1 << " w2=" << w2 << ": want " << hex(Bytes(want, want + ob)) << " got "
                          << hex(Bytes(got.begin() + i * ob, got.begin() + (i + 1) * ob));
          }
        }
      }
    }
  }
}
