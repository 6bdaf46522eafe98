#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/pnd/geom/BlobMask.h"
#include "platform/io/BytesOutput.h"
#include "pnd/geom/Segs.h"

namespace {

// Outline tracing of a 4000 x 3000 mask with about 5000 blobs (the copy of
// the mask, which tracing clears, is part of each iteration).
void BM_TraceByteMask(benchmark::State& state) {
  const int w = 4000, h = 3000;
  const auto mask = bench::blobMask(w, h, 5000);
  size_t outlines = 0;
  for (auto _ : state) {
    std::vector<uint8_t> work = mask;
    auto polys = pnd::Seg::traceByteMask(work, 0, 0, w, h);
    outlines = polys.size();
    benchmark::DoNotOptimize(polys.data());
  }
  state.counters["outlines"] = double(outlines);
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
}
BENCHMARK(BM_TraceByteMask)->Unit(benchmark::kMillisecond);

// A ".segs" of 10000 regions of about 100 x 100, each a disc coded row by row
// in one-byte runs.
std::vector<uint8_t> makeSegsFile(int regions) {
  corvane::io::BytesOutput out;
  out.writeString("SEGS");
  out.writeInt32(20000);
  out.writeInt32(20000);
  out.writeInt32(regions);
  for (int r = 0; r < regions; ++r) {
    int size = 96 + r % 9;
    int x0 = (r % 190) * 105, y0 = (r / 190) * 105;
    out.writeUInt16(uint16_t(x0));
    out.writeUInt16(uint16_t(y0));
    out.writeUInt16(uint16_t(x0 + size));
    out.writeUInt16(uint16_t(y0 + size));
    std::vector<int> runs;
    int pending = 0;  // background carried to the next row
    double c = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
      double dy = y - c;
      int half = int(std::sqrt(std::max(0.0, c * c - dy * dy)));
      int left = int(c) - half, len = 2 * half + 1;
      runs.push_back(pending + left);
      runs.push_back(len);
      pending = size - left - len;
    }
    runs.push_back(pending);
    // Split runs over 255 as run, 0, rest.
    std::vector<int> fields;
    for (size_t i = 0; i < runs.size(); ++i) {
      int n = runs[i];
      while (n > 255) {
        fields.push_back(255);
        fields.push_back(0);
        n -= 255;
      }
      fields.push_back(n);
    }
    out.writeInt32(int32_t(fields.size() << 3 | 1));
    for (int f : fields) out.writeByte(uint8_t(f));
  }
  return out.take();
}

void BM_ParseSegs(benchmark::State& state) {
  const auto file = makeSegsFile(10000);
  for (auto _ : state) {
    corvane::io::BytesInput in(file.data(), file.size());
    pnd::Segs segs;
    segs.fromBytes(in);
    benchmark::DoNotOptimize(segs.segs.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ParseSegs)->Unit(benchmark::kMillisecond);

}  // namespace
