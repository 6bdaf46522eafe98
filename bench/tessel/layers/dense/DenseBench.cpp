// The fully connected layer (the 256-bit class where the processor has
// AVX and FMA, and the 128-bit class) on pools of 1 and 2 workers.
#include <benchmark/benchmark.h>

#include <cstring>

#include "DenseShape.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/layers/Dense.h"

using namespace tessel;
using namespace densebench;

namespace {

// Measures the library's fully connected layer in its two vector classes, reporting billions of
// floating-point operations per second. Generated weights, bias and input are copied into tensors
// by tensorOf, and denseLayer builds the class chosen by its template flag and runs it on a pool
// from poolOf. Both pools are created on the first call and kept for the life of the process; any
// count other than 1 selects the pool of two.
WorkerPool* poolOf(int64_t workers) {
  static WorkerPool* one = WorkerPool::create(1);
  static WorkerPool* two = WorkerPool::create(2);
  return workers == 1 ? one : two;
}

// Copies as many bytes as v holds, so the shape must have room for at least v.size() floats.
Ref<Tensor> tensorOf(Shape shape, const std::vector<float>& v) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  std::memcpy(t->cpuWrite(), v.data(), v.size() * sizeof(float));
  return t;
}

template <bool Avx>
void denseLayer(benchmark::State& state) {
  if (Avx && !cpuHasAvx()) {
    // SkipWithError does not leave the function, so the return is needed to avoid creating the AVX
    // class.
    state.SkipWithError("no AVX and FMA");
    return;
  }
  const int64_t rows = state.range(0);
  Ref<Tensor> weights = tensorOf({kUnits, kInputs}, values(kUnits * kInputs, 1));
  Ref<Tensor> bias = tensorOf({kUnits}, values(kUnits, 2));
  Ref<Tensor> input = tensorOf({rows, kInputs}, values(static_cast<size_t>(rows * kInputs), 3));
  // The downcast is valid only while createAs returns the class that matches the same Avx flag.
  Ref<DenseLayer<Avx>> layer(static_cast<DenseLayer<Avx>*>(Dense::createAs(Avx, weights.get(), bias.get(), 0)));
  layer->setWorkerPool(poolOf(state.range(1)));
  Ref<Tensor> output;
  for (auto _ : state) {
    output = layer->run(input, output);
    benchmark::DoNotOptimize(output->cpuRead<float>());
  }
  // Counts one multiply and one add per weight and row, without the bias: 64 rows give 2 * 64 *
  // 1024 * 1024, about 0.134 GFLOP per iteration. kIsRate divides the total by the elapsed time.
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * rows * kInputs * kUnits * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

void BM_DenseAvx(benchmark::State& state) { denseLayer<true>(state); }
void BM_Dense128(benchmark::State& state) { denseLayer<false>(state); }

}  // namespace

BENCHMARK(BM_DenseAvx)->Apply(arguments)->ArgNames({"rows", "workers"})->UseRealTime();
BENCHMARK(BM_Dense128)->Apply(arguments)->ArgNames({"rows", "workers"})->UseRealTime();
