// OpenBLAS's sgemm plus the bias, for comparison only, with as many BLAS
// threads as the layer's workers.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <vector>

#include "DenseShape.h"

using namespace densebench;

namespace {

// Times a matrix product through the BLAS interface followed by a scalar loop that adds the bias.
// The seeds 1, 2 and 3 and the sizes match those of the dense layer benchmark, so both work on
// identical data.
void BM_OpenBlasSgemmBias(benchmark::State& state) {
  const int64_t rows = state.range(0);
  openblas_set_num_threads(static_cast<int>(state.range(1)));
  const std::vector<float> w = values(kUnits * kInputs, 1), b = values(kUnits, 2);
  const std::vector<float> x = values(static_cast<size_t>(rows * kInputs), 3);
  std::vector<float> y(static_cast<size_t>(rows * kUnits));
  for (auto _ : state) {
    // Computes x times the transpose of w, giving rows x kUnits. The 0.0f factor makes sgemm
    // overwrite y, so the bias added in one iteration does not carry into the next.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), kUnits, kInputs, 1.0f, x.data(),
                kInputs, w.data(), kInputs, 0.0f, y.data(), kUnits);
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t k = 0; k < kUnits; ++k) y[static_cast<size_t>(r * kUnits + k)] += b[static_cast<size_t>(k)];
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * rows * kInputs * kUnits * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_OpenBlasSgemmBias)->Apply(arguments)->ArgNames({"rows", "workers"})->UseRealTime();
