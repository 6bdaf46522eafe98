/*
 * Builds and runs the fully connected layer, apart from its row arithmetic. The constructor checks
 * the weights and bias, chooses one weight layout from the sizes and copies the weights into it;
 * the activation is set afterwards, because soft-max scratch needs the unit count. Each run checks
 * its input, publishes the data pointers and item count in fields and lets the pool's workers
 * claim items through runRows. Those fields are shared by all workers, so they are set before the
 * parallel call and the pointers are cleared after it.
 */
#include "tessel/native/layers/Dense.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel {

template <bool Avx>
Layer* DenseLayer<Avx>::create(Tensor* weights, Tensor* bias, int32_t activation) {
  return createAs(cpuHasAvx(), weights, bias, activation);
}

// Either instantiation can build the other class; the private constructor is reachable because the
// template befriends all its instantiations.
template <bool Avx>
Layer* DenseLayer<Avx>::createAs(bool avx, Tensor* weights, Tensor* bias, int32_t activation) {
  // A failed construction frees the partly built layer on the way out; a
  // refused activation deletes the new layer (no reference exists yet).
  Layer* layer = avx ? static_cast<Layer*>(new DenseLayer<true>(weights, bias))
                     : static_cast<Layer*>(new DenseLayer<false>(weights, bias));
  if (!layer->setActivation(activation)) {
    delete layer;
    throwToHost("Dense - invalid activation");
  }
  return layer;
}

template <bool Avx>
DenseLayer<Avx>::DenseLayer(Tensor* weights, Tensor* bias) : weights_(weights), bias_(bias) {
  if (!weights || weights->dims() != 2) throwToHost("Dense - expected 2 dimensional weights");
  if (weights->type() != TensorType::f32) throwToHost("Dense - weights must be Float32");
  const int64_t units = weights->shape()[0], inputs = weights->shape()[1];
  // The margin of 8 keeps the later roundings, inputs_ + 3 and inputs_ + width - 1, inside 32
  // bits.
  if (units > std::numeric_limits<int32_t>::max() - 8 || inputs > std::numeric_limits<int32_t>::max() - 8)
    throwToHost("Dense - expected 2 dimensional weights");
  units_ = static_cast<int32_t>(units);
  inputs_ = static_cast<int32_t>(inputs);
  if (bias && (bias->dims() != 1 || bias->shape()[0] != units)) {
    std::printf("Dense %dx%d\n", units_, inputs_);
    std::printf("Bias size: %d (%d)\n", bias->dims(),
                bias->dims() > 0 ? static_cast<int32_t>(bias->shape()[0]) : -1);
    // Pushes the two lines out before the failure leaves this function.
    std::fflush(stdout);
    throwToHost("Dense - invalid bias size");
  }
  if (bias && bias->type() != TensorType::f32) throwToHost("Dense - weights must be Float32");
  // Rounds up to a multiple of 4: 10 inputs give 12 and unaligned rows, 8 stay 8 and aligned.
  paddedInputs_ = (inputs_ + 3) / 4 * 4;
  alignedRows_ = paddedInputs_ == inputs_;
  // At most one flag is set. In the AVX class 16 units by 24 inputs pack 8 wide and 12 by 8 pack 4
  // wide; 6 by 10 packs in neither class and uses the padded rows.
  if (Avx && units_ % 8 == 0 && inputs_ % 8 == 0 && inputs_ > 0)  // the kernel takes at least one block
    pack8_ = true;
  else if (units_ % 4 == 0 && inputs_ % 4 == 0)
    pack4_ = true;
  // Comes last because it reads the sizes and both pack flags set above.
  prepareWeights();
}

template <bool Avx>
DenseLayer<Avx>::~DenseLayer() = default;

template <bool Avx>
void DenseLayer<Avx>::prepareWeights() {
  // The two lists hold pointers obtained from allocScratch, so they are emptied together with the
  // scratch memory.
  freeScratch();
  shiftedCopies_.clear();
  packedBlocks_.clear();
  const size_t units = static_cast<size_t>(units_), padded = static_cast<size_t>(paddedInputs_);
  // Bias and weights are copied even where their own values would serve:
  // the layer never sees later changes, nor a CPU block that moves.
  float* biasCopy = allocScratch(units, true);
  if (bias_) std::memcpy(biasCopy, bias_->cpuRead<float>(), units * sizeof(float));
  // The row functions add biasValues_ without testing for a bias, so the buffer exists even when
  // bias_ is null.
  biasValues_ = biasCopy;
  const float* w = weights_->cpuRead<float>();
  // Packed layers read only their blocks, so weightValues_ stays null for them.
  if (alignedRows_ && !pack4_ && !pack8_) {
    float* copy = allocScratch(units * padded, false);
    if (units * padded != 0) std::memcpy(copy, w, units * padded * sizeof(float));
    weightValues_ = copy;
  }
  // Spreads the rows to the padded pitch: with 5 inputs, row 1 moves from float 5 to float 8.
  if (!alignedRows_) {
    float* copy = allocScratch(units * padded, true);
    for (size_t k = 0; k < units; ++k)
      std::memcpy(copy + k * padded, w + k * static_cast<size_t>(inputs_), static_cast<size_t>(inputs_) * sizeof(float));
    weightValues_ = copy;
    // Index i of copy j holds padded value i + j, so in copy 3 the slot where a row starts holds
    // that row's weight 3. runRow finds copy j at list position j - 1.
    for (size_t j = 1; j <= 3; ++j) {
      float* shifted = allocScratch(units * padded, true);
      // The test keeps the unsigned subtraction from wrapping when there are no units.
      if (units * padded > j) std::memcpy(shifted, copy + j, (units * padded - j) * sizeof(float));
      shiftedCopies_.push_back(shifted);
    }
  }
  if (pack8_) packWeights(8);
  if (pack4_) packWeights(4);
}

