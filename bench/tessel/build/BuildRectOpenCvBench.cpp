// The same network-input build with OpenCV, for comparing speed only (its
// roundings differ): warpAffine (bilinear, replicated border) to the input
// size, then convertTo Float32 with scale 1/255 and offset -0.5.  One
// thread, as the builder runs on the caller's thread.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BuildPhoto.h"

using namespace buildbench;

namespace {

void BM_OpenCvWarpAndConvert(benchmark::State& state) {
  cv::setNumThreads(1);
  const InputSize s = kInputs[state.range(0)];
  cv::Mat input(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(photo().data()));
  const double sx = static_cast<double>(kWidth) / s.width, sy = static_cast<double>(kHeight) / s.height;
  // Destination pixel -> source position, as the builder's transform.
  cv::Mat m = (cv::Mat_<double>(2, 3) << sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5);
  cv::Mat warped, converted;
  for (auto _ : state) {
    cv::warpAffine(input, warped, m, cv::Size(s.width, s.height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    warped.convertTo(converted, CV_32F, 1.0 / 255.0, -0.5);
    benchmark::DoNotOptimize(converted.data);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * s.width * s.height / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvWarpAndConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
