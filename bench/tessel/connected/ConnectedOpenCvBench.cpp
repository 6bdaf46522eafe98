// OpenCV's connectedComponentsWithStats with 4-connectivity on the same
// maps, one thread: for speed comparison only.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "LabelMaps.h"

using namespace connectedbench;

namespace {

void BM_ConnectedOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const int pattern = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  std::vector<uint8_t> bytes = labelMap(pattern, width, height);
  cv::Mat image(height, width, CV_8U, bytes.data());
  cv::Mat labels, stats, centroids;
  int regions = 0;
  for (auto _ : state) {
    regions = cv::connectedComponentsWithStats(image, labels, stats, centroids, 4, CV_32S) - 1;
    benchmark::DoNotOptimize(regions);
  }
  state.counters["regions"] = regions;
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

}  // namespace

BENCHMARK(BM_ConnectedOpenCv)
    ->Args({Blobs, 1024, 512})
    ->Args({Checkerboard, 1024, 512})
    ->Args({OneRegion, 4096, 4096})
    ->Unit(benchmark::kMillisecond);
