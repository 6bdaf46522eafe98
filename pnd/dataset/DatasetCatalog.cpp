// The catalog requests of a dataset.  Until the catalog writer is here, each
// request is recorded and does the bookkeeping of a save: nothing without a
// catalog path, nothing unforced for a COCO catalog, else the dataset counts
// as clean from the moment the save starts.
#include "pnd/dataset/Dataset.h"

#include "platform/io/Trace.h"

namespace pnd {

void Dataset::save(bool force) {
  catalogRequests.push_back({false, force});
  if (!filename) return;
  if (cocoFormat && !force) {
    corvane::io::trace("No autosave");
    return;
  }
  clearDirty();
}

void Dataset::saveIfDirty(bool force) {
  catalogRequests.push_back({true, force});
  if (isDirty()) {
    catalogRequests.pop_back();
    save(force);
    catalogRequests.back().ifDirty = true;
  }
}

}  // namespace pnd
