/*
 * Describes layers to the clDNN runtime; the computing itself happens later, when the built
 * network runs. CldnnAccelerator::addPrimitive calls a layer's addToNetwork, which reads the sizes
 * of its inputs, checks them, stores its own output size and returns a descriptor kept in a
 * member. Since sizes come from the input layers, those must have been added first. The
 * convolution does more: it puts its weights and bias into the topology before itself and may
 * leave an activation to be added after. Descriptors point at texts and arrays inside the layer,
 * which therefore has to stay where it is.
 */
#include "tessel/native/gpu/CldnnLayers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/CldnnAccelerator.h"
#include "tessel/native/gpu/CldnnRuntime.h"

namespace tessel {

namespace {

// One counter for the ids of every clDNN layer of the process.
std::atomic<int32_t> idCounter{0};

// Builds messages from up to six integers. A pattern with four leaves the last two arguments
// unread, which printf allows, and text beyond 159 characters is cut.
std::string format(const char* pattern, int a, int b, int c, int d, int e = 0, int f = 0) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a, b, c, d, e, f);
  return text;
}

// The untyped pointer must be the CldnnBuild that CldnnAccelerator::addPrimitive keeps on its
// stack, so the reference must not be stored. This view is read-only; the convolution casts for
// itself because it appends to the record.
const CldnnBuild& buildOf(void* build) { return *static_cast<const CldnnBuild*>(build); }

}  // namespace

// ---- what every layer shares

CldnnNode::CldnnNode(CldnnAccelerator* accelerator, const char* prefix, bool counted)
    : accelerator_(accelerator), held_(counted ? accelerator : nullptr) {
  // The atomic counter gives distinct numbers even to layers made on different threads, and layers
  // of different kinds share it: after "conv2d_7" a pooling layer becomes "maxpool_8".
  id_ = std::string(prefix) + std::to_string(idCounter.fetch_add(1));
}

CldnnNode::~CldnnNode() = default;

// Looks at the next number without taking it, so another layer made in the meantime may get it.
int32_t CldnnNode::nextNumber() { return idCounter.load(); }

// Collects the ids of the first `count` inputs, a null input standing for the network's own. The
// caller must have checked that there are that many. The result points into this layer's members
// and holds until the next call.
cldnn::PrimitiveIdArray CldnnNode::inputIds(const CldnnBuild& build, size_t count) {
  inputIdTexts_.clear();
  for (size_t i = 0; i < count; ++i) {
    const Layer* in = (*build.inputs)[i];
    const char* id = in ? static_cast<const char*>(in->getPrimitiveId()) : "_input";
    inputIdTexts_.emplace_back(id ? id : "");
  }
  // Pointers are taken in a second pass, once the list of texts has stopped growing: growth can
  // move the strings, and a short string keeps its characters inside itself.
  inputIdPointers_.clear();
  for (const std::string& text : inputIdTexts_) inputIdPointers_.push_back(text.c_str());
  return {inputIdPointers_.data(), inputIdPointers_.size()};
}

// Answers the network's input size for a null input and also for an index past the end, so callers
// check the number of inputs themselves. A size that is not valid is printed and returned, and the
// caller throws.
CldnnSize CldnnNode::inputSize(const CldnnBuild& build, size_t n) {
  CldnnSize size;
  const Layer* in = n < build.inputs->size() ? (*build.inputs)[n] : nullptr;
  if (in) {
    in->getOutputSize(size.width, size.height, size.channels);
  } else {
    size = {build.accelerator->inputWidth(), build.accelerator->inputHeight(), build.accelerator->inputChannels()};
  }
  if (!size.valid()) {
    const char* id = in ? static_cast<const char*>(in->getPrimitiveId()) : "_input";
    std::printf("Input not yet processed:%s\n", id ? id : "");
    std::fflush(stdout);
  }
  return size;
}

