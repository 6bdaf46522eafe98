// Decoding a 12-megapixel photograph (whole and with the scaled JPEG decode)
// and the smoothed draw of 4000x3000 into 1024x512.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/nme/BitmapData.h"

namespace {

// A photograph-like 4000x3000 picture: gradients with fine texture.
nme::BitmapDataRef photo() {
  static nme::BitmapDataRef b = [] {
    auto p = nme::BitmapData::create(4000, 3000, false, 0);
    uint32_t seed = 12345;
    for (int y = 0; y < 3000; ++y) {
      uint32_t* row = p->argbRow(y);
      for (int x = 0; x < 4000; ++x) {
        seed = seed * 1664525u + 1013904223u;
        uint32_t noise = (seed >> 24) & 31;
        uint32_t r = (x / 16 + noise) & 0xFF, g = (y / 12 + noise) & 0xFF, bl = ((x ^ y) / 8 + noise) & 0xFF;
        row[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
      }
    }
    return p;
  }();
  return b;
}

const nme::ByteArray& photoJpeg() {
  static nme::ByteArray j = photo()->encode("jpg", 0.9);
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

void BM_DrawBilinear4000x3000To1024x512(benchmark::State& state) {
  auto src = photo();
  nme::BitmapData dst(1024, 512, false, 0);
  nme::Matrix m(1024.0 / 4000, 0, 0, 512.0 / 3000, 0, 0);
  for (auto _ : state) {
    dst.draw(*src, &m, nullptr, nullptr, nullptr, true);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawBilinear4000x3000To1024x512)->Unit(benchmark::kMillisecond);

void BM_DrawNearest4000x3000To1024x512(benchmark::State& state) {
  auto src = photo();
  nme::BitmapData dst(1024, 512, false, 0);
  nme::Matrix m(1024.0 / 4000, 0, 0, 512.0 / 3000, 0, 0);
  for (auto _ : state) {
    dst.draw(*src, &m);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawNearest4000x3000To1024x512)->Unit(benchmark::kMillisecond);

}  // namespace
