// Decoding a 12-megapixel photograph (whole and with the scaled JPEG decode;
// a file of one's own through NME_BENCH_JPEG),
// against libjpeg-turbo's own decode of the same file in the same process
// when it is installed (scripts/packages.sh --bench); and the smoothed draw
// of 4000x3000 into 1024x512.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/platform/nme/BenchPhoto.h"
#include "platform/nme/BitmapData.h"

#ifdef NME_BENCH_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {


// The picture above at quality 90, or the JPEG file NME_BENCH_JPEG names
// (e.g. the rendered photograph scripts/bench.sh writes).
const nme::ByteArray& photoJpeg() {
  static nme::ByteArray j = [] {
    const char* path = std::getenv("NME_BENCH_JPEG");
    return path && *path ? nme::ByteArray::readFile(path) : nmebench::photo()->encode("jpg", 0.9);
  }();
  return j;
}

void BM_DecodeJpeg12MP(benchmark::State& state) {
  const nme::ByteArray& jpg = photoJpeg();
  nme::DecodeOptions o;
  o.scaleDenominator = int(state.range(0));
  for (auto _ : state) {
    auto b = nme::BitmapData::decode(jpg.data(), jpg.length(), o);
    benchmark::DoNotOptimize(b);
    if (!b) state.SkipWithError("decode failed");
  }
  state.SetLabel("1/" + std::to_string(state.range(0)));
}
BENCHMARK(BM_DecodeJpeg12MP)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

// The photograph tagged with an EXIF orientation (1, 3: half a turn, 6: a
// quarter), decoded turned: what turning costs beside the plain decode.
nme::ByteArray withOrientation(const nme::ByteArray& jpg, int orientation) {
  std::string exif("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25);
  exif += char(orientation);
  exif += std::string("\0\0\0\0\0\0", 6);
  nme::ByteArray out;
  out.bytes.assign(jpg.bytes.begin(), jpg.bytes.begin() + 2);
  const size_t len = exif.size() + 2;
  out.bytes.insert(out.bytes.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len & 0xFF)});
  out.bytes.insert(out.bytes.end(), exif.begin(), exif.end());
  out.bytes.insert(out.bytes.end(), jpg.bytes.begin() + 2, jpg.bytes.end());
  return out;
}

void BM_DecodeJpeg12MPTurned(benchmark::State& state) {
  const nme::ByteArray jpg = withOrientation(photoJpeg(), int(state.range(0)));
  nme::BitmapData::respectExifOrientation = true;
  int width = 0;
  for (auto _ : state) {
    auto b = nme::BitmapData::decode(jpg.data(), jpg.length(), nme::DecodeOptions{});
    if (!b) state.SkipWithError("decode failed");
    width = b ? b->width() : 0;
  }
  state.counters["width"] = width;
  state.SetLabel("orientation " + std::to_string(state.range(0)));
}
BENCHMARK(BM_DecodeJpeg12MPTurned)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

#ifdef NME_BENCH_TURBOJPEG

// libjpeg-turbo's own decode of the file into a new buffer of the kit's
// byte order (b, g, r, a), as a decode into a new picture pays for it.
struct TurboDecoder {
  tjhandle handle = tjInitDecompress();
  ~TurboDecoder() { tjDestroy(handle); }

  // Into `into` when given (big enough), else into a new buffer.
  std::unique_ptr<unsigned char[]> decode(const nme::ByteArray& jpg, int denominator, int& width, int& height,
                                          unsigned char* into = nullptr) {
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, jpg.data(), jpg.length(), &w, &h, &subsampling, &colorspace) != 0)
      throw std::runtime_error(std::string("tjDecompressHeader3: ") + tjGetErrorStr2(handle));
    const tjscalingfactor factor{1, denominator};
    width = TJSCALED(w, factor);
    height = TJSCALED(h, factor);
    std::unique_ptr<unsigned char[]> pixels(into ? nullptr : new unsigned char[size_t(width) * height * 4]);
    if (tjDecompress2(handle, jpg.data(), jpg.length(), into ? into : pixels.get(), width, 0, height, TJPF_BGRA,
                      0) != 0)
      throw std::runtime_error(std::string("tjDecompress2: ") + tjGetErrorStr2(handle));
    return pixels;
  }
};

double medianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : 1e3 * v[v.size() / 2];
}

// The kit's decode and libjpeg-turbo's in turn, several rounds an
// iteration: the median of each and their ratio (kit / libjpeg-turbo); and
// whether the kit's pixels are libjpeg-turbo's bytes.  libjpeg-turbo's
// decode into one buffer kept from round to round shows the decode alone,
// without the first touch of new memory.
void BM_DecodeJpeg12MPVsTurbo(benchmark::State& state) {
  const nme::ByteArray& jpg = photoJpeg();
  const int denominator = int(state.range(0));
  nme::DecodeOptions o;
  o.scaleDenominator = denominator;
  TurboDecoder turbo;
  bool identical = true;
  std::unique_ptr<unsigned char[]> kept;
  {
    const nme::BitmapDataRef kit = nme::BitmapData::decode(jpg.data(), jpg.length(), o);
    int w = 0, h = 0;
    kept = turbo.decode(jpg, denominator, w, h);
    identical = kit && kit->width() == w && kit->height() == h;
    for (int y = 0; identical && y < h; ++y)
      identical = std::memcmp(kit->argbRow(y), kept.get() + size_t(y) * w * 4, size_t(w) * 4) == 0;
  }
  constexpr int rounds = 5;
  std::vector<double> kitTimes, turboTimes, keptTimes;
  using Clock = std::chrono::steady_clock;
  auto timed = [](std::vector<double>& times, auto&& run) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  };
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      timed(kitTimes, [&] {
        if (!nme::BitmapData::decode(jpg.data(), jpg.length(), o)) state.SkipWithError("decode failed");
      });
      int w = 0, h = 0;
      timed(turboTimes, [&] { benchmark::DoNotOptimize(turbo.decode(jpg, denominator, w, h)); });
      timed(keptTimes, [&] { turbo.decode(jpg, denominator, w, h, kept.get()); });
    }
  }
  state.counters["kit_ms"] = medianMs(kitTimes);
  state.counters["turbo_ms"] = medianMs(turboTimes);
  state.counters["turboKept_ms"] = medianMs(keptTimes);
  state.counters["kit_vs_turbo"] = medianMs(kitTimes) / medianMs(turboTimes);
  state.counters["kit_vs_turboKept"] = medianMs(kitTimes) / medianMs(keptTimes);
  state.counters["identical"] = identical;
  state.SetLabel("1/" + std::to_string(denominator));
}
BENCHMARK(BM_DecodeJpeg12MPVsTurbo)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

#endif

void BM_DrawBilinear4000x3000To1024x512(benchmark::State& state) {
  auto src = nmebench::photo();
  nme::BitmapData dst(1024, 512, false, 0);
  nme::Matrix m(1024.0 / 4000, 0, 0, 512.0 / 3000, 0, 0);
  for (auto _ : state) {
    dst.draw(*src, &m, nullptr, nullptr, nullptr, true);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawBilinear4000x3000To1024x512)->Unit(benchmark::kMillisecond);

void BM_DrawNearest4000x3000To1024x512(benchmark::State& state) {
  auto src = nmebench::photo();
  nme::BitmapData dst(1024, 512, false, 0);
  nme::Matrix m(1024.0 / 4000, 0, 0, 512.0 / 3000, 0, 0);
  for (auto _ : state) {
    dst.draw(*src, &m);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawNearest4000x3000To1024x512)->Unit(benchmark::kMillisecond);

}  // namespace
