/*
 * Decides after each stored result whether to save the dataset now or leave the save pending for a
 * later `stored` or `flush`.
 */
#include "pnd/shell/CatalogPace.h"

#include "platform/nme/Sys.h"

namespace pnd {

void CatalogPace::stored(const DatasetRef& dataset, bool changed) {
  if (!dataset) return;
  if (dataset_.lock() != dataset) {
    // Another dataset's held-back write is its own close's to make.
    heldBack_ = changed_ = false;
    dataset_ = dataset;
    lastEnd_ = -std::numeric_limits<double>::infinity();
    lastTook_ = 0;
  }
  changed_ = changed_ || changed;
  heldBack_ = true;
  // After a write that took 2, the next waits until 18 have passed. A newly seen dataset has
  // `lastEnd_` at minus infinity, so its first result is written at once.
  if (nme::Timer::stamp() - lastEnd_ >= kIdleOverWrite * lastTook_) write(*dataset);
}

void CatalogPace::flush(const DatasetRef& dataset) {
  if (dataset && heldBack_ && dataset_.lock() == dataset) write(*dataset);
}

void CatalogPace::write(Dataset& dataset) {
  const bool changed = changed_;
  heldBack_ = changed_ = false;
  const double start = nme::Timer::stamp();
  dataset.saveAfterStore(changed);
  lastEnd_ = nme::Timer::stamp();
  lastTook_ = lastEnd_ - start;
}

}  // namespace pnd
