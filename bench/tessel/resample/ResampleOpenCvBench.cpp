// OpenCV's resize on the same images as the library's resampling
// benchmarks: INTER_AREA for the Gaussian extraction's 4000x3000x3 Float32
// to 512x384, INTER_LINEAR for the bilinear 4000x3000x3 UInt8 to 1024x768.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "ResampleBenchSupport.h"

namespace {

void BM_OpenCvResizeArea(benchmark::State& state) {
  std::vector<float> v = resamplebench::floatPattern(size_t(3000) * 4000 * 3);
  const cv::Mat in(3000, 4000, CV_32FC3, v.data());
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(512, 384), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvResizeArea)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvResizeLinear(benchmark::State& state) {
  std::vector<uint8_t> v = resamplebench::bytePattern(size_t(3000) * 4000 * 3);
  const cv::Mat in(3000, 4000, CV_8UC3, v.data());
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(1024, 768), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvResizeLinear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
