// Reductions, non-maximum suppression, the 1-2-1 downscale and local maxima,
// each against the plain loop it replaces (one line at a time, bounds tested
// per sample).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/AxisReduce.h"
#include "tessel/native/kernels/SuppressNonMax.h"

using namespace tessel;

namespace {

// A 64-bit linear congruential generator with a fixed seed, so a kernel and its baseline get
// identical data in each run. The multiplication wraps modulo 2^64 by design. The value is taken
// from the upper bits because the low bits of such a generator repeat after short periods. Results
// lie in 0 .. modulo - 1, so modulo may be at most 256 for u8 and must not be 0.
template <class Tag>
Ref<Tensor> randomTensor(Shape shape, uint32_t modulo) {
  Ref<Tensor> t = new Tensor(Tag::type, std::move(shape));
  auto* p = t->cpuWrite<typename Tag::Elem>();
  uint64_t s = 12345;
  for (int64_t i = 0; i < t->elementCount(); ++i) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    p[i] = static_cast<typename Tag::Elem>((s >> 33) % modulo);
  }
  return t;
}

// ---- axis reductions over [512, 1024, C] ---------------------------------

template <class Tag>
void BM_SumOverAxis(benchmark::State& state) {
  // The second argument is the channel count and the first the axis, in the order axisArgs
  // registers them.
  Ref<Tensor> t = randomTensor<Tag>({512, 1024, state.range(1)}, 200);
  const int32_t axis = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(t->sumOverAxis(axis, false));
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

template <class Tag>
void BM_ArgMaxOverAxis(benchmark::State& state) {
  Ref<Tensor> t = randomTensor<Tag>({512, 1024, state.range(1)}, 200);
  const int32_t axis = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(t->argMaxOverAxis(axis, false));
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

// Baseline: every line on its own through the plain line step.
template <class Tag, bool Sum>
void BM_PlainLines(benchmark::State& state) {
  using Elem = typename Tag::Elem;
  Ref<Tensor> t = randomTensor<Tag>({512, 1024, state.range(1)}, 200);
  const int64_t c = state.range(1);
  // Every argument other than 0 is handled as axis 2, the channels.
  const bool axis0 = state.range(0) == 0;
  const Elem* p = t->cpuRead<Elem>();
  // One result per line. With c = 3, axis 0 has 3,072 lines of 512 samples and axis 2 has 524,288
  // lines of 3, so the same number of elements is split very differently.
  std::vector<float> sums(static_cast<size_t>(axis0 ? 1024 * c : 512 * 1024));
  std::vector<int32_t> args(sums.size());
  for (auto _ : state) {
    for (size_t l = 0; l < sums.size(); ++l) {
      // For l = 5 and c = 3, axis 0 starts at element 5 and steps by 3,072 from row to row, while
      // axis 2 starts at element 15 and reads 3 neighbours.
      const Elem* first = axis0 ? p + l : p + static_cast<int64_t>(l) * c;
      const int64_t stride = axis0 ? 1024 * c : 1, n = axis0 ? 512 : c;
      // Sum is fixed per instantiation, so one of the two result buffers is filled and the other
      // keeps its zeros.
      if (Sum)
        SumOverAxisLine<Tag>(&sums[l], first, stride, n);
      else
        ArgMaxOverAxisLine<Tag>(&args[l], first, stride, n);
    }
    benchmark::DoNotOptimize(sums.data());
    benchmark::DoNotOptimize(args.data());
  }
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

// Registers axis 0 and axis 2 for 3 and for 16 channels. The order inside Args matters: the
// benchmarks read the axis from range(0) and C from range(1).
void axisArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"axis", "C"});
  for (int64_t c : {3, 16}) {
    b->Args({0, c});
    b->Args({2, c});
  }
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SumOverAxis<f32>)->Apply(axisArgs);
BENCHMARK(BM_PlainLines<f32, true>)->Apply(axisArgs);
BENCHMARK(BM_SumOverAxis<u8>)->Apply(axisArgs);
BENCHMARK(BM_PlainLines<u8, true>)->Apply(axisArgs);
BENCHMARK(BM_ArgMaxOverAxis<f32>)->Apply(axisArgs);
BENCHMARK(BM_PlainLines<f32, false>)->Apply(axisArgs);
BENCHMARK(BM_ArgMaxOverAxis<u8>)->Apply(axisArgs);
BENCHMARK(BM_PlainLines<u8, false>)->Apply(axisArgs);

