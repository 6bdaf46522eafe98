// The same smoothed draw (4000x3000 into 1024x512, bilinear) against
// OpenCV's warpAffine with INTER_LINEAR on the same four-channel bytes,
// interleaved in pairs (counter `speed`: warpAffine's time over ours).
// warpAffine interpolates in 5-bit fixed point with integer weights; the
// draw in single precision with the compositing step, so the work is alike,
// not the same arithmetic.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench/platform/nme/BenchPhoto.h"
#include "bench/support/InterleavedRatio.h"

namespace {

void BM_DrawBilinearVsWarpAffine(benchmark::State& state) {
  auto src = nmebench::photo();
  nme::BitmapData ours(1024, 512, false, 0);
  const nme::Matrix m(1024.0 / 4000, 0, 0, 512.0 / 3000, 0, 0);
  const cv::Mat image(3000, 4000, CV_8UC4, src->argbRow(0));
  // The draw maps pixel centres: target (x + 0.5) = a (u) with u the source
  // position, so the source pixel index is (x + 0.5) / a - 0.5.
  const cv::Mat toSource = (cv::Mat_<double>(2, 3) << 4000.0 / 1024, 0, 0.5 * 4000.0 / 1024 - 0.5, 0,
                            3000.0 / 512, 0.5 * 3000.0 / 512 - 0.5);
  cv::Mat theirs(512, 1024, CV_8UC4);
  const auto draw = [&] { ours.draw(*src, &m, nullptr, nullptr, nullptr, true); };
  const auto warp = [&] {
    cv::warpAffine(image, theirs, toSource, theirs.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
  };
  draw();
  warp();
  benchsupport::interleavedPairs(state, "warpAffine", draw, warp);
}
BENCHMARK(BM_DrawBilinearVsWarpAffine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace
