// The base of the frame pipeline's image layers: a row-parallel run on the
// process-wide worker pool, or on a pool of the caller's choosing (tests
// and benchmarks compare worker counts with it), and the read of an image
// in a chosen storage order.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/Layer.h"

namespace tessel {

class FrameLayer : public Layer {
 public:
  // Runs the rows on `pool` instead of the process-wide pool (null: back to
  // the process-wide one).  The pool is not owned.
  void setWorkerPool(WorkerPool* pool) { pool_ = pool; }
  WorkerPool& workerPool() const { return pool_ ? *pool_ : WorkerPool::global(); }

 protected:
  // Layer::runParallel on the chosen pool.
  void runRowsInParallel() { runParallelOn(workerPool()); }

 private:
  WorkerPool* pool_ = nullptr;
};

// The CPU bytes of `t` for reading in storage order `layout`.  A CPU copy
// that is current only in the other order (with no current accelerator copy
// to fetch from) is converted into `scratch` instead of being relabelled,
// so the bytes answered always hold the image in `layout`.
const void* readInLayout(const Tensor& t, uint8_t layout, std::vector<uint8_t>& scratch);

}  // namespace tessel