// ---- non-maximum suppression on [512, 1024] Float32 ----------------------

void BM_SuppressNonMax(benchmark::State& state) {
  // Only 50 different values over half a million samples, so equal neighbours are frequent and
  // ties are part of the work.
  Ref<Tensor> source = randomTensor<f32>({512, 1024}, 50);
  Ref<Tensor> t = new Tensor(TensorType::f32, {512, 1024});
  const int32_t axis = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // The suppression overwrites t, so the input is restored before each pass; without this, later
    // passes would run on data that is already suppressed. The pause keeps the copy out of the
    // time.
    state.PauseTiming();
    std::copy_n(source->cpuRead<float>(), source->elementCount(), t->cpuWrite<float>());
    state.ResumeTiming();
    t->suppressNonMaxOverAxis(axis);
  }
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

void BM_SuppressNonMaxPlainLines(benchmark::State& state) {
  Ref<Tensor> source = randomTensor<f32>({512, 1024}, 50);
  Ref<Tensor> t = new Tensor(TensorType::f32, {512, 1024});
  const bool axis0 = state.range(0) == 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(source->cpuRead<float>(), source->elementCount(), t->cpuWrite<float>());
    state.ResumeTiming();
    float* p = t->cpuUpdate<float>();
    // Axis 0 walks 1,024 columns of 512 samples with a stride of 1,024; axis 1 walks 512 rows of
    // 1,024 adjacent samples.
    for (int64_t l = 0; l < (axis0 ? 1024 : 512); ++l)
      SuppressNonMaxOverAxisLine<f32>(axis0 ? p + l : p + l * 1024, axis0 ? 1024 : 1, axis0 ? 512 : 1024);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

BENCHMARK(BM_SuppressNonMax)->ArgName("axis")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SuppressNonMaxPlainLines)->ArgName("axis")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ---- downscale of 1024 x 512 x 3 ------------------------------------------

