// OpenCV counterparts of the frame layers, for comparison only: absolute
// difference, threshold and count on the compared channel; the
// mixture-of-Gaussians background subtractor (another estimator); a
// bilateral filter with a 15-pixel window.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifndef FRAME_BENCH_NO_VIDEO_MODULE
#include <opencv2/video/background_segm.hpp>
#endif

#include "FrameSource.h"

using namespace framebench;

namespace {

// Runs OpenCV operations on the same generated frames as the library's frame layers, with the
// benchmark argument as OpenCV's thread count. That count is a process-wide setting, so each
// benchmark sets it before its loop. Tensors reach OpenCV through matOf, which wraps their memory
// without copying: the tensor must be UInt8, 360 x 640 x 3, and outlive the Mat. The const_cast is
// there because the Mat constructor takes a non-const pointer, and the callers use the result only
// as input.
cv::Mat matOf(const tessel::Ref<tessel::Tensor>& t) {
  return cv::Mat(kOutHeight, kOutWidth, CV_8UC3, const_cast<void*>(t->cpuRead()));
}

void BM_OpenCvChangeCount(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const tessel::Ref<tessel::Tensor> a = workFrame(1), b = workFrame(2);
  cv::Mat ca, cb, diff, over;
  // The channel is extracted before the loop, so the timing covers difference, threshold and count
  // but not the extraction.
  cv::extractChannel(matOf(a), ca, 1);
  cv::extractChannel(matOf(b), cb, 1);
  for (auto _ : state) {
    cv::absdiff(ca, cb, diff);
    // Only differences above 10 become 255. The frames differ by at most 7, so the count here is
    // 0.
    cv::threshold(diff, over, 10, 255, cv::THRESH_BINARY);
    benchmark::DoNotOptimize(cv::countNonZero(over));
  }
  state.counters["workers"] = static_cast<double>(state.range(0));
}

#ifndef FRAME_BENCH_NO_VIDEO_MODULE
void BM_OpenCvBackgroundSubtractor(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  const tessel::Ref<tessel::Tensor> frames[2] = {workFrame(1), workFrame(2)};
  cv::Mat mask;
  int64_t n = 0;
  // apply updates the background model on each call, so the subtractor is created once and fed the
  // two frames in turn.
  for (auto _ : state) mog->apply(matOf(frames[n++ & 1]), mask);
  state.counters["workers"] = static_cast<double>(state.range(0));
}
#endif

void BM_OpenCvBilateral(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  const tessel::Ref<tessel::Tensor> a = workFrame(1);
  cv::Mat out;
  for (auto _ : state) {
    cv::bilateralFilter(matOf(a), out, 15, 64, 7);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["workers"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_OpenCvChangeCount)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
#ifndef FRAME_BENCH_NO_VIDEO_MODULE
// Needs the same guard as the function, which does not exist when the video module is left out.
BENCHMARK(BM_OpenCvBackgroundSubtractor)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK(BM_OpenCvBilateral)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
