// What the run primitives share (layRun, cldnnRunModel): the run inside the
// host collector's blocking region, and the "resultBuffer" protocol of the
// options record, whose tensor is offered to the run for reuse and which
// then holds the answered tensor.
#pragma once

#include <utility>

#include "tessel/native/boundary/Handles.h"
#include "tessel/native/core/Tensor.h"

namespace tessel::prims {

// Runs `work` inside the collector's blocking region, which is left however
// the work ends.  The work touches no host value.
template <class Work>
Ref<Tensor> runBlocking(Work&& work) {
  const bool entered = host::blocking_enter();
  Ref<Tensor> result;
  try {
    result = std::forward<Work>(work)();
  } catch (...) {
    host::blocking_end(entered);
    throw;
  }
  host::blocking_end(entered);
  return result;
}

// The options' "resultBuffer" as it was before a run.
class ResultBuffer {
 public:
  // `options` may be anything: only a record has the field.
  explicit ResultBuffer(hvalue options);

  // The tensor offered to the run (null: none).
  const Ref<Tensor>& current() const { return current_; }

  // The answer of the run: the same tensor keeps its handle; otherwise the
  // previous handle is released at once and a new one (or null) takes its
  // place in the field.
  hvalue answer(const Ref<Tensor>& result) const;

 private:
  hvalue options_;
  hvalue handle_;
  Ref<Tensor> current_;
};

}  // namespace tessel::prims
