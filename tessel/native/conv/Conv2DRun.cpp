// The run of the direct processor convolutions: map the tensors, prepare
// the 8-bit records and scratch, fill the row job and run the rows on the
// worker pool.
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/ConvScalarJob.h"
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

}  // namespace

void DirectConv2D::runConvolution(Tensor* input, Tensor* output) {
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

  const ConvRowChoice choice = rowChoice(input->type(), output->type());
  quantRows_ = quantRowsFor(choice);
  if (quantRows_ != QuantRows::None)
    prepareQuantJob(input, output);
  else
    prepareScalarJob(input, output, choice);
  if (vectorRows(choice)) prepareFloatJob(input);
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

  const int32_t workers = workerCount();
  int64_t bytes = 0;
  if (strideX == 2 && strideY == 2 && (inputChannels == 3 || inputChannels == 6))
    bytes = int64_t{inputChannels / 3} * 32 * dimOr1(*output, 1);
  else if (strideX == 1 && kernelWidth == 3 && kernelHeight == 3 && inputChannels % 4 == 0)
    bytes = (dimOr1(*output, 0) + 2) * 3 * inputChannels;
  if (bytes > 0 && (workerBytes.size() != static_cast<size_t>(workers) || workerBytesSize != bytes / 4)) {
    workerBytes.assign(static_cast<size_t>(workers), nullptr);
    workerBytesSize = static_cast<int32_t>(bytes / 4);
    for (float*& block : workerBytes) block = allocScratch(static_cast<size_t>(bytes / 4), true);
  }
}

// How the 8-bit rows serve the layer's choice.  Vector rows: the 1x1 rows
// read pixel (x, y) for output (x, y), so only stride 1, no padding, crop
// or bound; the direct rows (128-bit) an ordinary 3x3 kernel of dilation
// 1, in both forms.  Any other plain layer of those dispatch rows takes
// the scalar 8-bit rows with the same path choice.  The rest (depthwise,
// separable, stride-2) runs the scalar rows on real values until their
// kernels come.
DirectConv2D::QuantRows DirectConv2D::quantRowsFor(const ConvRowChoice& choice) const {
  if (!qWeights16 || !outputQuantization || !paddingRow) return QuantRows::None;
  if (isDepthwise || pointwiseWeights || deconvolution) return QuantRows::None;
  switch (choice.kernel) {
    case ConvRowKernel::QuantPointwise:
    case ConvRowKernel::QuantPointwiseToF32:
      return is1x1 && strideX == 1 && strideY == 1 && padX == 0 && padY == 0 && cropX == 0 && cropY == 0 &&
                     maxOutputWidth == 0 && maxOutputHeight == 0 && outputWidth == inputWidth &&
                     outputHeight == inputHeight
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
  j.strideX = strideX;
  j.strideY = strideY;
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
  const ConvRowKernel k = rowChoice(input->type(), runOutput->type()).kernel;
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
}

// The 8-bit rows (and the float rows of a 256-bit layer on a processor
// without AVX) run on the scalar rows; every float row on its vector
// kernel.  The choice is made per worker.
void DirectConv2D::runRows(int32_t workerIndex) {
  ConvRowChoice choice = rowChoice(runInput->type(), runOutput->type());
  if (choice.kernel == ConvRowKernel::QuantPointwiseToF32) {
    std::fputs("hack = lin 1x1\n", stdout);
    std::fflush(stdout);
  }
  if (runQuantizedRows(choice, workerIndex)) return;
  if (!vectorRows(choice))
    runScalarConvolutionRows(job_, *this, workerIndex);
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
  if (quantRows_ == QuantRows::Scalar) {
    const QuantPathRule rule = choice.kernel == ConvRowKernel::QuantDirect ? QuantPathRule::Direct128
                               : wide                                       ? QuantPathRule::Pointwise256
                                                                            : QuantPathRule::Pointwise128;
    runQuantScalarRows(quantJob_, rule, choice.kernel == ConvRowKernel::QuantPointwiseToF32, *this);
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
        runQuantPointwiseRows128(quantJob_, form_ == ConvClass::Conv2D ? choice.size0 : 0, *this);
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