// Gives the time of primitive `id` in seconds, or 0 when there is no back end, network, event or
// interval to read.
double CldnnNode::profiledTime(const std::string& id) const {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Network network = accelerator_ ? accelerator_->network() : nullptr;
  if (!network) return 0;
  cldnn::Status status;
  cldnn::Event event = cldnn::call(rt.getNetworkOutputEvent, status, network, id.c_str());
  if (status != cldnn::kSuccess || !event) return 0;
  size_t count = 0;
  // With no array this asks just for the number of intervals; if it fails, count keeps its 0 and
  // the reading is skipped.
  cldnn::call(rt.getEventProfilingInfo, status, event, nullptr, 0, &count);
  double seconds = 0;
  if (count > 0) {
    std::vector<cldnn::ProfilingInterval> intervals(count);
    size_t answered = 0;
    cldnn::call(rt.getEventProfilingInfo, status, event, intervals.data(), count, &answered);
    if (status == cldnn::kSuccess && answered > 0) {
      // The last interval is the one reported; 2500000 nanoseconds give 0.0025 seconds. The
      // smaller of the two counts keeps the index inside the vector.
      const auto nanoseconds = static_cast<uint32_t>(intervals[std::min(answered, count) - 1].nanoseconds);
      seconds = nanoseconds * 1e-9;
    }
  }
  // A status of its own, since the outcome of the release does not change the time already read.
  cldnn::Status released;
  cldnn::call(rt.releaseEvent, released, event);
  return seconds;
}

// Fills the fields that the descriptors have in common. The id points into this layer's string;
// callers describing weights, bias or an activation must replace it afterwards, or two primitives
// would carry the same name.
void CldnnNode::head(cldnn::PrimitiveDesc& desc, cldnn::PrimitiveTypeId (*typeId)(cldnn::Status*),
                     cldnn::PrimitiveIdArray inputs) const {
  cldnn::Status status;
  desc.type = cldnn::call(typeId, status);
  desc.id = id_.c_str();
  desc.input = inputs;
  desc.outputPadding.lowerSize = cldnn::tensor(0, 0, 0, 0);
  desc.outputPadding.upperSize = cldnn::tensor(0, 0, 0, 0);
  desc.outputPadding.fillingValue = 0;
}

// ---- convolution

CldnnConv2D::CldnnConv2D(CldnnAccelerator* accelerator, int32_t strideX, int32_t strideY, bool deconvolution,
                         int32_t activation, Padding padding, Tensor* weights, Tensor* bias)
    : CldnnLayer(accelerator, deconvolution ? "deconv_" : "conv2d_", false, strideY, strideX, deconvolution, activation,
                 padding, weights, nullptr, bias) {
  weightsId_ = id() + "_weights";
  biasId_ = id() + "_bias";
  activationId_ = id() + "_act";
  // Taken after the strings have their final text. The descriptors store the addresses of these
  // two pointers, so they have to be members, and the strings must not change from here on.
  weightsIdPointer_ = weightsId_.c_str();
  biasIdPointer_ = biasId_.c_str();
}

CldnnConv2D::~CldnnConv2D() { releaseMemories(); }

// Gives back the handles and clears them, so that both a rebuild and the destructor can call it.
// For attached memory the floats themselves stay with their tensor.
void CldnnConv2D::releaseMemories() {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  if (weightMemory_) cldnn::call(rt.releaseMemory, status, weightMemory_);
  if (biasMemory_) cldnn::call(rt.releaseMemory, status, biasMemory_);
  weightMemory_ = nullptr;
  biasMemory_ = nullptr;
}

// 1x1 kernels are attached as they are ([O, 1, 1, I] is already the
// runtime's order); larger ones are copied into the order output channel,
// input channel, row, column.
void CldnnConv2D::prepareWeights(cldnn::Engine engine) {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  const int32_t o = outputChannels, i = inputChannels, kh = kernelHeight, kw = kernelWidth;
  if (kh == 1 && kw == 1) {
    // Attaching copies nothing: the runtime reads the tensor's own floats, so the weights must
    // stay alive and in place as long as this memory is in use.
    weightMemory_ = cldnn::call(rt.attachMemory, status, cldnn::layout(o, i, 1, 1),
                                const_cast<float*>(weights->cpuRead<float>()),
                                static_cast<size_t>(weights->byteSize()));
    if (status != cldnn::kSuccess) cldnn::fail("Could not attach weight memory");
    return;
  }
  weightMemory_ = cldnn::call(rt.allocateMemory, status, engine, cldnn::layout(o, i, kw, kh));
  if (status != cldnn::kSuccess) cldnn::fail("cldnn could not allocate weight memory");
  auto* dst = static_cast<float*>(cldnn::call(rt.lockMemory, status, weightMemory_));
  if (status != cldnn::kSuccess || !dst) cldnn::fail("Could not lock weight memory");
  const float* src = weights->cpuRead<float>();
  // The destination is filled from front to back while the source index jumps. With a 3x3 kernel
  // and 2 input channels, output channel 1, input channel 1, row 0, column 2 is read from ((1 * 3
  // + 0) * 3 + 2) * 2 + 1 = 23 and lands at 1 * 18 + 1 * 9 + 2 = 29. The 64-bit cast keeps a large
  // index from overflowing.
  for (int32_t oc = 0; oc < o; ++oc)
    for (int32_t ic = 0; ic < i; ++ic)
      for (int32_t y = 0; y < kh; ++y)
        for (int32_t x = 0; x < kw; ++x) *dst++ = src[((static_cast<int64_t>(oc) * kh + y) * kw + x) * i + ic];
  cldnn::call(rt.unlockMemory, status, weightMemory_);
  if (status != cldnn::kSuccess) cldnn::fail("Could not unlock weight memory");
}

