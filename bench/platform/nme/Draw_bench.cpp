// The smoothed draw of the 4000x3000 picture into 1024x512 (a network
// input's fit) by the draw's fast rows against its plain per-pixel rows,
// interleaved in pairs in one process (counter `speed`: the plain form's
// time over the fast one's); both give the same pixels.
#include <benchmark/benchmark.h>

#include "bench/platform/nme/BenchPhoto.h"
#include "bench/support/InterleavedRatio.h"
#include "platform/nme/BitmapInternal.h"

namespace {

void BM_DrawBilinearFastVsPlainRows(benchmark::State& state) {
  auto src = nmebench::photo();
  nme::BitmapData fast(1024, 512, false, 0), plain(1024, 512, false, 0);
  const nme::Matrix m(1024.0 / 4000, 0, 0, 512.0 / 3000, 0, 0);
  fast.draw(*src, &m, nullptr, nullptr, nullptr, true);
  nme::drawBitmap(plain, *src, &m, nullptr, true, nme::DrawRows::Plain);
  benchsupport::interleavedPairs(
      state, "plain", [&] { fast.draw(*src, &m, nullptr, nullptr, nullptr, true); },
      [&] { nme::drawBitmap(plain, *src, &m, nullptr, true, nme::DrawRows::Plain); });
}
BENCHMARK(BM_DrawBilinearFastVsPlainRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace
