// OpenCV's NV12 colour conversion followed by a nearest-neighbour resize, and
// the resize alone for RGB, for comparison only (speed, not values).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FrameSource.h"

using namespace framebench;

namespace {

// Times OpenCV's route from a full-size frame to a 640 x 360 RGB image, with the benchmark
// argument as the thread count. The source Mats are headers over the shared static frames, so
// nothing is copied and the frames must only be read. Destination Mats live outside the loops, and
// OpenCV reuses their memory once size and type match.
void BM_OpenCvNv12ToRgbUInt8(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  // NV12 is passed as one single-channel image of 720 * 3 / 2 = 1080 rows: 720 of Y, then 360 of
  // interleaved chroma.
  cv::Mat nv12(kNv12Height * 3 / 2, kNv12Width, CV_8UC1, const_cast<uint8_t*>(nv12Frame().data()));
  cv::Mat rgb, out;
  for (auto _ : state) {
    // Converts all 921600 pixels before the resize keeps 230400 of them.
    cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
    cv::resize(rgb, out, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["workers"] = static_cast<double>(state.range(0));
}

void BM_OpenCvNv12ToRgbFloat32(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat nv12(kNv12Height * 3 / 2, kNv12Width, CV_8UC1, const_cast<uint8_t*>(nv12Frame().data()));
  cv::Mat rgb, small, out;
  for (auto _ : state) {
    cv::cvtColor(nv12, rgb, cv::COLOR_YUV2RGB_NV12);
    cv::resize(rgb, small, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_NEAREST);
    // No scale factor is given, so the floats keep the byte range 0 to 255.
    small.convertTo(out, CV_32FC3);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["workers"] = static_cast<double>(state.range(0));
}

void BM_OpenCvRgbToRgbUInt8(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  cv::Mat rgb(kRgbHeight, kRgbWidth, CV_8UC3, const_cast<uint8_t*>(rgbFrame().data()));
  cv::Mat out;
  for (auto _ : state) {
    // The ratio is exactly 3 in both directions, so output column 1 takes source column 3.
    cv::resize(rgb, out, cv::Size(kOutWidth, kOutHeight), 0, 0, cv::INTER_NEAREST);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["workers"] = static_cast<double>(state.range(0));
}

}  // namespace

BENCHMARK(BM_OpenCvNv12ToRgbUInt8)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvNv12ToRgbFloat32)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCvRgbToRgbUInt8)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
