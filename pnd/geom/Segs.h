#pragma once
// The segmentation of one image, read from a ".segs" file: the image size
// recorded in the file and its regions.
//
// File layout (little-endian): "SEGS", width, height, count (int32 each),
// then count records: x0, y0, x1, y1 (uint16), code (int32: bits 0-2 the run
// field size 1, 2 or 4, code >> 3 the number of runs), the runs.  Runs
// alternate background / region starting with background and cover the box
// row by row.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/io/BytesInput.h"
#include "pnd/geom/Seg.h"

namespace pnd {

// Run-length data lets a few bytes ask for gigabytes: a file may not ask for
// more than this, checked before anything is allocated.
struct SegsLimits {
  // One region's box, the header's own size limit.
  uint64_t maxSegmentPixels = uint64_t(50000) * 50000;
  // All the masks of one file together.
  uint64_t maxTotalMaskBytes = uint64_t(1) << 32;
};

class Segs {
 public:
  int width = 0;
  int height = 0;
  std::vector<SegRef> segs;

  // Empty: 0 x 0 without regions.
  Segs() = default;
  // Reads and parses the whole file; failures pass to the caller.
  explicit Segs(const std::string& path, const SegsLimits& limits = {});

  // Parses a ".segs" stream.  Fails with std::runtime_error "Not SEGS file",
  // "Bad dimensions", "Invalid segment dimensions", "Invalid BGR when reading
  // segment", "Segment too large", "Bad data sync", "Short run-length
  // encoding", or the reader's end-of-input error.  A region is listed
  // before its runs are read, its mask all 0; the mask is filled only once
  // the runs are complete and correct.  A failure leaves the header and the
  // regions listed so far.
  void fromBytes(corvane::io::BytesInput& input, const SegsLimits& limits = {});

  // Disposes every region's mask; the regions stay listed.
  void close();

  // "Segs(640,480,3)".
  std::string toString() const;
};

}  // namespace pnd
