// The same reduction by OpenCV's area resampling, and the PSNR between its
// result and rightSize's (counter "psnr_db", over the three colour
// channels).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench/pnd/batch/Photo.h"
#include "pnd/ImageTools.h"

namespace {

// The bitmap as an 8-bit three-channel image (B, G, R).
cv::Mat toMat(const nme::BitmapData& b) {
  cv::Mat m(b.height(), b.width(), CV_8UC3);
  const std::vector<uint32_t> px = b.getPixels();
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      const uint32_t p = px[size_t(y) * b.width() + x];
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16));
    }
  return m;
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
  double sum = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.at<cv::Vec3b>(y, x)[c]) - double(b.at<cv::Vec3b>(y, x)[c]);
        sum += d * d;
      }
  const double mse = sum / (double(a.rows) * a.cols * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void BM_OpenCvResizeArea4000x3000To640x480(benchmark::State& state) {
  const auto photo = bench::detailedPhoto();
  const cv::Mat source = toMat(*photo);
  cv::Mat small;
  for (auto _ : state) {
    cv::resize(source, small, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(small.data);
  }
  const auto ours = pnd::ImageTools::rightSize(photo, 640, 480);
  state.counters["psnr_db"] = psnr(toMat(*ours), small);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_OpenCvResizeArea4000x3000To640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