void CldnnConv2D::prepareBias() {
  const cldnn::Runtime& rt = cldnn::runtime();
  cldnn::Status status;
  // The bias lies along x, one value per output channel, and is attached without a copy, so its
  // tensor too must outlive the memory.
  biasMemory_ = cldnn::call(rt.attachMemory, status, cldnn::layout(1, 1, outputChannels, 1),
                            const_cast<float*>(bias->cpuRead<float>()), static_cast<size_t>(bias->byteSize()));
  if (status != cldnn::kSuccess) cldnn::fail("Could not attach bias memory");
}

void* CldnnConv2D::addToNetwork(void* buildPointer) {
  CldnnBuild& build = *static_cast<CldnnBuild*>(buildPointer);
  const cldnn::Runtime& rt = cldnn::runtime();
  // Refused before anything has been prepared or added to the topology.
  if (activation >= 4 && activation <= 6) throwToHost("Cldnn - unsupported activation " + std::to_string(activation));
  // The layer may have been part of an earlier network; without this, its old memory handles would
  // be overwritten and lost.
  releaseMemories();

  // Weights and bias go into the topology first, because the convolution's descriptor refers to
  // them by id.
  prepareWeights(build.accelerator->engine());
  head(weightsDesc_, rt.dataTypeId, {nullptr, 0});
  weightsDesc_.id = weightsIdPointer_;
  weightsDesc_.mem = weightMemory_;
  build.accelerator->addToTopology(weightsDesc_, "Could not add weight primitive");
  prepareBias();
  head(biasDesc_, rt.dataTypeId, {nullptr, 0});
  biasDesc_.id = biasIdPointer_;
  biasDesc_.mem = biasMemory_;
  build.accelerator->addToTopology(biasDesc_, "Could not add bias primitive");

  // An empty list is caught here, as inputSize would otherwise answer with the network's input
  // size.
  const CldnnSize in = build.inputs->empty() ? CldnnSize{} : inputSize(build, 0);
  if (!in.valid()) throwToHost("Invalid input size when creating Conv2d");
  if (in.channels != inputChannels) throwToHost("Invalid input channel count when creating Conv2d");
  // The output size and the padding used below are read after this call, so it has to stay ahead
  // of them.
  checkInput(Shape{in.height, in.width, in.channels}, TensorType::f32);
  storeOutputSize({outputWidth, outputHeight, outputChannels});

  const cldnn::PrimitiveIdArray inputs = inputIds(build, 1);
  const cldnn::Tensor offset = cldnn::tensor(0, 0, -padX, -padY);
  const cldnn::Tensor stride = cldnn::tensor(1, 1, strideX, strideY);
  const cldnn::Tensor outputSize = cldnn::tensor(1, outputChannels, outputWidth, outputHeight);
  // The runtime sizes the output itself from the padding alone: a crop or
  // a bound the layer took over needs the size given as well.
  const bool explicitSize =
      paddingMode == 0 || cropX != 0 || cropY != 0 || maxOutputWidth > 0 || maxOutputHeight > 0;
  // Activation 1 is the one fused into the convolution itself, with a negative slope of 0, which
  // makes it a plain ReLU.
  const uint32_t fusedRelu = activation == 1 ? 3 : 0;
  // The fields the two descriptors share.
  const auto fill = [&](auto& d, cldnn::PrimitiveTypeId (*typeId)(cldnn::Status*)) -> cldnn::PrimitiveDesc* {
    head(d, typeId, inputs);
    d.inputOffset = offset;
    d.stride = stride;
    d.withActivation = fusedRelu;
    d.activationNegativeSlope = 0;
    d.withOutputSize = explicitSize ? 1 : 0;
    d.outputSize = explicitSize ? outputSize : cldnn::tensor(0, 0, 0, 0);
    d.split = 1;
    d.weights = {&weightsIdPointer_, 1};
    d.bias = {&biasIdPointer_, 1};
    return &d;
  };
  cldnn::PrimitiveDesc* desc;
  if (deconvolution) {
    desc = fill(deconvolutionDesc_, rt.deconvolutionTypeId);
    deconvolutionDesc_.gradient = 0;
  } else {
    desc = fill(convolutionDesc_, rt.convolutionTypeId);
    // A step of 1 means no dilation; createConv2D hands out no layer for larger values.
    convolutionDesc_.dilation = cldnn::tensor(1, 1, 1, 1);
  }

  // The activations clDNN does not fuse follow as a primitive of their own.
  if (hasActivationPrimitive()) {
    auto& a = activationDesc_;
    // The descriptor stores the address of this pointer, so a local variable would be gone by the
    // time the runtime reads it.
    activationInput_ = id().c_str();
    head(a, rt.activationTypeId, {&activationInput_, 1});
    a.id = activationId_.c_str();
    a.additionalParamsInput = "";
    a.activationFunc = activation == 2   ? cldnn::kActivationLogistic
                       : activation == 3 ? cldnn::kActivationReluNegativeSlope
                                         : cldnn::kActivationHyperbolicTan;
    a.additionalParams = {activation == 3 ? 0.1f : 0.0f, 0.0f};
    // Left for the caller to add: it takes the convolution as input, and that is not in the
    // topology until this method has returned.
    build.after.push_back(&a);
  }
  return desc;
}

