// Working images cut from a photograph (4000 x 3000 and 2000 x 1000 at width
// 640), and the 180-degree turn of a 12-megapixel photograph with its JPEG
// write; the parts of the first.  The OpenCV area resize of the same sizes is in
// ProcessImageOpenCV.cpp when OpenCV is installed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "ProcessImageBench.h"
#include "platform/nme/PixelFormat.h"
#include "pnd/ProcessImage.h"
#include "pnd/Project.h"
#include "support/SyntheticPhoto.h"

namespace projectbench {

std::vector<uint32_t> photoPixels(int w, int h) {
  const std::vector<uint8_t> rgb = benchsupport::syntheticPhoto(w, h, 7);
  std::vector<uint32_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return px;
}

}  // namespace projectbench

namespace {

nme::BitmapDataRef photo(int w, int h) {
  auto b = nme::BitmapData::create(w, h, false);
  b->setPixels(projectbench::photoPixels(w, h));
  return b;
}

void BM_ProcessImage(benchmark::State& state) {
  auto image = photo(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(pnd::Project::getProcessImageFrom(image, nullptr, 640));
}
BENCHMARK(BM_ProcessImage)->Args({4000, 3000})->Args({2000, 1000})->Unit(benchmark::kMillisecond);

void BM_Rotate180Jpeg(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("corvane-rotate-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto source = pnd::SourceInfo::create({.imageName = (dir / "frame.jpg").string(), .dataPath = ""});
  pnd::Project project(source, photo(4000, 3000));
  for (auto _ : state) project.rotate180();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Rotate180Jpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

// Reading the photograph's pixels: the kit's value-by-value read against its
// byte-plane transfer, which the working image and the turn use.
void BM_ReadPixels(benchmark::State& state) {
  auto image = photo(4000, 3000);
  for (auto _ : state) benchmark::DoNotOptimize(image->getPixels());
}
BENCHMARK(BM_ReadPixels)->Unit(benchmark::kMillisecond);

void BM_ReadPixelsBGRA(benchmark::State& state) {
  auto image = photo(4000, 3000);
  std::vector<uint32_t> px(size_t(4000) * 3000);
  for (auto _ : state) {
    image->getData(std::as_writable_bytes(std::span(px)), nme::pfBGRA);
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_ReadPixelsBGRA)->Unit(benchmark::kMillisecond);

// The smoothed resampling alone, on pixels already read.
void BM_SmoothedOnly(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::vector<uint32_t> px = projectbench::photoPixels(w, h);
  const auto plan = pnd::processimage::plan(w, h, nullptr, 640, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(pnd::processimage::smoothedResample(px, w, h, *plan));
}
BENCHMARK(BM_SmoothedOnly)->Args({4000, 3000})->Args({2000, 1000})->Unit(benchmark::kMillisecond);
}  // namespace
