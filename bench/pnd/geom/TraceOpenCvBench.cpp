// The same mask traced by OpenCV's external-contour finder, for comparison.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench/pnd/geom/BlobMask.h"

namespace {

void BM_OpenCvFindContours(benchmark::State& state) {
  const int w = 4000, h = 3000;
  const auto mask = bench::blobMask(w, h, 5000);
  size_t outlines = 0;
  for (auto _ : state) {
    std::vector<uint8_t> work = mask;
    // The Mat wraps the vector's memory without copying, so work must outlive it; rows come before
    // columns, hence h, w.
    cv::Mat m(h, w, CV_8UC1, work.data());
    std::vector<std::vector<cv::Point>> contours;
    // Only outer outlines are returned, with each border pixel kept; overlapping blobs merge, so
    // the count can fall below 5000.
    cv::findContours(m, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    outlines = contours.size();
    benchmark::DoNotOptimize(contours.data());
  }
  state.counters["outlines"] = double(outlines);
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_OpenCvFindContours)->Unit(benchmark::kMillisecond);

}  // namespace
