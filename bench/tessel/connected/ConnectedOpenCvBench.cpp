// OpenCV's connectedComponentsWithStats with 4-connectivity on the same
// maps, one thread: for speed comparison only.  Alone, and interleaved with
// our labelling in one process (the figure to quote).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "LabelMaps.h"
#include "bench/support/InterleavedRatio.h"
#include "tessel/native/connected/ConnectedPixels.h"
#include "tessel/native/core/Tensor.h"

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

// Our two-image labelling (the image as its own constraint, keeping its
// lists as the comparison keeps its matrices) and OpenCV's in alternate
// turns: the ratio to quote.
void BM_ConnectedVersusOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const int pattern = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  std::vector<uint8_t> bytes = labelMap(pattern, width, height);
  cv::Mat image(height, width, CV_8U, bytes.data());
  cv::Mat labels, stats, centroids;
  tessel::Ref<tessel::Tensor> tensor(new tessel::Tensor(tessel::TensorType::u8, {height, width}, bytes.data()));
  tessel::Ref<tessel::Tensor> map(new tessel::Tensor(tessel::TensorType::s32, {height, width}));
  tessel::ConnectedPixelsLists lists;
  int regions = 0;
  auto ours = [&] {
    tessel::createConnectedPixels(tensor, tensor, map, true, lists);
    benchmark::DoNotOptimize(lists.regions.data());
  };
  auto theirs = [&] {
    regions = cv::connectedComponentsWithStats(image, labels, stats, centroids, 4, CV_32S) - 1;
    benchmark::DoNotOptimize(regions);
  };
  ours();
  theirs();
  benchsupport::interleavedPairs(state, "opencv", ours, theirs);
  state.counters["regions"] = static_cast<double>(lists.regions.size());
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

}  // namespace

BENCHMARK(BM_ConnectedVersusOpenCv)
    ->Args({Blobs, 1024, 512})
    ->Args({Checkerboard, 1024, 512})
    ->Args({OneRegion, 4096, 4096})
    ->Iterations(9)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectedOpenCv)
    ->Args({Blobs, 1024, 512})
    ->Args({Checkerboard, 1024, 512})
    ->Args({OneRegion, 4096, 4096})
    ->Unit(benchmark::kMillisecond);
