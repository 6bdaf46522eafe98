// OpenCV's separable filter with the same 11 taps (normalised; OpenCV's
// replicated border instead of our renormalised one), for speed only.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "tessel/host/Filter.h"

namespace {

void BM_OpenCvSepFilter2D(benchmark::State& state) {
  const int h = static_cast<int>(state.range(0)), w = static_cast<int>(state.range(1)),
            ch = static_cast<int>(state.range(2));
  const tessel::Filter f(w, h, 2.2);
  double sum = 0;
  for (double c : f.coeffs) sum += c;
  cv::Mat kernel(1, static_cast<int>(f.coeffs.size()), CV_32F);
  for (size_t i = 0; i < f.coeffs.size(); ++i) kernel.at<float>(0, static_cast<int>(i)) = float(f.coeffs[i] / sum);
  cv::Mat src(h, w, CV_32FC(ch), cv::Scalar::all(0.5)), dst;
  for (auto _ : state) {
    cv::sepFilter2D(src, dst, -1, kernel, kernel);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCvSepFilter2D)->Args({512, 1024, 1})->Args({256, 512, 1})->Args({512, 1024, 3})->Unit(benchmark::kMillisecond);

}  // namespace
