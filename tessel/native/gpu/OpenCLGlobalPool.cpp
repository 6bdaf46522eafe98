/*
 * Reduces an [H, W, C] input to [1, 1, C] by launching two kernels of one program in turn, the
 * first leaving partial means in a scratch tensor that the second reads. The scratch tensor and
 * both kernels stay with the layer between runs and are replaced when the element type, W x C or
 * the option text calls for it. getGraphInfo applies the same type and shape checks as run and
 * predicts the shape and type that run produces.
 */
#include "tessel/native/gpu/OpenCLGlobalPool.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ClSources.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/gpu/ProgramCache.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel::ocl {

OpenCLGlobalPool::~OpenCLGlobalPool() { scratch_ = nullptr; }

std::string OpenCLGlobalPool::optionsFor(TensorType type) {
  return type == TensorType::f16 ? " -D FP16_BUFFERS" : "";
}

void OpenCLGlobalPool::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Bad input count");
  if (info.inputTypes[0] != TensorType::f32 && info.inputTypes[0] != TensorType::f16)
    throwToHost("OpenCLGlobalPool - input type must be Float32 or Float16");
  if (info.inputShapes[0].size() != 3) throwToHost("GlobalPool only supports H*W*C tensors");
  info.outputShape = {1, 1, info.inputShapes[0][2]};
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> OpenCLGlobalPool::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Bad input count");
  if (input->dims() != 3) throwToHost("GlobalPool only supports H*W*C tensors");
  if (input->type() != TensorType::f32 && input->type() != TensorType::f16)
    throwToHost("OpenCLGlobalPool - input type must be Float32 or Float16");
  const int32_t h = static_cast<int32_t>(input->shape()[0]), w = static_cast<int32_t>(input->shape()[1]);
  const int32_t c = static_cast<int32_t>(input->shape()[2]);
  Ref<Tensor> result = reuseSeparateOutput(output, {1, 1, c}, input->type(), {input.get()});
  if (c == 0) return result;
  // The scratch is one-dimensional, so only type and element count matter: W 7 with C 512 needs
  // 3584 elements, and a later input of W 14 and C 256 reuses them.
  if (!scratch_ || scratch_->type() != input->type() || scratch_->elementCount() != int64_t{w} * c)
    scratch_ = new Tensor(input->type(), Shape{int64_t{w} * c});
  // Both kernels of one program with the same options.
  const std::string options = optionsFor(input->type());
  if (!horizontal_ || !final_ || options != builtOptions_) {
    // Both kernels are cleared first and the text is stored last, so a build that throws midway
    // leaves a null kernel and the next run builds the pair again.
    horizontal_ = final_ = nullptr;
    const char* source = openclProgramSource("globalpool");
    horizontal_ = makeKernel(*context_, "GLOBALPOOL", source, "GlobalPoolHoriz", options);
    final_ = makeKernel(*context_, "GLOBALPOOL", source, "GlobalPool", options);
    builtOptions_ = options;
  }
  const cl_mem in = inputBuffer(*input), partial = outputBuffer(*scratch_), out = outputBuffer(*result);
  checkArgs(setKernelArgs(horizontal_, in, h, partial, c), "openclGlobalPool H - error setting args");
  checkArgs(setKernelArgs(final_, partial, out, w, c), "openclGlobalPool - error setting args");
  const size_t global1[2] = {static_cast<size_t>(w), static_cast<size_t>(c)}, local1[2] = {1, 1};
  const size_t global2[1] = {static_cast<size_t>(c)}, local2[1] = {1};
  cl_event* event = beginRun();
  // Only this launch gets the event slot, so the summed kernel time leaves out the second pass.
  // With W 0 it is skipped, and a pending slot then holds a null event, which collectEvent passes
  // over.
  if (w > 0 && !enqueue(horizontal_, 2, global1, local1, event))
    throwToHost("openclGlobalPool - could not clEnqueueNDRangeKernel");
  // No wait list ties this launch to the first, so reading finished partial means depends on the
  // queue running its commands in order.
  if (!enqueue(final_, 1, global2, local2, nullptr)) throwToHost("openclGlobalPool - could not clEnqueueNDRangeKernel");
  endRun("openclGlobalPool");
  return result;
}

}  // namespace tessel::ocl
