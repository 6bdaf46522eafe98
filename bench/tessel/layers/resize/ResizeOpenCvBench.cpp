// OpenCV's bilinear resize of the same photograph, for comparison only;
// OpenCV gets as many threads as the layer's worker pool.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "ResizePhoto.h"
#include "tessel/native/core/WorkerPool.h"

using namespace resizebench;

namespace {

// Shared body of both benchmarks; depth picks the element type, and the conversion to float
// happens before the timed loop.
void openCvResize(benchmark::State& state, int depth) {
  cv::setNumThreads(tessel::WorkerPool::global().workerCount());
  // Wraps the photograph's memory without copying it. The constructor takes a non-const pointer,
  // hence the const_cast; the pixels are only read, and photo() keeps them alive in a static.
  cv::Mat bytes(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(photo().data()));
  cv::Mat input;
  if (depth == CV_8U)
    input = bytes;
  else
    bytes.convertTo(input, CV_32FC3);
  // The first resize allocates the output; later ones reuse it, as size and type stay the same.
  cv::Mat output;
  for (auto _ : state) {
    cv::resize(input, output, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(output.data);
  }
  state.counters["workers"] = tessel::WorkerPool::global().workerCount();
  state.SetItemsProcessed(state.iterations() * int64_t{kOutWidth} * kOutHeight);
}

void BM_ResizeOpenCvUInt8(benchmark::State& state) { openCvResize(state, CV_8U); }
void BM_ResizeOpenCvFloat32(benchmark::State& state) { openCvResize(state, CV_32F); }

}  // namespace

BENCHMARK(BM_ResizeOpenCvUInt8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResizeOpenCvFloat32)->Unit(benchmark::kMillisecond);
