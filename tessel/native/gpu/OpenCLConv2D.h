// The OpenCL convolution: a Conv2DBase whose run builds one of thirteen
// kernel variants (planConvolution, OpenCLConvPlan.h) for the input it is
// given, re-lays the weights in the order that variant reads, gets the
// kernel from the context's program cache and enqueues it.  The kernel is
// rebuilt whenever the decision's inputs change (input shape or type,
// geometry, concatenation stride, activation, fill values); alternating
// sizes rebuild each time and are answered by the kernel cache after the
// first.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/gpu/OpenCLConvPlan.h"
#include "tessel/native/gpu/OpenCLLayer.h"

namespace tessel::ocl {

class OpenCLContext;

// The program text a variant is built from: the shared prelude followed
// by the program ("conv_prelude" + "conv_direct", ...).
const char* convProgramText(ConvProgram program);

class OpenCLConv2D : public Conv2DBase {
 public:
  // As the context's createConv2D passes them (dilations are 1).
  OpenCLConv2D(OpenCLContext* context, int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
               const Padding& padding, Tensor* weights, Tensor* bias);
  ~OpenCLConv2D() override;

  // "OpenCLConv2D : (OxKWxKHxI)", "OpenCLConv2DW ..." (depthwise),
  // "OpenCLDeconv2D ...".
  std::string getName() const override;
  bool supportsFloat16Input() const override;
  // 3x3 kernels reading 3, 4 or 6 channels, not deconvolutions.
  bool supportsUInt8Input() const override;
  // Drops the re-laid and half-precision copies; re-lays for the current
  // variant when the layer has one for these weights.
  void weightsChanged() override;
  // UInt8 for activation 4, else Float16 on a half-precision context, else
  // Float32.
  TensorType getOutputType(TensorType inputType) const override;
  void runConvolution(Tensor* input, Tensor* output) override;

  // ---- state (tests, traces)
  const ConvPlan& plan() const { return plan_; }
  bool hasKernel() const { return kernel_ != nullptr; }
  int32_t threadCount() const { return threadCount_; }
  const Tensor* relaidWeights() const { return relaid_.get(); }
  int64_t buildCount() const { return builds_; }
  int64_t relayCount() const { return relays_; }
  const KernelEvent& kernelEvent() const { return kernelEvent_; }

 private:
  ConvPlanInput decisionInput(TensorType inputType) const;
  void build(const ConvPlanInput& in);
  void relay(const ConvPlanInput& in);

  Ref<OpenCLContext> context_;  // counted, as every OpenCL layer keeps its context
  KernelEvent kernelEvent_;
  int32_t threadCount_;
  ConvPlan plan_;
  ConvPlanInput builtFor_;
  bool hasBuiltFor_ = false;
  cl_kernel kernel_ = nullptr;  // the context's cache owns it
  Ref<Tensor> relaid_;
  int64_t builds_ = 0, relays_ = 0;
};

}  // namespace tessel::ocl
