// The units of a banded run split into one range per worker: worker w
// starts on its own range, units w * n / W .. (w + 1) * n / W - 1 of n
// for W workers, and takes bands from its front; with its own range done
// it takes bands from the back of the range with the most units left.
//
// Why: the layers of a network read what the layer before wrote.  With
// one shared counter the workers' shares of consecutive layers fall
// anywhere, so about half of what a worker reads was written by another
// core and comes from that core's caches (on the measuring machine twice
// the time of reading one's own).  Units of the same place in the image
// (output rows, tiles in row order) land on the same worker in layer
// after layer, while a worker that is done still helps a slower one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tessel {

class WorkerRanges {
 public:
  // Units 0 .. units - 1 shared among `workers` (at least 1) ranges.  Not
  // while a claim may run: the dispatch that follows orders it before them.
  void reset(int32_t units, int32_t workers);

  // A band for `worker`: false when no unit is left.  Its size is the
  // claimBandSize rule over the units left in the range it comes from (for
  // its own range, as if every range had as many left).  A worker index
  // outside 0 .. workers - 1 only takes from the others' backs.
  bool claim(int32_t worker, int32_t& first, int32_t& size);

 private:
  // Units next .. end - 1 of one range, as one word so that the front and
  // the back are claimed by one compare-exchange each; a cache line each.
  struct alignas(64) Range {
    std::atomic<uint64_t> bounds{0};
  };
  static uint64_t pack(int32_t next, int32_t end) {
    return uint64_t{static_cast<uint32_t>(next)} | uint64_t{static_cast<uint32_t>(end)} << 32;
  }
  bool claimFront(Range& r, int32_t& first, int32_t& size);
  bool claimBack(Range& r, int32_t& first, int32_t& size);

  std::unique_ptr<Range[]> ranges_;
  int32_t count_ = 0;    // ranges made
  int32_t workers_ = 0;  // ranges in use
  int32_t units_ = 0;
};

}  // namespace tessel
