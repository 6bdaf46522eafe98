// OpenCV's separable filter with the same 11 taps (normalised, reflected
// borders) on the same maps, one thread: for speed comparison only.  Alone,
// and interleaved with our two passes in one process (the figure to quote).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "FilterImage.h"
#include "bench/support/InterleavedRatio.h"
#include "tessel/native/filter/FilterHalf.h"

using namespace filterbench;

namespace {

// The comparison's input, kernel and kept output for one map.
struct OpenCvFilter {
  std::vector<float> src;
  cv::Mat input, kernel, output;

  OpenCvFilter(int height, int width, int channels) : src(randomMap(int64_t{height} * width * channels)) {
    cv::setNumThreads(1);
    input = cv::Mat(height, width, CV_32FC(channels), src.data());
    const std::vector<double> taps = gaussianTaps();
    double sum = 0.0;
    for (double t : taps) sum += t;
    kernel = cv::Mat(static_cast<int>(taps.size()), 1, CV_32F);
    for (size_t i = 0; i < taps.size(); ++i)
      kernel.at<float>(static_cast<int>(i)) = static_cast<float>(taps[i] / sum);
  }
  void run() {
    cv::sepFilter2D(input, output, CV_32F, kernel, kernel);
    benchmark::DoNotOptimize(output.data);
  }
};

void BM_FilterOpenCvSepFilter2D(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1)),
            channels = static_cast<int>(state.range(2));
  OpenCvFilter cv(height, width, channels);
  for (auto _ : state) cv.run();
  state.SetItemsProcessed(state.iterations() * int64_t{height} * width * channels);
}

// Our two passes (the kernel the tensor member runs) and sepFilter2D in
// alternate turns: the ratio to quote.
void BM_FilterVersusOpenCv(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1)),
            channels = static_cast<int>(state.range(2));
  OpenCvFilter cv(height, width, channels);
  TwoPasses ours(height, width, channels, tessel::selectFilterHalfKernel(tessel::TensorType::f32,
                                                                         tessel::TensorType::f32));
  ours.run();
  cv.run();
  benchsupport::interleavedPairs(state, "opencv", [&] { ours.run(); }, [&] { cv.run(); });
  state.SetItemsProcessed(state.iterations() * int64_t{height} * width * channels);
}

}  // namespace

BENCHMARK(BM_FilterOpenCvSepFilter2D)
    ->Args({512, 1024, 1})
    ->Args({256, 512, 1})
    ->Args({512, 1024, 3})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterVersusOpenCv)
    ->Args({512, 1024, 1})
    ->Args({256, 512, 1})
    ->Args({512, 1024, 3})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