template <class Tag>
void BM_Downscale121(benchmark::State& state) {
  Ref<Tensor> t = randomTensor<Tag>({512, 1024, 3}, 256);
  for (auto _ : state) benchmark::DoNotOptimize(t->downscale121());
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

// Baseline: every tap tested against the borders, weights summed as found.
template <class Tag>
void BM_Downscale121Plain(benchmark::State& state) {
  using Elem = typename Tag::Elem;
  Ref<Tensor> t = randomTensor<Tag>({512, 1024, 3}, 256);
  const int64_t h = 512, w = 1024, c = 3, ho = 256, wo = 512;
  const Elem* src = t->cpuRead<Elem>();
  std::vector<Elem> out(static_cast<size_t>(ho * wo * c));
  // The weight of a tap is the product of its row and column weight: 4 in the centre, 2 at the
  // sides, 1 at the corners, 16 in all.
  static constexpr int kW[3] = {1, 2, 1};
  for (auto _ : state) {
    for (int64_t i = 0; i < ho; ++i)
      for (int64_t j = 0; j < wo; ++j)
        for (int64_t ch = 0; ch < c; ++ch) {
          double sum = 0;
          int d = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              // The window is centred on the even source sample (2i, 2j). At the far end 2 * 255 +
              // 1 = 511 is still inside, so only the first output row and column lose taps.
              const int64_t y = 2 * i + dy, x = 2 * j + dx;
              // A tap outside the image is left out of both the sum and the divisor, so borders
              // are not darkened. Output (0, 0) keeps the weights 4, 2, 2 and 1 and divides by 9.
              if (y < 0 || y >= h || x < 0 || x >= w) continue;
              const int wt = kW[dy + 1] * kW[dx + 1];
              sum += wt * static_cast<double>(src[(y * w + x) * c + ch]);
              d += wt;
            }
          // For u8 the cast drops the fraction: a sum of 1,000 over 16 is 62.5 and is stored as
          // 62.
          out[static_cast<size_t>((i * wo + j) * c + ch)] = static_cast<Elem>(sum / d);
        }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

BENCHMARK(BM_Downscale121<u8>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Downscale121Plain<u8>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Downscale121<f32>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Downscale121Plain<f32>)->Unit(benchmark::kMicrosecond);

// ---- local maxima of a 512 x 1024 map with about 1000 maxima --------------

Ref<Tensor> peakMap() {
  // A smooth low background with about 1000 isolated peaks.
  Ref<Tensor> t = new Tensor(TensorType::f32, {512, 1024});
  // The background reaches at most 0.06, well under the threshold of 0.5, so only the peaks added
  // below can count.
  float* p = t->cpuWrite<float>();
  for (int64_t y = 0; y < 512; ++y)
    for (int64_t x = 0; x < 1024; ++x) p[y * 1024 + x] = static_cast<float>((x + y) % 7) * 0.01f;
  uint64_t s = 99;
  for (int k = 0; k < 1000; ++k) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Rows stay in 1 .. 510 and columns in 1 .. 1022, so each peak has all eight neighbours and
    // none falls on the border that the plain search skips.
    const int64_t y = 1 + static_cast<int64_t>((s >> 33) % 510), x = 1 + static_cast<int64_t>((s >> 13) % 1022);
    // Heights differ from peak to peak, so of two adjacent ones only the higher is a maximum. A
    // position drawn twice keeps the later height. Both cases can bring the count below 1,000.
    p[y * 1024 + x] = 1.0f + static_cast<float>(k);
  }
  return t;
}

void BM_FindLocalMaxima(benchmark::State& state) {
  Ref<Tensor> t = peakMap();
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    // The lambda captures nothing and so can be passed as a plain function pointer; the counter
    // reaches it through the context argument. found is reset in each pass, so the reported figure
    // is that of one pass.
    t->findLocalMaxima(0.5, [](void* ctx, uint32_t, uint32_t) { ++*static_cast<int64_t*>(ctx); }, &found);
  }
  state.counters["maxima"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

// Baseline: all eight comparisons in neighbour order, no early rejection.
void BM_FindLocalMaximaPlain(benchmark::State& state) {
  Ref<Tensor> t = peakMap();
  const float* p = t->cpuRead<float>();
  int64_t found = 0;
  for (auto _ : state) {
    found = 0;
    // Leaving out the outermost rows and columns keeps all offsets up to 1,025 either way inside
    // the map.
    for (int64_t y = 1; y < 511; ++y)
      for (int64_t x = 1; x < 1023; ++x) {
        const float* c = p + y * 1024 + x;
        const float v = *c;
        // The four neighbours that come earlier in scan order must be strictly lower, the four
        // later ones may be equal. Of two equal samples side by side the left one passes and the
        // right one fails on c[-1], so the pair counts once.
        const bool ok = v >= 0.5f && v > c[-1] && v > c[-1025] && v > c[-1024] && v > c[-1023] && v >= c[1] &&
                        v >= c[1023] && v >= c[1024] && v >= c[1025];
        // Adding the bool as 0 or 1 avoids a branch on the result.
        found += ok;
      }
    benchmark::DoNotOptimize(found);
  }
  // The same counter name as in BM_FindLocalMaxima, so the two counts can be compared in the
  // report.
  state.counters["maxima"] = static_cast<double>(found);
  state.SetItemsProcessed(state.iterations() * t->elementCount());
}

BENCHMARK(BM_FindLocalMaxima)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindLocalMaximaPlain)->Unit(benchmark::kMicrosecond);

}  // namespace
