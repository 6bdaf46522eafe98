// OpenCV's connectedComponentsWithStats with 4-connectivity on the same
// maps, one thread: for speed comparison only.  Alone, and interleaved with
// our labelling in one process (the figure to quote).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <vector>

#include "LabelMaps.h"
#include "bench/support/InterleavedRatio.h"
#include "tessel/native/connected/ConnectedPixels.h"
#include "tessel/native/core/Tensor.h"

using namespace connectedbench;

namespace {

// The comparison's input and kept output matrices for one map.
struct OpenCvLabelling {
  std::vector<uint8_t> bytes;
  cv::Mat image, labels, stats, centroids;
  int regions = 0;

  OpenCvLabelling(int pattern, int width, int height) : bytes(labelMap(pattern, width, height)) {
    cv::setNumThreads(1);
    image = cv::Mat(height, width, CV_8U, bytes.data());
  }
  void run() {
    regions = cv::connectedComponentsWithStats(image, labels, stats, centroids, 4, CV_32S) - 1;
    benchmark::DoNotOptimize(regions);
  }
};

void BM_ConnectedOpenCv(benchmark::State& state) {
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  OpenCvLabelling cv(static_cast<int>(state.range(0)), width, height);
  for (auto _ : state) cv.run();
  state.counters["regions"] = cv.regions;
  state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

// Our two-image labelling (the image as its own constraint, keeping its
// lists as the comparison keeps its matrices) and OpenCV's in alternate
// turns: the ratio to quote.
void BM_ConnectedVersusOpenCv(benchmark::State& state) {
  const int width = static_cast<int>(state.range(1)), height = static_cast<int>(state.range(2));
  OpenCvLabelling cv(static_cast<int>(state.range(0)), width, height);
  tessel::Ref<tessel::Tensor> tensor(new tessel::Tensor(tessel::TensorType::u8, {height, width}, cv.bytes.data()));
  tessel::Ref<tessel::Tensor> map(new tessel::Tensor(tessel::TensorType::s32, {height, width}));
  tessel::ConnectedPixelsLists lists;
  auto ours = [&] {
    tessel::createConnectedPixels(tensor, tensor, map, true, lists);
    benchmark::DoNotOptimize(lists.regions.data());
  };
  ours();
  cv.run();
  benchsupport::interleavedPairs(state, "opencv", ours, [&] { cv.run(); });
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
