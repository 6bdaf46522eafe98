// The same network-input build with OpenCV, for comparing speed only (its
// roundings differ): warpAffine (bilinear, replicated border) to the input
// size, then convertTo Float32 with scale 1/255 and offset -0.5.  One
// thread, as the builder runs on the caller's thread.
//
// BM_BuildVersusOpenCv times both in one loop, alternating which goes first
// (InterleavedRatio.h), and reports both medians and, over the pairs, the
// median of OpenCV's time over ours ("speed", at least 1 where the builder
// keeps pace) for every row: bilinear (the network input) and nearest
// (INTER_NEAREST against the builder's nearest sampling), each through the
// vector form as the processor allows, through its AVX2 form only (what a
// processor without AVX-512 runs), and through the plain kernels.
#include <benchmark/benchmark.h>

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BuildPhoto.h"
#include "support/InterleavedRatio.h"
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

void BM_BuildVersusOpenCv(benchmark::State& state) {
  const InputSize s = kInputs[state.range(0)];
  const bool nearest = state.range(1) != 0;
  const char* forms[3] = {" vector", " AVX2 only", " plain"};
  const int64_t form = state.range(2);
  state.SetLabel("[" + std::to_string(s.height) + "," + std::to_string(s.width) + ",3] " +
                 (nearest ? "nearest" : "bilinear") + forms[form]);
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
  benchsupport::interleavedPairs(state, "opencv", ours, [&] { cv.run(); });
}
BENCHMARK(BM_BuildVersusOpenCv)->ArgsProduct({{0, 1}, {0, 1}, {0, 1, 2}})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
