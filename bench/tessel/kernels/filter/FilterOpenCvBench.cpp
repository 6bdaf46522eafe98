// OpenCV's separable filter with the same 11 taps (normalised, reflected
// borders) on the same maps, one thread: for speed comparison only.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "FilterImage.h"

using namespace filterbench;

namespace {

void BM_FilterOpenCvSepFilter2D(benchmark::State& state) {
  cv::setNumThreads(1);
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1)),
            channels = static_cast<int>(state.range(2));
  std::vector<float> src = randomMap(int64_t{height} * width * channels);
  cv::Mat input(height, width, CV_32FC(channels), src.data());
  std::vector<double> taps = gaussianTaps();
  double sum = 0.0;
  for (double t : taps) sum += t;
  cv::Mat kernel(static_cast<int>(taps.size()), 1, CV_32F);
  for (size_t i = 0; i < taps.size(); ++i) kernel.at<float>(static_cast<int>(i)) = static_cast<float>(taps[i] / sum);
  cv::Mat output;
  for (auto _ : state) {
    cv::sepFilter2D(input, output, CV_32F, kernel, kernel);
    benchmark::DoNotOptimize(output.data);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{height} * width * channels);
}

}  // namespace

BENCHMARK(BM_FilterOpenCvSepFilter2D)
    ->Args({512, 1024, 1})
    ->Args({256, 512, 1})
    ->Args({512, 1024, 3})
    ->Unit(benchmark::kMillisecond);
