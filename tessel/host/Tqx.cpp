/*
 * Binds the worker-count primitive and makes zero-filled tensors, releasing the new tensor before
 * rethrowing if the fill fails.
 */
#include "tessel/host/Tqx.h"

namespace tessel {

void Tqx::initClass(LibraryLoader& loader) { tqxNativeThreadCount.bindWith(loader, "tessel"); }

Tensor Tqx::zeros(const hostrt::Dyn& shape, int type) {
  Tensor t = Tensor::create(nullptr, type, shape);
  try {
    t.setAt(0, 0.0, t.elementCount());
  } catch (...) {
    t.release();
    throw;
  }
  return t;
}

}  // namespace tessel
