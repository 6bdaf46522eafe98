// The run of the direct processor convolutions: map the tensors, prepare
// the 8-bit records and scratch, fill the row job and run the rows on the
// worker pool.
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/ConvDeconvRows.h"
#include "tessel/native/conv/ConvFewChannelRows.h"
#include "tessel/native/conv/ConvOneOutputRows.h"
#include "tessel/native/conv/ConvQuantRelu.h"
#include "tessel/native/conv/ConvQuantStride2.h"
#include "tessel/native/conv/ConvScalarJob.h"
#include "tessel/native/conv/ConvWideRows.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/core/WorkerPool.h"

namespace tessel {

namespace {

// Clears the run's tensors however the run ends.
struct RunScope {
  DirectConv2D& layer;
  ~RunScope() {
    layer.runInput = nullptr;
    layer.runOutput = nullptr;
    layer.runBias = nullptr;
    layer.runOutputData = nullptr;
  }
};

int64_t dimOr1(const Tensor& t, int32_t axis) { return t.dims() > axis ? t.shape()[static_cast<size_t>(axis)] : 1; }

// ---- ReLU multiples (Conv2DAvx, 3x3 ReLU, cin a multiple of 16, cout of 8)
// The members assume what the dispatch row does not test: AVX2, an
// ordinary 3x3 kernel of strides 1 and dilation 1, one pixel of padding on
// both axes and an output the size of the input (they take the output's
// size as the image's), the packed weights and the column strips.
bool reluMultipleMembersFit(const DirectConv2D& l) {
  return cpuHasAvx2() && l.kernelWidth == 3 && l.kernelHeight == 3 && !l.isDepthwise && !l.pointwiseWeights &&
         !l.deconvolution && l.strideX == 1 && l.strideY == 1 && l.dilationX == 1 && l.dilationY == 1 &&
         l.padX == 1 && l.padY == 1 && l.cropX == 0 && l.cropY == 0 && l.maxOutputWidth == 0 &&
         l.maxOutputHeight == 0 && l.outputWidth == l.inputWidth && l.outputHeight == l.inputHeight &&
         l.inputChannels % 16 == 0 && l.outputChannels % 8 == 0 && l.qWeights8x4 &&
         l.workerBytes.size() == static_cast<size_t>(l.workerCount()) &&
         int64_t{l.workerBytesSize} * 4 >= (int64_t{l.outputHeight} + 2) * 3 * l.inputChannels;
}

// The output channels a 3x3 direct member builds in (16, 32, 0 any).
int32_t directOutputsOf(int32_t cout) { return cout == 16 || cout == 32 ? cout : 0; }

}  // namespace

void DirectConv2D::runConvolution(Tensor* input, Tensor* output) {
  // A deconvolution with UInt8 input and statistics writes UInt8 codes;
  // its only Float32 rows read Float32 values, so in a linked Float32
  // buffer it would take the codes for values.  Unlinked, such a join
  // fails on its input types; linked, it fails here.
  if (concatTarget && deconvolution && output->type() != getOutputType(input->type()))
    throwToHost("Conv2D - a linked deconvolution writes only its own output type");
  beginTiming();
  // The per-worker blocks must match the pool the rows run on.
  if (!is1x1 && workerRows.size() != static_cast<size_t>(workerCount())) weightsChanged();
  RunScope scope{*this};
  runInput = input;
  runOutput = output;
  input->cpuRead();
  runBias = bias ? bias->cpuRead<float>() : nullptr;
  // A linked concatenation buffer keeps the other layers' channels.
  runOutputData = concatTarget ? output->cpuUpdate<uint8_t>() : output->cpuWrite<uint8_t>();

  if (input->type() == TensorType::u8 && (output->type() == TensorType::u8 || activation == ActivationLinear))
    prepareQuantizedRun(input, output);

  // Chosen once for the run; every worker takes this choice.
  const ConvRowChoice choice = rowChoice(input->type(), output->type());
  runChoice_ = choice;
  quantRows_ = quantRowsFor(choice);
  if (quantRows_ != QuantRows::None) {
    prepareQuantJob(input, output);
    quantJob_.depthwise = isDepthwise;
  } else
    prepareScalarJob(input, output, choice);
  fewChannelRows_ = wideRows_ = wideRowsVex_ = false;
  deconvRows_ = oneOutputRows_ = false;
  if (vectorRows(choice)) prepareFloatJob(input);
  // The float rows (vector or scalar) claim output rows: in bands, so a
  // worker's rows share their input rows, from the worker's own range
  // first, so it reads the rows it wrote in the layer before.
  if (quantRows_ == QuantRows::None)
    runParallelRangesOn(workerPool(), job_.outputHeight);
  else
    runParallelOn(workerPool());
  endTiming();
}

// The records of the 8-bit path: the input's quantisation (compared by
// identity) and the tables built for it, only for a layer whose recorded
// statistics cover every output channel; the output's quantisation
// (made once); the zero codes of the input (rebuilt whenever the record,
// the channels or the width change); the per-worker byte scratch.
void DirectConv2D::prepareQuantizedRun(Tensor* input, Tensor* output) {
  if (!hasQuantization()) return;
  const QuantizationData* record = input->quantization().get();
  if (record != inputQuantization.get() || (!qWeights && !pointwiseWeights) || !outputQuantization) {
    // Checked before anything is replaced.
    if (record && (record->step.size() < static_cast<size_t>(inputChannels) ||
                   record->offset.size() < static_cast<size_t>(inputChannels) ||
                   record->inverseStep.size() < static_cast<size_t>(inputChannels)))
      throwToHost("Conv2D - input quantisation has too few channels");
    inputQuantization = input->quantization();
    quantizeWeights(record);
    // A new record object may sit where a freed one was: rebuild.
    paddingRow = nullptr;
  }
  output->setQuantization(outputQuantization);
  const int64_t width = dimOr1(*input, 1);
  if (!paddingRow || paddingRecord_ != record || paddingChannels_ != inputChannels || paddingWidth_ != width)
    buildPaddingRow(record, width);

  int64_t bytes = 0;
  if (strideX == 2 && strideY == 2 && (inputChannels == 3 || inputChannels == 6))
    bytes = stride2WorkerBytes(inputChannels, outputWidth);
  else if (strideX == 1 && kernelWidth == 3 && kernelHeight == 3 && inputChannels % 4 == 0)
    bytes = reluWorkerBytes(inputChannels, outputHeight);
  if (bytes > 0) provideWorkerBytes(bytes, workerCount());
}

void DirectConv2D::provideWorkerBytes(int64_t bytes, int32_t workers) {
  const int64_t floats = (bytes + 3) / 4;
  if (workerBytes.size() == static_cast<size_t>(workers) && workerBytesSize == floats) return;
  for (float* block : workerBytes) freeScratchBlock(block);
  workerBytes.clear();
  workerBytesSize = -1;
  if (floats > INT32_MAX) throwToHost("Conv2D - per-worker blocks too large");
  for (int32_t w = 0; w < workers; ++w) workerBytes.push_back(allocScratch(static_cast<size_t>(floats), true));
  workerBytesSize = static_cast<int32_t>(floats);
}

ConvMemberFacts DirectConv2D::memberFacts() const {
  ConvMemberFacts f;
  f.dilationX = is1x1 ? 1 : dilationX;
  f.dilationY = is1x1 ? 1 : dilationY;
  f.wide8Bit = form_ == ConvClass::Conv2DAvx && cpuHasAvx2();
  f.packed8x4 = static_cast<bool>(qWeights8x4);
  f.weightRows = static_cast<bool>(qWeights16);
  if (workerBytes.size() == static_cast<size_t>(workerCount()) && workerBytesSize > 0)
    f.workerBytes = int64_t{workerBytesSize} * 4;
  return f;
}

// How the 8-bit rows serve the layer's choice.  Vector rows: the 1x1 rows
// read pixel (x, y) for output (x, y), so only stride 1, no padding, crop
// or bound; the direct rows (128-bit) an ordinary 3x3 kernel of dilation
// 1, in both forms; the stride-2, depthwise and ReLU-multiple members
// where their assumptions hold.  Any other layer of those dispatch rows
// takes the generic 8-bit rows with the same path choice; separable and
// deconvolution layers the scalar rows on real values.
DirectConv2D::QuantRows DirectConv2D::quantRowsFor(const ConvRowChoice& choice) const {
  // The generic rows: exact sums wherever 8-bit weight rows exist, the
  // scalar rows on real values for separable and deconvolution layers.
  if (choice.kernel == ConvRowKernel::QuantGeneric)
    return qWeights16 && outputQuantization && paddingRow && !pointwiseWeights && !deconvolution ? QuantRows::Scalar
                                                                                                 : QuantRows::None;
  if (!qWeights16 || !outputQuantization || !paddingRow) return QuantRows::None;
  if ((isDepthwise && choice.kernel != ConvRowKernel::QuantDepthwise) || pointwiseWeights || deconvolution)
    return QuantRows::None;
  switch (choice.kernel) {
    // ---- stride-2 and depthwise rows: the members where their assumptions
    // hold, else the scalar rows with the same path choice.
    case ConvRowKernel::QuantStride2: {
      const int32_t blockFloats = stride2BlockBytes(inputChannels) / 4 * outputWidth;
      const bool fits = strideX == 2 && strideY == 2 && kernelWidth == 3 && kernelHeight == 3 && dilationX == 1 &&
                        dilationY == 1 && (inputChannels == 3 || inputChannels == 6) &&
                        workerBytes.size() == static_cast<size_t>(workerCount()) && workerBytesSize >= blockFloats;
      const bool channels = stride2Wide() ? outputChannels % 8 == 0 && qWeights8x4 : outputChannels % 4 == 0;
      return fits && channels ? QuantRows::Vector : QuantRows::Scalar;
    }
    case ConvRowKernel::QuantDepthwise:
      return dilationX == 1 && dilationY == 1 && workerRows.size() == static_cast<size_t>(workerCount())
                 ? QuantRows::Vector
                 : QuantRows::Scalar;
    case ConvRowKernel::QuantPointwise:
    case ConvRowKernel::QuantPointwiseToF32:
      return is1x1 && strideX == 1 && strideY == 1 && padX == 0 && padY == 0 && cropX == 0 && cropY == 0 &&
                     maxOutputWidth == 0 && maxOutputHeight == 0 && outputWidth == inputWidth &&
                     outputHeight == inputHeight
                 ? QuantRows::Vector
                 : QuantRows::Scalar;
    case ConvRowKernel::QuantRelu:
      // Where the ReLU-multiple members do not fit, these layers get the
      // bytes of the 256-bit direct rows (the F path, as the 128-bit
      // direct rows give it on the same tables): the 128-bit direct rows
      // for an ordinary 3x3 kernel of dilation 1, else the scalar rows.
      if (reluMultipleMembersFit(*this)) return QuantRows::Vector;
      return kernelWidth == 3 && kernelHeight == 3 && dilationX == 1 && dilationY == 1 &&
                     workerRows.size() == static_cast<size_t>(workerCount())
                 ? QuantRows::Vector
                 : QuantRows::Scalar;
    case ConvRowKernel::QuantDirect:
      // Both forms: the 256-bit direct rows (or the 128-bit ones on a
      // Conv2DAvx without AVX2) compute what the 128-bit ones compute.
      return kernelWidth == 3 && kernelHeight == 3 && dilationX == 1 && dilationY == 1 &&
                     workerRows.size() == static_cast<size_t>(workerCount())
                 ? QuantRows::Vector
                 : QuantRows::Scalar;
    default:
      return QuantRows::None;
  }
}

void DirectConv2D::prepareQuantJob(Tensor* input, Tensor* output) {
  QuantConvolutionJob& j = quantJob_;
  j = QuantConvolutionJob{};
  j.inputChannels = inputChannels;
  j.outputChannels = outputChannels;
  j.activation = activation;
  j.strideX = rowStrideX();
  j.strideY = rowStrideY();
  j.padX = padX;
  j.padY = padY;
  j.inputWidth = inputWidth;
  j.inputHeight = inputHeight;
  j.outputWidth = outputWidth;
  j.outputHeight = outputHeight;
  j.destChannels = outputPixelStride;
  j.channelOffset = outputChannelOffset;
  j.kernelHeight = kernelHeight;
  j.kernelWidth = kernelWidth;
  j.dilationX = is1x1 ? 1 : dilationX;
  j.dilationY = is1x1 ? 1 : dilationY;
  j.input = input->cpuRead<uint8_t>();
  j.inputRowStride = input->strides()[0];
  j.inputBytes = input->byteSize();
  j.output = runOutputData;
  (void)output;
  j.weights16 = reinterpret_cast<const int8_t*>(qWeights16->cpuRead<uint8_t>());
  j.rowLength = static_cast<int32_t>(qWeights16->elementCount() / outputChannels);
  j.weights8x4 = qWeights8x4 ? reinterpret_cast<const int8_t*>(qWeights8x4->cpuRead<uint8_t>()) : nullptr;
  j.weightScale = weightScale.data();
  j.floatBias = floatBias->cpuRead<float>();
  j.qBias = qBias->cpuRead<int32_t>();
  j.qMultiplier = qMultiplier->cpuRead<int32_t>();
  j.qReciprocal = reinterpret_cast<const uint32_t*>(qReciprocal->cpuRead<int32_t>());
  j.outputMinimum = outputQuantization->offset.data();
  j.outputInverseStep = outputQuantization->inverseStep.data();
  j.allMinimumsZero = outputQuantization->allMinimumsZero != 0;
  j.zeroCodes = paddingRow->cpuRead<uint8_t>();
  j.windowBlocks = &workerRows;
}

void DirectConv2D::prepareScalarJob(Tensor* input, Tensor* output, const ConvRowChoice& choice) {
  ScalarConvolutionJob& j = job_;
  j = scalarJobGeometry(*this, dilationX, dilationY);

  // The 8-bit rows compute on the real values of the input's codes; the
  // others take UInt8 codes as they are.
  const Tensor* source = input;
  const QuantizationData* q = input->quantization().get();
  if (input->type() == TensorType::u8 && isQuantizedRowKernel(choice.kernel) && q) {
    if (q->step.size() < static_cast<size_t>(inputChannels) || q->offset.size() < static_cast<size_t>(inputChannels))
      throwToHost("Conv2D - the input quantization does not cover the input channels");
    if (!dequantizedInput_ || dequantizedInput_->shape() != input->shape())
      dequantizedInput_ = new Tensor(TensorType::f32, input->shape());
    const uint8_t* codes = input->cpuRead<uint8_t>();
    float* values = dequantizedInput_->cpuWrite<float>();
    const int64_t pixels = input->elementCount() / inputChannels;
    for (int64_t p = 0; p < pixels; ++p)
      for (int32_t c = 0; c < inputChannels; ++c)
        values[p * inputChannels + c] = q->offset[static_cast<size_t>(c)] +
                                        q->step[static_cast<size_t>(c)] * static_cast<float>(codes[p * inputChannels + c]);
    source = dequantizedInput_.get();
  }
  j.inputBytes = source->type() == TensorType::u8;
  j.input = source->cpuRead();
  j.inputRowStride = source->strides()[0];
  j.inputPixelStride = source->strides()[1];

  j.output = runOutputData;
  if (output->type() == TensorType::f32) {
    j.outputMode = ScalarOutput::Float32;
  } else if (activation == ActivationLogitsToAlpha) {
    j.outputMode = ScalarOutput::AlphaBytes;
  } else {
    const QuantizationData* oq = outputQuantization.get();
    if (!oq || oq->offset.size() < static_cast<size_t>(outputChannels) ||
        oq->inverseStep.size() < static_cast<size_t>(outputChannels))
      throwToHost("Conv2D - no output quantization for a UInt8 output");
    j.outputMode = ScalarOutput::Requantized;
    j.quantOffset = oq->offset.data();
    j.quantInverseStep = oq->inverseStep.data();
  }

  j.weightRows = weightData;
  j.rowLength = rowLength;
  j.tapWeights = tapWeights;
  j.pointwiseRows = pointwiseWeights ? pointwiseWeights->cpuRead<float>() : nullptr;
  j.bias = runBias;
  j.gatherBlocks = &workerRows;
  j.gatherStride = gatherStride;
  j.pointwiseBlocks = &workerPointwise;
}

bool DirectConv2D::vectorRows(const ConvRowChoice& choice) const {
  if (!isFloatRowKernel(choice.kernel)) return false;
  return form_ == ConvClass::Conv2D || (form_ == ConvClass::Conv2DAvx && cpuHasAvx());
}

// What the vector rows read beyond the scalar job: packs, the depthwise
// weights, the value of each UInt8 input code.  A 1x1 layer served by the
// direct rows gets its gather rows here (its weight preparation makes
// none).
void DirectConv2D::prepareFloatJob(Tensor* input) {
  FloatConvolutionJob& j = job_;
  const ConvRowKernel k = runChoice_.kernel;
  const bool direct = k == ConvRowKernel::Direct || k == ConvRowKernel::DirectToU8 ||
                      k == ConvRowKernel::DirectU8In || k == ConvRowKernel::DirectU8InToU8;
  const size_t workers = static_cast<size_t>(workerCount());
  if (direct && is1x1 && workerRows.size() != workers) {
    workerRows.clear();
    for (size_t w = 0; w < workers; ++w) workerRows.push_back(allocScratch(2 * static_cast<size_t>(gatherStride), true));
  }
  // A 1x1 kernel has one tap: a dilation means nothing to it.
  if (is1x1) j.dilationX = j.dilationY = 1;
  j.packs = &packs;
  j.packWidth = pack8 ? 8 : pack4 ? 4 : 0;
  j.packGroups = packGroups;
  j.packBias = biasData ? biasData : runBias;
  j.depthwiseWeights = weights->dims() == 3 ? weights->cpuRead<float>() : nullptr;
  j.inputOffset = j.inputStep = nullptr;
  if (input->type() == TensorType::u8) {
    // A quantisation record turns codes into the values they stand for;
    // without one a code is its own value.
    inputOffsets_.assign(static_cast<size_t>(inputChannels), 0.0f);
    inputSteps_.assign(static_cast<size_t>(inputChannels), 1.0f);
    if (const QuantizationData* q = input->quantization().get()) {
      if (q->step.size() < static_cast<size_t>(inputChannels) || q->offset.size() < static_cast<size_t>(inputChannels))
        throwToHost("Conv2D - the input quantization does not cover the input channels");
      inputOffsets_.assign(q->offset.begin(), q->offset.begin() + inputChannels);
      inputSteps_.assign(q->step.begin(), q->step.begin() + inputChannels);
    }
    j.inputOffset = inputOffsets_.data();
    j.inputStep = inputSteps_.data();
  }
  fewChannelRows_ = form_ == ConvClass::Conv2DAvx && fewChannelRowsFit(j, k);
  deconvRows_ = form_ == ConvClass::Conv2DAvx && deconvRowsFit(j, k);
  oneOutputRows_ = form_ == ConvClass::Conv2DAvx && oneOutputRowsFit(j, k);
  const int32_t lanes = form_ == ConvClass::Conv2DAvx ? 8 : 4;
  wideRows_ = !fewChannelRows_ && !deconvRows_ && !oneOutputRows_ &&
              wideRowsFit(j, k, lanes, lanes, widePacks, widePackFloats);
  wideRowsVex_ = wideRows_ && form_ == ConvClass::Conv2D && cpuHasAvx() &&
                 wideRowsFit(j, k, 4, 8, wideVexPacks, wideVexPackFloats);
}

// The 8-bit rows (and the float rows of a 256-bit layer on a processor
// without AVX) run on the scalar rows; every float row on its vector
// kernel.  Every worker takes the choice the run made.
void DirectConv2D::runRows(int32_t workerIndex) {
  const ConvRowChoice choice = runChoice_;
  // Row 1 (codes of a linear 1x1 layer into a Float32 buffer) announces
  // itself once per worker, whichever member serves it.
  if (isQuantizedRowKernel(choice.kernel) && runOutput->type() == TensorType::f32) {
    std::fputs("hack = lin 1x1\n", stdout);
    std::fflush(stdout);
  }
  if (runQuantizedRows(choice, workerIndex)) return;
  if (!vectorRows(choice))
    runScalarConvolutionRows(job_, *this, workerIndex);
  else if (fewChannelRows_)
    runFewChannelRows256(job_, choice.kernel, *this, workerIndex);
  else if (deconvRows_)
    runDeconvRows256(job_, choice.kernel, *this, workerIndex);
  else if (oneOutputRows_)
    runOneOutputRows256(job_, choice.kernel, *this, workerIndex);
  else if (wideRowsVex_)
    runWideRows128Vex(job_, wideVexPacks, choice.kernel, *this);
  else if (wideRows_)
    (form_ == ConvClass::Conv2DAvx ? runWideRows256 : runWideRows128)(job_, widePacks, choice.kernel, *this);
  else if (form_ == ConvClass::Conv2DAvx)
    runFloatRows256(job_, choice.kernel, *this, workerIndex);
  else
    runFloatRows128(job_, choice.kernel, *this, workerIndex);
}

// The 8-bit vector rows; the 256-bit pointwise and direct rows need AVX2,
// and a Conv2DAvx without it runs the 128-bit rows on its own tables.
bool DirectConv2D::runQuantizedRows(const ConvRowChoice& choice, int32_t workerIndex) {
  if (quantRows_ == QuantRows::None) return false;
  const bool wide = form_ == ConvClass::Conv2DAvx && cpuHasAvx2();
  if (choice.kernel == ConvRowKernel::QuantRelu) {
    if (quantRows_ == QuantRows::Scalar)
      runQuantScalarRows(quantJob_, QuantPathRule::Direct128, false, *this);
    else if (reluMultipleMembersFit(*this))
      runQuantReluRows256(quantJob_, choice.size0, *this,
                          reinterpret_cast<uint8_t*>(workerBytes[static_cast<size_t>(workerIndex)]));
    else
      runQuantDirectRows128(quantJob_, choice.size0, directOutputsOf(outputChannels), *this, workerIndex);
    return true;
  }
  // ---- stride-2 and depthwise rows
  if (choice.kernel == ConvRowKernel::QuantStride2 || choice.kernel == ConvRowKernel::QuantDepthwise) {
    const bool depthwise = choice.kernel == ConvRowKernel::QuantDepthwise;
    if (quantRows_ == QuantRows::Scalar) {
      const QuantPathRule rule = depthwise      ? QuantPathRule::PerChannel
                                 : stride2Wide() ? QuantPathRule::Stride2Wide
                                                 : QuantPathRule::Stride2Narrow;
      runQuantScalarRows(quantJob_, rule, false, *this);
    } else if (depthwise) {
      runQuantDepthwiseRows(quantJob_, *this, workerIndex);
    } else {
      uint8_t* blocks = reinterpret_cast<uint8_t*>(workerBytes[static_cast<size_t>(workerIndex)]);
      if (stride2Wide())
        runQuantStride2Rows256(quantJob_, *this, blocks);
      else
        runQuantStride2Rows128(quantJob_, *this, blocks);
    }
    return true;
  }
  if (quantRows_ == QuantRows::Scalar) {
    // The path choice of the member the generic rows stand in for.
    const bool pointwise = choice.kernel == ConvRowKernel::QuantPointwise ||
                           choice.kernel == ConvRowKernel::QuantPointwiseToF32 ||
                           (choice.kernel == ConvRowKernel::QuantGeneric && is1x1);
    const QuantPathRule rule = isDepthwise ? QuantPathRule::PerChannel
                               : !pointwise ? QuantPathRule::Direct128
                               : wide       ? QuantPathRule::Pointwise256
                                            : QuantPathRule::Pointwise128;
    runQuantScalarRows(quantJob_, rule, runOutput->type() == TensorType::f32, *this);
    return true;
  }
  switch (choice.kernel) {
    case ConvRowKernel::QuantPointwiseToF32:
      runQuantPointwiseRowsToF32(quantJob_, *this);
      return true;
    case ConvRowKernel::QuantPointwise:
      if (wide)
        runQuantPointwiseRows256(quantJob_, choice.size0, *this);
      else
        runQuantPointwiseRows128(quantJob_, choice.size0, *this);
      return true;
    case ConvRowKernel::QuantDirect: {
      // A size built in only where it is the layer's.
      const int32_t volume = choice.size0 == 9 * inputChannels ? choice.size0 : 0;
      const int32_t outputs = choice.size1 == outputChannels ? choice.size1 : 0;
      if (wide)
        runQuantDirectRows256(quantJob_, volume, outputs, *this, workerIndex);
      else
        runQuantDirectRows128(quantJob_, volume, outputs, *this, workerIndex);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace tessel

namespace tessel {

bool DirectConv2D::stride2Wide() const { return form_ == ConvClass::Conv2DAvx && cpuHasAvx2(); }

}  // namespace tessel
