// OpenCV's area resize at the working-image sizes, for the ratio.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "ProcessImageBench.h"

namespace {

void BM_OpenCVResizeArea(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  std::vector<uint32_t> px = projectbench::photoPixels(w, h);
  // Wraps the pixels without copying them, so px must outlive src.
  cv::Mat src(h, w, CV_8UC4, px.data());
  // Height in proportion, rounded up to a multiple of 4: 481 would become 484, while the two sizes
  // here give 480 and 320 unchanged.
  const int outH = ((640 * h / w) + 3) & ~3;
  cv::Mat dst;
  for (auto _ : state) {
    cv::resize(src, dst, cv::Size(640, outH), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(dst.data);
  }
}
BENCHMARK(BM_OpenCVResizeArea)->Args({4000, 3000})->Args({2000, 1000})->Unit(benchmark::kMillisecond);

}  // namespace
