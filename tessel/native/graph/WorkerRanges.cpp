/*
 * Gives out the units of a run in bands, each range being one 64-bit word with the next unit in
 * its low half and the end in its high half. reset cuts the units into shares; claim then advances
 * the front of the caller's own share and, once that is used up, cuts bands off the back of
 * another. Front and back are exchanged as one word, so two claims cannot take the same unit. The
 * relaxed accesses settle who owns a unit but publish none of the data written for it.
 */
#include "tessel/native/graph/WorkerRanges.h"

#include "tessel/native/graph/ClaimBands.h"

namespace tessel {

namespace {
int32_t nextOf(uint64_t bounds) { return static_cast<int32_t>(static_cast<uint32_t>(bounds)); }
int32_t endOf(uint64_t bounds) { return static_cast<int32_t>(static_cast<uint32_t>(bounds >> 32)); }
}  // namespace

void WorkerRanges::reset(int32_t units, int32_t workers) {
  if (workers < 1) workers = 1;
  if (units < 0) units = 0;
  // The array only grows. After a reset to fewer workers the surplus ranges keep old bounds, which
  // claim does not visit because it stops at workers_.
  if (workers > count_) {
    ranges_ = std::make_unique<Range[]>(static_cast<size_t>(workers));
    count_ = workers;
  }
  workers_ = workers;
  units_ = units;
  for (int32_t w = 0; w < workers; ++w) {
    // The product needs 64 bits, and a share ends on the quotient where the next begins, so no
    // unit is lost: 10 units for 3 workers give 0..2, 3..5 and 6..9.
    const auto next = static_cast<int32_t>(int64_t{units} * w / workers);
    const auto end = static_cast<int32_t>(int64_t{units} * (w + 1) / workers);
    ranges_[static_cast<size_t>(w)].bounds.store(pack(next, end), std::memory_order_relaxed);
  }
}

bool WorkerRanges::claimFront(Range& r, int32_t& first, int32_t& size) {
  uint64_t b = r.bounds.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = nextOf(b), end = endOf(b);
    if (next >= end) return false;
    size = claimBandSize(int64_t{end - next} * workers_, units_, workers_);
    if (size > end - next) size = end - next;
    // A failed exchange, which the weak form may also report spuriously, reloads b, so the band is
    // sized again from the current bounds.
    if (r.bounds.compare_exchange_weak(b, pack(next + size, end), std::memory_order_relaxed)) {
      first = next;
      return true;
    }
  }
}

bool WorkerRanges::claimBack(Range& r, int32_t& first, int32_t& size) {
  uint64_t b = r.bounds.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t next = nextOf(b), end = endOf(b);
    if (next >= end) return false;
    size = claimBandSize(end - next, units_, workers_);
    if (size > end - next) size = end - next;
    if (r.bounds.compare_exchange_weak(b, pack(next, end - size), std::memory_order_relaxed)) {
      first = end - size;
      return true;
    }
  }
}

bool WorkerRanges::claim(int32_t worker, int32_t& first, int32_t& size) {
  if (worker >= 0 && worker < workers_ && claimFront(ranges_[static_cast<size_t>(worker)], first, size)) return true;
  // Own range done: from the back of the fullest other range, until none
  // has anything left (a range emptied meanwhile sends us to the next).
  for (;;) {
    int32_t fullest = -1, most = 0;
    for (int32_t w = 0; w < workers_; ++w) {
      const uint64_t b = ranges_[static_cast<size_t>(w)].bounds.load(std::memory_order_relaxed);
      // Starting from 0 with a strict comparison leaves fullest at -1 when all ranges are empty,
      // which ends the claim.
      if (endOf(b) - nextOf(b) > most) {
        most = endOf(b) - nextOf(b);
        fullest = w;
      }
    }
    if (fullest < 0) return false;
    if (claimBack(ranges_[static_cast<size_t>(fullest)], first, size)) return true;
  }
}

}  // namespace tessel