// ---- max pooling

CldnnMaxPool::CldnnMaxPool(CldnnAccelerator* accelerator, int32_t poolWidth, int32_t poolHeight, int32_t strideX,
                           int32_t strideY, Padding padding)
    : CldnnLayer(accelerator, "maxpool_", true),
      poolWidth(poolWidth),
      poolHeight(poolHeight),
      strideX(strideX),
      strideY(strideY),
      padding(padding) {}

void* CldnnMaxPool::addToNetwork(void* buildPointer) {
  const CldnnBuild& build = buildOf(buildPointer);
  const CldnnSize in = build.inputs->empty() ? CldnnSize{} : inputSize(build, 0);
  if (!in.valid()) throwToHost("Invalid input size when creating MaxPool");
  CldnnSize out{in.width / strideX, in.height / strideY, in.channels};
  int32_t padX = 0, padY = 0;
  const bool same = padding.mode == 0;
  if (same) {
    // Rounds up, then splits the missing columns over both sides. Width 5 with stride 2 and window
    // 3 gives (5 + 1) / 2 = 3 columns and a padding of (2 * 2 + 3 - 5) >> 1 = 1.
    out.width = (in.width + strideX - 1) / strideX;
    out.height = (in.height + strideY - 1) / strideY;
    padX = (strideX * (out.width - 1) + poolWidth - in.width) >> 1;
    padY = (strideY * (out.height - 1) + poolHeight - in.height) >> 1;
  }
  storeOutputSize(out);
  head(desc_, cldnn::runtime().poolingTypeId, inputIds(build, 1));
  desc_.argmax = "";
  desc_.mode = cldnn::kPoolingMax;
  desc_.globalPooling = 0;
  desc_.inputOffset = cldnn::tensor(0, 0, -padX, -padY);
  desc_.stride = cldnn::tensor(1, 1, strideX, strideY);
  desc_.size = cldnn::tensor(1, 1, poolWidth, poolHeight);
  // The rounded-up size is handed over explicitly; in the other mode the runtime sizes the output
  // itself.
  desc_.withOutputSize = same ? 1 : 0;
  desc_.outputSize = same ? cldnn::tensor(1, out.channels, out.width, out.height) : cldnn::tensor(0, 0, 0, 0);
  // The pointer travels as void* and is read back as PrimitiveDesc*, which works because that base
  // lies at the start of the descriptor.
  return &desc_;
}

