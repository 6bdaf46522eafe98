// Processor layers built by other work that is not part of this build yet:
// Dense, Proposal, the YOLO layers, Reorg, Softmax and the Gaussian
// extraction.  Each creator fails with "<Layer> - not available in this
// build"; the layer's own change replaces its line with the real factory.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/TsxReader.h"

namespace tessel {

// Model-file records.
Layer* createTsxDense(const TsxRecord& record, Tensor* weights, Tensor* bias);
Layer* createTsxProposal(const TsxRecord& record);
Layer* createTsxYoloReorder(const TsxRecord& record);
Layer* createTsxYoloOutput(const TsxRecord& record, Tensor* weights);

// Primitive factories.
Layer* createPendingReorg(int32_t stride);
Layer* createPendingSoftmax();
Layer* createPendingYolo(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classCount,
                         float scoreThreshold);
Layer* createPendingGaussianExtract(int32_t targetWidth, int32_t targetHeight, float outputScale, float sigmaX,
                                    float sigmaY, double rotation);

}  // namespace tessel
