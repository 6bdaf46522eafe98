/*
 * Runs a convolution or deconvolution on the OpenCL device, rebuilding its kernel when the facts
 * that decide the variant change. Each run gathers a ConvPlanInput from the layer, the context and
 * the input type and compares it with the one last built for. On a difference, build plans a
 * variant, re-lays the weights for it and fetches the kernel; the run then binds the arguments as
 * the plan lists them and enqueues. plan_, builtFor_, relaid_ and kernel_ describe one variant and
 * must change together.
 */
#include "tessel/native/gpu/OpenCLConv2D.h"

#include <cstdio>
#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/ConvMessages.h"
#include "tessel/native/gpu/ClSources.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/RunUtilities.h"

namespace tessel::ocl {

const char* convProgramText(ConvProgram program) {
  // Built on the first call and kept, so the returned pointers stay valid. The enum value is the
  // index, so the entries must stay in ConvProgram's order.
  static const std::string texts[3] = {
      std::string(openclProgramSource("conv_prelude")) + openclProgramSource("conv_deconv"),
      std::string(openclProgramSource("conv_prelude")) + openclProgramSource("conv_direct"),
      std::string(openclProgramSource("conv_prelude")) + openclProgramSource("conv_subgroup"),
  };
  return texts[static_cast<int32_t>(program)].c_str();
}

namespace {

bool sameDecisionInput(const ConvPlanInput& a, const ConvPlanInput& b) {
  // A field that affects planConvolution must be listed here, or a stale kernel would be kept
  // after it changes. The thread count is left out, because build replaces it with the plan's own.
  return a.inputs == b.inputs && a.outputs == b.outputs && a.kernelWidth == b.kernelWidth &&
         a.kernelHeight == b.kernelHeight && a.strideX == b.strideX && a.strideY == b.strideY &&
         a.strideXShift == b.strideXShift && a.strideYShift == b.strideYShift &&
         a.deconvolution == b.deconvolution && a.depthwise == b.depthwise && a.activation == b.activation &&
         a.padLeft == b.padLeft && a.padTop == b.padTop && a.sourceWidth == b.sourceWidth &&
         a.sourceHeight == b.sourceHeight && a.destWidth == b.destWidth && a.destHeight == b.destHeight &&
         a.outputStride == b.outputStride && a.outputOffset == b.outputOffset &&
         std::memcmp(a.fill, b.fill, sizeof a.fill) == 0 && a.subgroupMode == b.subgroupMode &&
         a.hasFp16 == b.hasFp16 && a.useHalf == b.useHalf && a.inputUInt8 == b.inputUInt8;
}

}  // namespace

OpenCLConv2D::OpenCLConv2D(OpenCLContext* context, int32_t strideY, int32_t strideX, bool deconvolution,
                           int32_t activation, const Padding& padding, Tensor* weights, Tensor* bias)
    : Conv2DBase(strideY, strideX, deconvolution, activation, padding, weights, nullptr, bias),
      context_(context),
      // A context without subgroups reports size 0: its layers work in 8s.
      threadCount_(context->subgroupSize == 16 ? 16 : 8) {}

OpenCLConv2D::~OpenCLConv2D() {
  collectEvent(kernelEvent_);
  relaid_ = nullptr;
}

std::string OpenCLConv2D::getName() const {
  // Depthwise is tested first, so a depthwise deconvolution is also named Conv2DW. 16 inputs and
  // 32 outputs with a 3x3 kernel read "(32x3x3x16)".
  const char* kind = isDepthwise ? "Conv2DW" : deconvolution ? "Deconv2D" : "Conv2D";
  return convFormat("OpenCL%s : (%dx%dx%dx%d)", kind, outputChannels, kernelWidth, kernelHeight, inputChannels);
}

bool OpenCLConv2D::supportsFloat16Input() const { return context_->useHalf; }

bool OpenCLConv2D::supportsUInt8Input() const {
  return kernelWidth == 3 && kernelHeight == 3 &&
         (inputChannels == 3 || inputChannels == 4 || inputChannels == 6) && !deconvolution;
}

TensorType OpenCLConv2D::getOutputType(TensorType) const {
  if (activation == ActivationLogitsToAlpha) return TensorType::u8;
  return context_->useHalf ? TensorType::f16 : TensorType::f32;
}

ConvPlanInput OpenCLConv2D::decisionInput(TensorType inputType) const {
  ConvPlanInput in = convPlanInputOf(*this);
  in.subgroupMode = context_->subgroupMode;
  in.hasFp16 = context_->hasFp16;
  in.useHalf = context_->useHalf;
  in.inputUInt8 = inputType == TensorType::u8;
  in.threadCount = threadCount_;
  return in;
}

void OpenCLConv2D::relay(const ConvPlanInput& in) {
  // This may come back null, in which case the run uses the original weights. plan_ must already
  // be set, since its order and thread count steer the layout.
  relaid_ = relayConvWeights(*weights, plan_.weightOrder, in, plan_.threadCount);
  // The half copies were made from the previous layout, so they are dropped here and made again by
  // the next run that needs them.
  halfWeights = nullptr;
  halfBias = nullptr;
  ++relays_;
}

void OpenCLConv2D::weightsChanged() {
  // These copies hold the old values. The kernel itself can stay, as new weight values alone do
  // not alter the program.
  relaid_ = nullptr;
  halfWeights = nullptr;
  halfBias = nullptr;
  // The current variant's order, when the layer has one for these weights
  // (trimmed channels change the decision: the next run rebuilds).
  if (kernel_ && hasBuiltFor_ && builtFor_.inputs == inputChannels) relay(builtFor_);
}

void OpenCLConv2D::build(const ConvPlanInput& in) {
  kernel_ = nullptr;  // a failed build leaves the layer without a kernel
  plan_ = planConvolution(in);
  threadCount_ = plan_.threadCount;
  builtFor_ = in;
  // Records the thread count the plan settled on, so that weightsChanged re-lays from the same
  // input.
  builtFor_.threadCount = threadCount_;
  hasBuiltFor_ = true;
  relay(in);
  if (plan_.halfFallback) {
    // CONV2D_O8I8 has no half form: CONV2D_SIMPLE, which has, is built.
    std::printf(" ---- Missing f16 implementation!\n");
    std::fflush(stdout);
  }
  ++builds_;
  // If this throws, kernel_ is still null and the next run builds again, whatever builtFor_ says.
  kernel_ = makeKernel(*context_, plan_.define, convProgramText(plan_.program), plan_.kernel, plan_.options);
}

void OpenCLConv2D::runConvolution(Tensor* input, Tensor* output) {
  ConvPlanInput in = decisionInput(input->type());
  // After a 416x416 input, one of 320x320 differs in sourceWidth, so the kernel is dropped and
  // build runs for the new size.
  if (kernel_) {
    ConvPlanInput current = in;
    current.threadCount = builtFor_.threadCount;
    if (!sameDecisionInput(current, builtFor_)) kernel_ = nullptr;
  }
  if (!kernel_) build(in);

  // Weights and bias stay on the device after the first run; the half
  // copies are made once per build or weight change.
  Tensor* w = relaid_ ? relaid_.get() : weights.get();
  Tensor* b = bias.get();
  // Converted from the re-laid tensor chosen above, not from the original weights, so the half
  // copy has the order the kernel reads.
  if (plan_.halfWeights) {
    if (!halfWeights) halfWeights = w->toFloat16();
    if (!halfBias) halfBias = b->toFloat16();
    w = halfWeights.get();
    b = halfBias.get();
  }
  const cl_mem inMem = toMem(input->data()->getAccelerator(input, context_.get(), true, false, LayoutNhwc));
  const cl_mem wMem = toMem(w->data()->getAccelerator(w, context_.get(), true, false, LayoutNhwc));
  const cl_mem bMem = toMem(b->data()->getAccelerator(b, context_.get(), true, false, LayoutNhwc));
  // A concatenation buffer keeps the other members' channels: it goes up
  // with its contents when the processor copy is the newer one.
  const bool linked = concatTarget != nullptr;
  const cl_mem outMem = toMem(output->data()->getAccelerator(output, context_.get(), linked, true, LayoutNhwc));

  auto set = Cl::clSetKernelArg();
  cl_int err = CL_SUCCESS;
  cl_uint index = 0;
  for (const ConvArg& a : plan_.args) {
    // An Int argument also falls through to bMem here, but its branch below passes a.value and
    // ignores mem.
    const cl_mem mem = a.kind == ConvArg::Input     ? inMem
                       : a.kind == ConvArg::Output  ? outMem
                       : a.kind == ConvArg::Weights ? wMem
                                                    : bMem;
    if (!set)
      err |= -99;
    else if (a.kind == ConvArg::Int)
      err |= set(kernel_, index, sizeof a.value, &a.value);
    else
      err |= set(kernel_, index, sizeof mem, &mem);
    ++index;
  }
  checkArgs(err, "OpenCLConv2D - error setting args");

  cl_event* event = beginKernelRun(*this, kernelEvent_);
  auto launch = Cl::clEnqueueNDRangeKernel();
  // Without a local size in the plan, null is passed and the OpenCL implementation picks the
  // work-group size.
  const cl_int launched = launch ? launch(context_->queue, kernel_, plan_.dimensions, nullptr, plan_.global,
                                          plan_.hasLocal ? plan_.local : nullptr, 0, nullptr, event)
                                 : CL_INVALID_OPERATION;
  if (launched != CL_SUCCESS) {
    // A failed launch leaves no event to wait for, so the record is cleared before throwing;
    // otherwise the destructor's collectEvent would find a pending one.
    kernelEvent_.pending = false;
    kernelEvent_.event = nullptr;
    throwToHost("OpenCLConv2D - could not clEnqueueNDRangeKernel");
  }
  endKernelRun(*this, *context_, "OpenCLConv2D");
}

}  // namespace tessel::ocl
