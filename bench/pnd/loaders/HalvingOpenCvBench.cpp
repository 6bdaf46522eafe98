// The loader's halving against OpenCV's pyrDown on the same 4000 x 3000
// four-channel bytes, interleaved in pairs (counter `speed`: pyrDown's time
// over ours).  pyrDown is the library's own halving with smoothing: the same
// output size, a 5 x 5 kernel where ours is 3 x 3, so it does somewhat more
// arithmetic per pixel; the memory read and written are the same.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench/pnd/loaders/HalvingPhoto.h"
#include "bench/support/InterleavedRatio.h"
#include "pnd/dataset/ArgbHalving.h"

namespace {

void BM_HalveArgbVsPyrDown(benchmark::State& state) {
  const int w = halvingbench::photo().width(), h = halvingbench::photo().height();
  const auto row = [](int y) { return halvingbench::photoRow(y); };
  const cv::Mat image(h, w, CV_8UC4, const_cast<uint32_t*>(halvingbench::photoRow(0)), halvingbench::photoStride());
  cv::Mat theirs;
  std::vector<uint32_t> ours = pnd::halveArgb(row, w, h);
  cv::pyrDown(image, theirs);
  benchsupport::interleavedPairs(
      state, "pyrDown",
      [&] {
        ours = pnd::halveArgb(row, w, h);
        benchmark::DoNotOptimize(ours.data());
      },
      [&] {
        cv::pyrDown(image, theirs);
        benchmark::DoNotOptimize(theirs.data);
      });
}
BENCHMARK(BM_HalveArgbVsPyrDown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

}  // namespace