// ---- concatenation

CldnnConcat::CldnnConcat(CldnnAccelerator* accelerator) : CldnnLayer(accelerator, "concat_", true) {}

void* CldnnConcat::addToNetwork(void* buildPointer) {
  const CldnnBuild& build = buildOf(buildPointer);
  if (build.inputs->size() != 2) throwToHost("Concat - expected 2 inputs");
  const CldnnSize a = inputSize(build, 0);
  if (!a.valid()) throwToHost("Invalid input[0] size when creating Concat");
  const CldnnSize b = inputSize(build, 1);
  if (!b.valid()) throwToHost("Invalid input[1] size when creating Concat");
  // The inputs are joined by channels alone, so the planes must match: 16 and 32 channels of the
  // same width and height give 48.
  if (a.width != b.width || a.height != b.height)
    throwToHost(format("Concat - size mismatch %d,%d != %d,%d", a.width, a.height, b.width, b.height));
  storeOutputSize({b.width, b.height, a.channels + b.channels});
  head(desc_, cldnn::runtime().concatenationTypeId, inputIds(build, 2));
  desc_.axis = cldnn::kConcatAlongFeatures;
  return &desc_;
}

// ---- element-wise

CldnnEltwise::CldnnEltwise(CldnnAccelerator* accelerator, int32_t operation)
    : CldnnLayer(accelerator, "eltwise_", true), operation(operation) {}

void* CldnnEltwise::addToNetwork(void* buildPointer) {
  const CldnnBuild& build = buildOf(buildPointer);
  if (build.inputs->size() != 2) throwToHost("Eltwise - expected 2 inputs");
  const CldnnSize a = inputSize(build, 0);
  if (!a.valid()) throwToHost("Invalid input[0] size when creating Eltwise");
  const CldnnSize b = inputSize(build, 1);
  if (!b.valid()) throwToHost("Invalid input[1] size when creating Eltwise");
  // There is no broadcasting; even a single-channel input must match the other in full.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels)
    throwToHost(format("Eltwise - size mismatch %d,%d, %d != %d,%d,%d", a.width, a.height, a.channels, b.width,
                       b.height, b.channels));
  int32_t mode;
  // Translates the layer's own codes into the runtime's, which are numbered differently. An
  // unknown code ends here, so mode has a value afterwards.
  switch (operation) {
    case 0: mode = cldnn::kEltwiseProd; break;
    case 1: mode = cldnn::kEltwiseSum; break;
    case 2: mode = cldnn::kEltwiseMax; break;
    default: throwToHost("Unknown eltwise operation");
  }
  storeOutputSize(b);
  head(desc_, cldnn::runtime().eltwiseTypeId, inputIds(build, 2));
  desc_.mode = mode;
  desc_.coefficients = {nullptr, 0};
  desc_.withActivation = 0;
  desc_.activationNegativeSlope = 0;
  return &desc_;
}

// ---- crop

CldnnCrop::CldnnCrop(CldnnAccelerator* accelerator, int32_t x, int32_t y)
    : CldnnLayer(accelerator, "crop_", true), offsetX(x), offsetY(y) {}

void* CldnnCrop::addToNetwork(void* buildPointer) {
  const CldnnBuild& build = buildOf(buildPointer);
  if (build.inputs->size() != 2) throwToHost("Crop - expected 2 inputs");
  // The second input lends its size and nothing else: its id is not passed on, as inputIds takes
  // just the first.
  const CldnnSize reference = inputSize(build, 1);
  if (!reference.valid()) throwToHost("Invalid reference size for crop");
  storeOutputSize(reference);
  head(desc_, cldnn::runtime().cropTypeId, inputIds(build, 1));
  desc_.referenceInput = cldnn::tensor(1, reference.channels, reference.width, reference.height);
  // With offsets 10 and 20 and a reference 64 wide and 48 high, the result is columns 10 to 73 and
  // rows 20 to 67 of the first input.
  desc_.offsets = cldnn::tensor(0, 0, offsetX, offsetY);
  return &desc_;
}

}  // namespace tessel
