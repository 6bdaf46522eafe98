#pragma once
// The catalog kept in step with a batch run's results at a bounded cost.
//
// Each stored result writes its label file at once; the catalog, which
// lists every photograph of the dataset, is written again for it only when
// the time since the last catalog write is at least `kIdleOverWrite` times
// what that write took.  A small catalog is thus still written for every
// result, while a large one is written a few times a second at most and
// takes no more than about a tenth of the run (written for each result, a
// run over 5,000 photographs spent most of its time rewriting the catalog).
// What a result skipped waits for the next result's write or for the run's
// end (`flush`); until then the dataset stays marked changed, so closing
// it or the program writes it too.  Main thread.

#include <limits>
#include <memory>

#include "pnd/dataset/Dataset.h"

namespace pnd {

class CatalogPace {
 public:
  static constexpr double kIdleOverWrite = 9;

  // A result was stored in the dataset: `changed`, its summary changed
  // (the catalog save), else the catalog is written only when the dataset
  // is marked changed.
  void stored(const DatasetRef& dataset, bool changed);
  // Writes what the pace held back, when `dataset` is the one it holds
  // back for.
  void flush(const DatasetRef& dataset);

 private:
  void write(Dataset& dataset);

  std::weak_ptr<Dataset> dataset_;
  bool heldBack_ = false;
  bool changed_ = false;
  double lastEnd_ = -std::numeric_limits<double>::infinity();
  double lastTook_ = 0;
};

}  // namespace pnd
