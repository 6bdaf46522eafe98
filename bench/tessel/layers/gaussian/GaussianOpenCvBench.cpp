// OpenCV's GaussianBlur with the layer's automatic sigmas (0.71 x the
// scale per axis), then an area-free bilinear resize to 1024 x 512, on a
// Float32 copy of the photograph, for comparison only.  OpenCV gets as many
// threads as the layer's pool (argument 1: one).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ResizePhoto.h"
#include "tessel/native/core/WorkerPool.h"

using namespace resizebench;

namespace {

void BM_OpenCvGaussianBlurResizeFloat32(benchmark::State& state) {
  const int threads = state.range(0) == 1 ? 1 : tessel::WorkerPool::global().workerCount();
  cv::setNumThreads(threads);
  cv::Mat bytes(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(photo().data()));
  cv::Mat input;
  bytes.convertTo(input, CV_32FC3);
  const double sigmaX = 0.71 * kWidth / kOutWidth, sigmaY = 0.71 * kHeight / kOutHeight;
  cv::Mat blurred, output;
  for (auto _ : state) {
    cv::GaussianBlur(input, blurred, cv::Size(0, 0), sigmaX, sigmaY, cv::BORDER_REPLICATE);
    cv::resize(blurred, output, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(output.data);
  }
  state.counters["workers"] = threads;
  state.SetItemsProcessed(state.iterations() * int64_t{kOutWidth} * kOutHeight);
}

}  // namespace

BENCHMARK(BM_OpenCvGaussianBlurResizeFloat32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
