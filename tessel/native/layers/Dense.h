// The fully connected layer: every row of a Float32 input [rows, inputs]
// times the weight matrix [units, inputs], plus the bias, through an
// activation (0 linear, 1 ReLU, 6 soft-max over the row, 7 tanh), giving
// [rows, units].
//
// The weights are copied at construction into layouts for the row
// kernels (later changes to the weights tensor are not seen):
// - packed 4 inputs wide (units and inputs multiples of 4) or, in the
//   256-bit class, 8 wide (multiples of 8): one block per group of four
//   outputs, chunk by chunk the chunk's weights of the four outputs;
// - otherwise rows padded to a multiple of 4, and when the rows are not
//   aligned, three copies shifted by 1, 2 and 3 floats, so an input row
//   starting at any float meets weights at the same 16-byte phase.
//
// `Dense` and `DenseAvx` are two classes of one template; they differ only
// in their row function (DenseAvx runs packed rows in pairs through
// denseAvxKernel, the last row of an odd count through its one-row form).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

template <bool Avx>
class DenseLayer : public Layer {
 public:
  // A DenseAvx when the processor has AVX and FMA, else a Dense; reference
  // count 0.  Weights Float32 [units, inputs], bias null or Float32 [units].
  // Fails "Dense - expected 2 dimensional weights", "Dense - weights must
  // be Float32", "Dense - invalid bias size" (after printing the two
  // lines "Dense %dx%d" and "Bias size: %d (%d)") and "Dense - invalid
  // activation".
  static Layer* create(Tensor* weights, Tensor* bias, int32_t activation);
  // The class chosen by the caller (tests run both here); avx needs the
  // processor's AVX and FMA.
  static Layer* createAs(bool avx, Tensor* weights, Tensor* bias, int32_t activation);

  ~DenseLayer() override;
  std::string getName() const override { return "Dense"; }
  // "Dense - input should be 2 dimensional"; "Dense - input size mismatch"
  // unless Float32 with `inputs` columns.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // Kinds 0, 1, 6, 7; any other fails "Dense - invalid activation" and
  // leaves the previous kind in force.
  bool setActivation(int32_t activation) override;
  void getGraphInfo(GraphInfo& info) override;
  // Runs on `pool` instead of the process-wide pool (benchmarks, tests).
  void setWorkerPool(WorkerPool* pool) { pool_ = pool; }

  // ---- the chosen layout (for tests)
  int32_t packWidth() const { return pack8_ ? 8 : pack4_ ? 4 : 0; }
  int32_t chunkCount() const { return chunkCount_; }
  int32_t paddedInputs() const { return paddedInputs_; }
  bool alignedRows() const { return alignedRows_; }
  int32_t shiftedCopyCount() const { return static_cast<int32_t>(shiftedCopies_.size()); }
  int32_t packedBlockCount() const { return static_cast<int32_t>(packedBlocks_.size()); }
  // Work items of the last run (rows, or row pairs).
  int32_t itemCount() const { return itemCount_; }
  int32_t activation() const { return activation_; }

 private:
  template <bool>
  friend class DenseLayer;
  DenseLayer(Tensor* weights, Tensor* bias);
  void prepareWeights();
  void packWeights(int32_t width);
  void runRow(int32_t row);
  void runRowPair(int32_t row);
  void finishRows(int32_t row, int32_t count, int32_t workerIndex);

  Ref<Tensor> weights_;
  Ref<Tensor> bias_;
  int32_t activation_ = 0;
  int32_t rows_ = 1;
  int32_t inputs_ = 0;
  int32_t units_ = 0;
  bool alignedRows_ = true;
  int32_t paddedInputs_ = 0;
  int32_t chunkCount_ = 0;
  const float* biasValues_ = nullptr;
  const float* weightValues_ = nullptr;
  std::vector<float*> shiftedCopies_;
  std::vector<float*> packedBlocks_;
  std::vector<std::vector<float>> softmaxRows_;
  bool pack8_ = false;
  bool pack4_ = false;
  int32_t itemCount_ = 0;
  const float* inputData_ = nullptr;
  float* outputData_ = nullptr;
  WorkerPool* pool_ = nullptr;
};

using Dense = DenseLayer<false>;
using DenseAvx = DenseLayer<true>;

extern template class DenseLayer<false>;
extern template class DenseLayer<true>;

}  // namespace tessel
