// The batch builder's row form: a slot of L rows of c elements, filled from
// consecutive source rows of a elements.
#pragma once

#include <cstdint>

#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/core/TensorType.h"

namespace tessel {

struct RowFormArgs {
  char* cursor;     // destination start (slot start + channel offset)
  char* slotEnd;    // one past the slot's last element
  const char* src;  // first source element read
  int64_t a, c, L;
  BuildBatchOptions opt;
};

void runRowForm(TensorType dst, TensorType src, const RowFormArgs& args);

}  // namespace tessel
