// The direct processor convolutions: Conv2D (128-bit kernels) and
// Conv2DAvx (256-bit kernels with fused multiply-add).  Both keep the same
// members, held by their common part DirectConv2D: the weight layouts the
// float kernels read, the 8-bit tables, the per-worker scratch, the
// dilation and the tensors of the current run.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/conv/ConvFloatRows.h"
#include "tessel/native/conv/ConvQuantRows.h"
#include "tessel/native/conv/ConvRowDispatch.h"
#include "tessel/native/conv/ScalarConvolution.h"

namespace tessel {

class DirectConv2D : public Conv2DBase {
 public:
  ~DirectConv2D() override;

  bool supportsUInt8Input() const override;
  bool supportsInt8() const override { return !deconvolution; }
  bool hasQuantization() const override;
  // Deconvolutions too: every row function of these forms writes its
  // channels at the layer's offset and pixel stride.  A linked
  // deconvolution writes only its own output type (see runConvolution).
  bool canLinkIntoPartJoin() const override { return true; }
  // Every banded run of these forms claims output rows (the 8-bit rows
  // claim one unit at a time, without bands).
  bool bandsAreOutputRows() const override { return true; }

  // Rebuilds every derived weight layout and per-worker block (see the
  // .cpp): padded rows, gather rows, phase weights, packs.
  void weightsChanged() override;
  void runConvolution(Tensor* input, Tensor* output) override;
  void runRows(int32_t workerIndex) override;

  // The form (for its row dispatch) and the row its dispatch takes now,
  // with what the layer has made for the 8-bit members so far.
  ConvClass convClass() const { return form_; }
  ConvRowChoice rowChoice(TensorType in, TensorType out) const {
    return selectConvRowKernel(*this, form_, in, out, memberFacts());
  }
  ConvMemberFacts memberFacts() const;
  // The row the last run took (a test seam: name it with convRowKernelName).
  ConvRowChoice lastRowChoice() const { return runChoice_; }
  // The last run's float rows were the few-input-channel member (test seam).
  bool ranFewChannelRows() const { return fewChannelRows_; }
  // The last run's float rows were the wide direct member (test seam).
  bool ranWideRows() const { return wideRows_; }
  // ... and, for the 128-bit form, its member on 256-bit registers (AVX).
  bool ranWideRowsVex() const { return wideRowsVex_; }
  // The last run's float rows were the 256-bit deconvolution member.
  bool ranDeconvRows() const { return deconvRows_; }
  // The last run's float rows were the 256-bit one-output member.
  bool ranOneOutputRows() const { return oneOutputRows_; }

  // ---- 8-bit path
  // Builds the 8-bit tables (qWeights, qWeights16, qWeights8x4, weightScale,
  // floatBias, qBias, qMultiplier, qReciprocal) for the input's record (may
  // be null) and, once, outputQuantization.  The 256-bit form bounds
  // neighbouring weight pairs as well (its integer blocks rely on it).
  void quantizeWeights(const QuantizationData* inputRecord);
  // The zero codes of the input record, one row of `width` pixels.
  void buildPaddingRow(const QuantizationData* inputRecord, int64_t width);

  // Steps of weightsChanged.
  void buildPhaseWeights();
  void packWeights(bool eightWide);
  void packDepthwiseWeights(bool eightWide);

  bool pack4 = false;
  bool pack8 = false;
  int32_t packGroups = 0;
  std::vector<float*> workerRows;
  std::vector<float*> workerPointwise;
  std::vector<float*> packs;
  std::vector<float*> workerBytes;
  int32_t workerBytesSize = -1;
  float* paddedWeights = nullptr;
  const float* weightData = nullptr;
  const float* biasData = nullptr;
  int32_t rowLength = 0;
  int32_t dilationX = 1, dilationY = 1;
  Ref<Tensor> qWeights, qWeights16, qWeights8x4, qMultiplier, qReciprocal, qBias, floatBias, paddingRow;
  Ref<QuantizationData> inputQuantization, outputQuantization;
  std::vector<float> weightScale;
  Tensor* runInput = nullptr;
  Tensor* runOutput = nullptr;
  const float* runBias = nullptr;
  uint8_t* runOutputData = nullptr;
  // The depthwise weights by tap ([tap][channel]) for the scalar rows.
  float* tapWeights = nullptr;
  // The gather-block half size of the current weights.
  int32_t gatherStride = 0;
  // The weights as the wide direct members read them (ConvWideRows.h;
  // null where they cannot run), widePackFloats floats.
  float* widePacks = nullptr;
  int64_t widePackFloats = 0;
  // The 128-bit form's wide weights eight channels a vector (four lane
  // chains) for its member on 256-bit registers; null for the 256-bit form.
  float* wideVexPacks = nullptr;
  int64_t wideVexPackFloats = 0;

 protected:
  DirectConv2D(ConvClass form, int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
               Padding padding, Tensor* weights, Tensor* pointwiseWeights, Tensor* bias, int32_t dilationX,
               int32_t dilationY);
  // Sets the pack flags and builds the weight layouts: the last step of the
  // forms' constructors.
  void finishConstruction(bool eightWidePacks);

 private:
  void prepareQuantizedRun(Tensor* input, Tensor* output);
  void prepareScalarJob(Tensor* input, Tensor* output, const ConvRowChoice& choice);
  void prepareFloatJob(Tensor* input);
  // Whether the float rows of this run take the vector kernels.
  bool vectorRows(const ConvRowChoice& choice) const;

  // Runs the 8-bit vector rows when the layer's choice has one; false
  // leaves the row to the scalar rows.
  bool runQuantizedRows(const ConvRowChoice& choice, int32_t workerIndex);
  enum class QuantRows { None, Vector, Scalar };
  // The stride-2 8-bit rows of this run are the 256-bit ones (Conv2DAvx
  // with AVX2); otherwise the 128-bit ones on the layer's own tables.
  bool stride2Wide() const;
  QuantRows quantRowsFor(const ConvRowChoice& choice) const;
  void prepareQuantJob(Tensor* input, Tensor* output);

  // Per worker byte blocks of `bytes` each, made again (zero-filled) when
  // the size or the worker count changes; superseded blocks are freed.
  void provideWorkerBytes(int64_t bytes, int32_t workers);

  ConvClass form_;
  ConvRowChoice runChoice_;
  FloatConvolutionJob job_;
  QuantConvolutionJob quantJob_;
  QuantRows quantRows_ = QuantRows::None;
  bool fewChannelRows_ = false;
  bool wideRows_ = false;
  bool wideRowsVex_ = false;
  bool deconvRows_ = false;
  bool oneOutputRows_ = false;
  // What paddingRow was built for.
  const QuantizationData* paddingRecord_ = nullptr;
  int32_t paddingChannels_ = -1;
  int64_t paddingWidth_ = -1;
  // UInt8 input on the float rows: per channel, the value of code 0 and the
  // step between codes.
  std::vector<float> inputOffsets_, inputSteps_;
  Ref<Tensor> dequantizedInput_;
};

class Conv2D : public DirectConv2D {
 public:
  Conv2D(int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation, Padding padding, Tensor* weights,
         Tensor* pointwiseWeights, Tensor* bias, int32_t dilationX, int32_t dilationY);
};

class Conv2DAvx : public DirectConv2D {
 public:
  Conv2DAvx(int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation, Padding padding,
            Tensor* weights, Tensor* pointwiseWeights, Tensor* bias, int32_t dilationX, int32_t dilationY);
};

}  // namespace tessel
