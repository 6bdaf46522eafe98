// The same network-input build with OpenCV, for comparing speed only (its
// roundings differ): warpAffine (bilinear, replicated border) to the input
// size, then convertTo Float32 with scale 1/255 and offset -0.5.  One
// thread, as the builder runs on the caller's thread.
//
// BM_BuildVersusOpenCv times both in one loop, alternating which goes first,
// and reports both medians and, over the pairs, the median of OpenCV's time
// over ours ("speed", at least 1 where the builder keeps pace): bilinear
// (the network input) and nearest (INTER_NEAREST against the builder's
// nearest sampling), each through the vector form as the processor allows,
// through its AVX2 form only, and through the plain kernels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BuildPhoto.h"
#include "tessel/native/core/ProcessorFeatures.h"

using namespace buildbench;

namespace {

struct OpenCvBuild {
  cv::Mat input, m, warped, converted;
  cv::Size size;
  int flags;
  explicit OpenCvBuild(const InputSize& s, bool nearest = false)
      : input(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(photo().data())),
        size(s.width, s.height),
        flags((nearest ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP) {
    cv::setNumThreads(1);
    const double sx = static_cast<double>(kWidth) / s.width, sy = static_cast<double>(kHeight) / s.height;
    // Destination pixel -> source position, as the builder's transform.
    m = (cv::Mat_<double>(2, 3) << sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5);
  }
  void run() {
    cv::warpAffine(input, warped, m, size, flags, cv::BORDER_REPLICATE);
    warped.convertTo(converted, CV_32F, 1.0 / 255.0, -0.5);
    benchmark::DoNotOptimize(converted.data);
  }
};

void BM_OpenCvWarpAndConvert(benchmark::State& state) {
  const InputSize s = kInputs[state.range(0)];
  OpenCvBuild cv(s);
  for (auto _ : state) cv.run();
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * s.width * s.height / 1e6,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenCvWarpAndConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

template <class F>
double secondsOf(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_BuildVersusOpenCv(benchmark::State& state) {
  const InputSize s = kInputs[state.range(0)];
  const bool nearest = state.range(1) != 0;
  const char* forms[3] = {" vector", " AVX2 only", " plain"};
  const int64_t form = state.range(2);
  state.SetLabel(std::string(nearest ? "nearest" : "bilinear") + forms[form]);
  tessel::ScopedProcessorFeatureMask mask({true, form != 2, form == 0});
  OpenCvBuild cv(s, nearest);
  tessel::Ref<tessel::Tensor> src = photoTensor();
  tessel::Ref<tessel::Tensor> dst(new tessel::Tensor(tessel::TensorType::f32, {s.height, s.width, kChannels}));
  tessel::BuildBatchOptions o = fitOptions(s.width, s.height);
  if (nearest) o.interp = tessel::INTERP_NEAREST;
  auto ours = [&] {
    dst->buildBatch(0, 0, src, 0, o);
    benchmark::DoNotOptimize(dst->data());
  };
  ours();  // the scaling table and the thread's sampling tables
  cv.run();
  std::vector<double> oursTimes, cvTimes;
  for (auto _ : state) {
    const bool oursFirst = state.iterations() % 2 == 0;
    double t0 = 0, t1 = 0;
    if (oursFirst) {
      t0 = secondsOf(ours);
      t1 = secondsOf([&] { cv.run(); });
    } else {
      t1 = secondsOf([&] { cv.run(); });
      t0 = secondsOf(ours);
    }
    oursTimes.push_back(t0);
    cvTimes.push_back(t1);
    state.SetIterationTime(t0);
  }
  // The ratio of each adjacent pair, then their median: a pair shares the
  // machine's load of its moment.
  std::vector<double> ratios;
  for (size_t i = 0; i < oursTimes.size(); ++i) ratios.push_back(cvTimes[i] / oursTimes[i]);
  state.counters["ours_ms"] = median(oursTimes) * 1e3;
  state.counters["opencv_ms"] = median(cvTimes) * 1e3;
  state.counters["speed"] = median(ratios);
}
BENCHMARK(BM_BuildVersusOpenCv)->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
