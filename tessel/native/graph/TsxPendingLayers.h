// Layer types of model files whose processor layers are built elsewhere
// and not part of this build yet.  Each creator fails with "<Type> - not
// available in this build"; the layer's own issue replaces its line.
#pragma once

#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/TsxReader.h"

namespace tessel {

Layer* createTsxDense(const TsxRecord& record, Tensor* weights, Tensor* bias);
Layer* createTsxProposal(const TsxRecord& record);
Layer* createTsxYoloReorder(const TsxRecord& record);
Layer* createTsxYoloOutput(const TsxRecord& record, Tensor* weights);

}  // namespace tessel