// Stores each group of four units so that one input chunk meets its four weight rows side by side.
// At width 4 the weight of unit 5 for input 6 has g 1, j 1, c 1 and l 2 and lands in block 1 at (1
// * 4 + 1) * 4 + 2 = 22.
template <bool Avx>
void DenseLayer<Avx>::packWeights(int32_t width) {
  const size_t v = static_cast<size_t>(width);
  chunkCount_ = (inputs_ + width - 1) / width;
  const size_t chunks = static_cast<size_t>(chunkCount_), inputs = static_cast<size_t>(inputs_);
  const float* w = weights_->cpuRead<float>();
  // Groups hold four units at either width, so 8 by 8 weights packed 8 wide give two blocks of 32
  // floats.
  for (int32_t g = 0; g < units_ / 4; ++g) {
    float* block = allocScratch(4 * chunks * v, true);
    for (size_t c = 0; c < chunks; ++c)
      for (size_t j = 0; j < 4; ++j) {
        const float* row = w + (static_cast<size_t>(g) * 4 + j) * inputs;
        for (size_t l = 0; l < v && c * v + l < inputs; ++l) block[(c * 4 + j) * v + l] = row[c * v + l];
      }
    packedBlocks_.push_back(block);
  }
}

template <bool Avx>
bool DenseLayer<Avx>::setActivation(int32_t activation) {
  if (activation != ActivationLinear && activation != ActivationRelu && activation != ActivationSoftmax &&
      activation != ActivationTanh)
    return false;  // the previous kind stays
  activation_ = activation;
  // One scratch row per worker, picked by worker index in finishRows, so parallel rows do not
  // overwrite each other's values.
  if (activation == ActivationSoftmax) {
    softmaxRows_.resize(static_cast<size_t>(tsxGetWorkerCount()));
    for (auto& row : softmaxRows_) row.resize(static_cast<size_t>(units_));
  }
  return true;
}

template <bool Avx>
void DenseLayer<Avx>::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputShapes[0].size() != 2)
    throwToHost("Dense - input should be 2 dimensional");
  const int64_t rows = info.inputShapes[0][0];
  if (rows < 0 || rows > std::numeric_limits<int32_t>::max()) throwToHost("Dense - input size mismatch");
  rows_ = static_cast<int32_t>(rows);
  info.outputShape = Shape{rows, units_};
  info.outputType = TensorType::f32;
}

template <bool Avx>
Ref<Tensor> DenseLayer<Avx>::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input || input->dims() != 2) throwToHost("Dense - input should be 2 dimensional");
  const int64_t rows = input->shape()[0];
  if (input->type() != TensorType::f32 || input->shape()[1] != inputs_ || rows > std::numeric_limits<int32_t>::max())
    throwToHost("Dense - input size mismatch");
  beginTiming();
  rows_ = static_cast<int32_t>(rows);
  // The input is named as a tensor to keep apart: each unit reads the whole input row again, so
  // writing results over it would spoil the units that follow.
  Ref<Tensor> result = reuseSeparateOutput(output, Shape{rows, units_}, TensorType::f32, {input.get()});
  WorkerPool& pool = pool_ ? *pool_ : WorkerPool::global();
  // The rows were sized for the worker count when kind 6 was set; a larger
  // pool gets its rows here.
  if (activation_ == ActivationSoftmax && softmaxRows_.size() < static_cast<size_t>(pool.workerCount())) {
    softmaxRows_.resize(static_cast<size_t>(pool.workerCount()));
    for (auto& row : softmaxRows_) row.resize(static_cast<size_t>(units_));
  }
  // With 8-wide packing an item is a pair of rows: 5 rows make 3 items, the last holding row 4
  // alone.
  itemCount_ = pack8_ ? (rows_ + 1) / 2 : rows_;
  // With no rows or no units there is nothing to compute, and the empty result is answered without
  // starting workers.
  if (rows_ > 0 && units_ > 0) {
    inputData_ = input->cpuRead<float>();
    outputData_ = result->cpuWrite<float>();
    // Clears the borrowed pointers on a throw too; they are valid only while this call holds the
    // tensors.
    struct Clear {
      DenseLayer* layer;
      ~Clear() { layer->inputData_ = nullptr, layer->outputData_ = nullptr; }
    } clear{this};
    runParallelOn(pool);
  }
  endTiming();
  return result;
}

template class DenseLayer<false>;
template class DenseLayer<true>;

}  // namespace tessel
