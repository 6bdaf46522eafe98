// Element-wise add and multiply on [512,1024,32] Float32 operands, same
// shape and broadcast along axis 1, against plain loops; and the Float16
// path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/ElementWiseDispatch.h"

using namespace tessel;

namespace {

// 16,777,216 elements: 64 MiB as Float32, 32 MiB as Float16.
const Shape kShape{512, 1024, 32};
// Axis 1 has length 1, so each of the 512 rows of 32 values is used 1,024 times against the full
// shape.
const Shape kBroadcastShape{512, 1, 32};

// Fills with a saw-tooth from first to first + 24 in steps of 0.25; with first = 1, element 100 is
// 1 + 3 * 0.25 = 1.75. All these values are exact in Float16 too, so both types start from the
// same numbers. Types other than f16 take the float branch, so only f16 and f32 may be passed.
Ref<Tensor> filled(TensorType type, const Shape& shape, float first) {
  Ref<Tensor> t = new Tensor(type, shape);
  const int64_t n = t->elementCount();
  if (type == TensorType::f16) {
    Half* p = t->cpuWrite<Half>();
    for (int64_t i = 0; i < n; ++i) p[i] = toHalf(first + static_cast<float>(i % 97) * 0.25f);
  } else {
    float* p = t->cpuWrite<float>();
    for (int64_t i = 0; i < n; ++i) p[i] = first + static_cast<float>(i % 97) * 0.25f;
  }
  return t;
}

// Counts two operands of a's element size plus the output, for each element of a. Float32 into a
// new output is 2 * 4 + 4 = 12 bytes, Float16 into Float32 is 2 * 2 + 4 = 8. A broadcast operand
// counts at the full shape although its memory is smaller, and the write-back of an in-place run
// is not counted.
void setBytes(benchmark::State& state, const Tensor& a, int64_t outBytesPerElement) {
  state.SetBytesProcessed(state.iterations() * a.elementCount() * (2 * a.elementSize() + outBytesPerElement));
}

// In place (Op without To) or into a new output.
template <class Op>
void runDispatch(benchmark::State& state, TensorType type, const Shape& bshape) {
  Ref<Tensor> a = filled(type, kShape, 1.0f);
  Ref<Tensor> b = filled(type, bshape, 0.0f);
  // An in-place Op leaves out null and its result goes into a. Otherwise the output is Float32
  // even when the operands are Float16, which is where the 4 bytes passed to setBytes come from.
  Ref<Tensor> out = Op::inPlace ? nullptr : Ref<Tensor>(new Tensor(TensorType::f32, kShape));
  const TensorRegion region = wholeRegion(*a);
  for (auto _ : state) {
    // The dispatch receives the state by pointer, so each pass starts with a new one and sets its
    // output again.
    BinaryOpState s;
    if (out) s.out = out->cpuWrite();
    BinaryOpDispatch<Op>(*a, *b, &s, &region);
    benchmark::ClobberMemory();
  }
  setBytes(state, *a, Op::inPlace ? 0 : 4);
}

void BM_Add_SameShape_F32(benchmark::State& s) { runDispatch<binop::Add>(s, TensorType::f32, kShape); }
void BM_Mult_SameShape_F32(benchmark::State& s) { runDispatch<binop::Mult>(s, TensorType::f32, kShape); }
void BM_AddTo_SameShape_F32(benchmark::State& s) { runDispatch<binop::AddTo>(s, TensorType::f32, kShape); }
void BM_Add_Broadcast_F32(benchmark::State& s) { runDispatch<binop::Add>(s, TensorType::f32, kBroadcastShape); }
void BM_Mult_Broadcast_F32(benchmark::State& s) { runDispatch<binop::Mult>(s, TensorType::f32, kBroadcastShape); }
void BM_Add_SameShape_F16(benchmark::State& s) { runDispatch<binop::Add>(s, TensorType::f16, kShape); }
void BM_AddTo_SameShape_F16(benchmark::State& s) { runDispatch<binop::AddTo>(s, TensorType::f16, kShape); }
void BM_Mult_Broadcast_F16(benchmark::State& s) { runDispatch<binop::Mult>(s, TensorType::f16, kBroadcastShape); }

// Plain loops: the baseline.
template <bool Multiply>
void runPlainSameShape(benchmark::State& state) {
  Ref<Tensor> a = filled(TensorType::f32, kShape, 1.0f);
  Ref<Tensor> b = filled(TensorType::f32, kShape, 0.0f);
  for (auto _ : state) {
    // x is read and then overwritten, hence update access rather than cpuWrite; y is only read.
    float* x = a->cpuUpdate<float>();
    const float* y = b->cpuRead<float>();
    const int64_t n = a->elementCount();
    // Multiply is a template parameter, so the choice is settled at compile time and costs no test
    // per element.
    for (int64_t i = 0; i < n; ++i) x[i] = Multiply ? x[i] * y[i] : x[i] + y[i];
    benchmark::ClobberMemory();
  }
  setBytes(state, *a, 0);
}

template <bool Multiply>
void runPlainBroadcast(benchmark::State& state) {
  Ref<Tensor> a = filled(TensorType::f32, kShape, 1.0f);
  Ref<Tensor> b = filled(TensorType::f32, kBroadcastShape, 0.0f);
  for (auto _ : state) {
    float* x = a->cpuUpdate<float>();
    const float* y = b->cpuRead<float>();
    for (int64_t i = 0; i < 512; ++i)
      for (int64_t j = 0; j < 1024; ++j) {
        // The row start steps through all three axes: i = 2, j = 3 gives (2 * 1024 + 3) * 32 =
        // 65,632.
        float* row = x + (i * 1024 + j) * 32;
        // No j in this offset: the operand has one row per i, so for i = 2 all 1,024 values of j
        // read from element 64.
        const float* yrow = y + i * 32;
        for (int64_t k = 0; k < 32; ++k) row[k] = Multiply ? row[k] * yrow[k] : row[k] + yrow[k];
      }
    benchmark::ClobberMemory();
  }
  setBytes(state, *a, 0);
}

// Unlike runPlainSameShape, which overwrites its first operand, this loop writes to a third
// tensor, so both operands stay as filled and the output adds 4 bytes per element to the count.
void BM_PlainLoop_AddTo_SameShape_F32(benchmark::State& state) {
  Ref<Tensor> a = filled(TensorType::f32, kShape, 1.0f);
  Ref<Tensor> b = filled(TensorType::f32, kShape, 0.0f);
  Ref<Tensor> out = new Tensor(TensorType::f32, kShape);
  for (auto _ : state) {
    const float* x = a->cpuRead<float>();
    const float* y = b->cpuRead<float>();
    float* o = out->cpuWrite<float>();
    const int64_t n = a->elementCount();
    for (int64_t i = 0; i < n; ++i) o[i] = x[i] + y[i];
    benchmark::ClobberMemory();
  }
  setBytes(state, *a, 4);
}

void BM_PlainLoop_Add_SameShape_F32(benchmark::State& s) { runPlainSameShape<false>(s); }
void BM_PlainLoop_Mult_SameShape_F32(benchmark::State& s) { runPlainSameShape<true>(s); }
void BM_PlainLoop_Add_Broadcast_F32(benchmark::State& s) { runPlainBroadcast<false>(s); }
void BM_PlainLoop_Mult_Broadcast_F32(benchmark::State& s) { runPlainBroadcast<true>(s); }

}  // namespace

// Each Float32 case is registered next to a plain loop on the same shapes, so the report shows
// them on adjacent lines.
BENCHMARK(BM_Add_SameShape_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_Add_SameShape_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mult_SameShape_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_Mult_SameShape_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTo_SameShape_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_AddTo_SameShape_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add_Broadcast_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_Add_Broadcast_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mult_Broadcast_F32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop_Mult_Broadcast_F32)->Unit(benchmark::kMillisecond);
// The Float16 cases have no plain loop beside them; compare them with the Float32 runs of the same
// operation, bearing in mind that their operands are half the size.
BENCHMARK(BM_Add_SameShape_F16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddTo_SameShape_F16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mult_Broadcast_F16)->Unit(benchmark::kMillisecond);
