// OpenCV's resize on the same images as the library's resampling
// benchmarks: INTER_AREA for the Gaussian extraction's 4000x3000x3 Float32
// to 512x384, INTER_LINEAR for the bilinear 4000x3000x3 UInt8 to 1024x768.
// `ResampleVersusOpenCv` runs the library and OpenCV in turn, round after
// round, in this process on one thread each (run it with
// TESSEL_NUM_THREADS=1 under taskset on one core) and prints each case's
// time over OpenCV's from the medians: wall clock and process processor
// time (the latter is what a loaded machine leaves least disturbed).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ResampleBenchSupport.h"
#include "tessel/host/BilinearResize.h"
#include "tessel/host/GaussianFilter.h"

namespace {

void BM_OpenCvResizeArea(benchmark::State& state) {
  std::vector<float> v = resamplebench::floatPattern(size_t(3000) * 4000 * 3);
  const cv::Mat in(3000, 4000, CV_32FC3, v.data());
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(512, 384), 0, 0, cv::INTER_AREA);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvResizeArea)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvResizeLinear(benchmark::State& state) {
  std::vector<uint8_t> v = resamplebench::bytePattern(size_t(3000) * 4000 * 3);
  const cv::Mat in(3000, 4000, CV_8UC3, v.data());
  cv::Mat out;
  for (auto _ : state) {
    cv::resize(in, out, cv::Size(1024, 768), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_OpenCvResizeLinear)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Times {
  std::vector<double> wall, cpu;
};

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

template <class F>
void timeInto(Times& times, F&& f) {
  const double cpu0 = processSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  f();
  times.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
  times.cpu.push_back(processSeconds() - cpu0);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void report(benchmark::State& state, const std::string& name, const Times& ours, const Times& theirs) {
  state.counters[name + "_ms"] = 1e3 * median(ours.wall);
  state.counters[name + ".opencv_ms"] = 1e3 * median(theirs.wall);
  state.counters[name + "_vs_opencv"] = median(ours.wall) / median(theirs.wall);
  state.counters[name + "_vs_opencv_cpu"] = median(ours.cpu) / median(theirs.cpu);
}

// Rounds of: BilinearResize 4000x3000x3 UInt8 -> 1024x768 against
// INTER_LINEAR; extractOnce 4000x3000x3 Float32 -> 512x384 against
// INTER_AREA alone and against GaussianBlur (the extraction's automatic
// sigmas, 0.71 x the scale) followed by INTER_AREA.
void BM_ResampleVersusOpenCv(benchmark::State& state) {
  constexpr int rounds = 7;
  resamplebench::bindOnce();
  cv::setNumThreads(1);
  std::vector<uint8_t> bytes = resamplebench::bytePattern(size_t(3000) * 4000 * 3);
  std::vector<float> floats = resamplebench::floatPattern(size_t(3000) * 4000 * 3);
  const cv::Mat bytesCv(3000, 4000, CV_8UC3, bytes.data()), floatsCv(3000, 4000, CV_32FC3, floats.data());
  const tessel::Tensor byteImage = resamplebench::u8Image(3000, 4000, 3);
  const tessel::Tensor floatImage = resamplebench::f32Image(3000, 4000, 3);
  const double sigmaX = 0.71 * 4000 / 512, sigmaY = 0.71 * 3000 / 384;
  enum { bilinear, linear, extract, area, blurArea, steps };
  std::vector<Times> t(steps);
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      timeInto(t[bilinear], [&] { tessel::BilinearResize::run(byteImage, 1024, 768).release(); });
      timeInto(t[linear], [&] {
        cv::Mat out;
        cv::resize(bytesCv, out, cv::Size(1024, 768), 0, 0, cv::INTER_LINEAR);
      });
      timeInto(t[extract], [&] { tessel::GaussianFilter::extractOnce(floatImage, 512, 384).release(); });
      timeInto(t[area], [&] {
        cv::Mat out;
        cv::resize(floatsCv, out, cv::Size(512, 384), 0, 0, cv::INTER_AREA);
      });
      timeInto(t[blurArea], [&] {
        cv::Mat blurred, out;
        cv::GaussianBlur(floatsCv, blurred, cv::Size(0, 0), sigmaX, sigmaY, cv::BORDER_REPLICATE);
        cv::resize(blurred, out, cv::Size(512, 384), 0, 0, cv::INTER_AREA);
      });
    }
  }
  report(state, "bilinear", t[bilinear], t[linear]);
  report(state, "extract", t[extract], t[area]);
  report(state, "extractBlur", t[extract], t[blurArea]);
  byteImage.release();
  floatImage.release();
}
BENCHMARK(BM_ResampleVersusOpenCv)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
