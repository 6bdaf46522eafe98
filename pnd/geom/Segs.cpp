/*
 * Decodes run-length coded regions into byte masks, one record after another from a single stream.
 * For each record fromBytes checks the box and the limits, lists the region, collects its runs and
 * fills the mask last. The first failed check ends the parse by throwing, with no rollback.
 */
#include "pnd/geom/Segs.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace pnd {

namespace {
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }
}  // namespace

Segs::Segs(const std::string& path, const SegsLimits& limits) {
  corvane::io::BytesInput input = corvane::io::BytesInput::fromFile(path);
  fromBytes(input, limits);
}

void Segs::fromBytes(corvane::io::BytesInput& input, const SegsLimits& limits) {
  if (input.readString(4) != "SEGS") fail("Not SEGS file");
  width = input.readInt32();
  height = input.readInt32();
  int32_t count = input.readInt32();
  if (width < 1 || height < 1 || count < 0 || width > 50000 || height > 50000 || count > 10000)
    fail("Bad dimensions");
  // Regions from an earlier parse survive a rejected header, though width and height are already
  // overwritten.
  segs.clear();

  uint64_t totalBytes = 0;
  // Region runs as (start, length), in pixels of the box.
  std::vector<std::pair<uint64_t, uint64_t>> regionRuns;
  for (int32_t r = 0; r < count; ++r) {
    int x0 = input.readUInt16(), y0 = input.readUInt16();
    int x1 = input.readUInt16(), y1 = input.readUInt16();
    if (!(x0 < x1 && y0 < y1)) fail("Invalid segment dimensions");
    int32_t code = input.readInt32();
    // For example, code 26 gives 26 & 7 = 2 bytes per run field and 26 >> 3 = 3 runs.
    int size = code & 7;
    if (size != 1 && size != 2 && size != 4) fail("Invalid BGR when reading segment");

    int64_t runs = code >> 3;  // sign kept: a negative code has no runs
    int64_t pixels = int64_t(x1 - x0) * int64_t(y1 - y0);
    // Comparing with the remaining allowance avoids a sum that could wrap; totalBytes never
    // exceeds the limit, because each listed region passed this test.
    if (uint64_t(pixels) > limits.maxSegmentPixels || uint64_t(pixels) > limits.maxTotalMaskBytes - totalBytes)
      fail("Segment too large");

    // Listed before its runs are read, so a failure in them leaves it
    // listed with its mask still all 0.
    auto seg = std::make_shared<Seg>(x0, y0, x1, y1);
    segs.push_back(seg);
    totalBytes += uint64_t(pixels);

    regionRuns.clear();
    int64_t pos = 0;
    bool on = false;
    for (int64_t k = 0; k < runs; ++k) {
      int64_t n = size == 1 ? input.readByte() : size == 2 ? input.readUInt16() : input.readInt32();
      if (n < 0 || pos + n > pixels) fail("Bad data sync");
      // An empty run is not stored but still flips the state, so a box can start with region
      // pixels: runs 0, 5, 3 in a 4 x 2 box set pixels 0 to 4 and leave 5 to 7 clear.
      if (on && n) regionRuns.emplace_back(uint64_t(pos), uint64_t(n));
      pos += n;
      on = !on;
    }
    // The box holds at least one pixel, so a record without runs fails here too.
    if (pos != pixels) fail("Short run-length encoding");

    uint8_t* mask = seg->mask->data();
    for (auto [start, n] : regionRuns) std::memset(mask + start, 255, n);
  }
}

void Segs::close() {
  for (auto& s : segs)
    if (s && s->mask) s->mask->dispose();
}

std::string Segs::toString() const {
  return "Segs(" + std::to_string(width) + "," + std::to_string(height) + "," + std::to_string(segs.size()) + ")";
}

}  // namespace pnd
