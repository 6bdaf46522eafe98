/*
 * Joins two H*W*C tensors along the channel axis on the OpenCL device. getGraphInfo works out the
 * output shape and type from shapes alone, while run2 repeats the checks on real tensors, obtains
 * the output, asks for a kernel built with optionsFor and enqueues it. Both go through
 * refuseMismatch, so planning and running reject the same sizes. The channel counts are compiled
 * into the kernel as options; the buffers and the pixel count are passed as arguments.
 */
#include "tessel/native/gpu/OpenCLConcat.h"

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel::ocl {

namespace {

bool isOneByOne(const Shape& s) { return s[0] == 1 && s[1] == 1; }

// Half elements move two at a time as one 32-bit unit when both channel
// counts are multiples of 16.
bool packedPair(const Shape& a, const Shape& b, TensorType type) {
  // With 32 and 48 channels of f16 the pair is packed; with 32 and 24 it is not, as 24 leaves 8
  // over.
  return type == TensorType::f16 && a[2] % 16 == 0 && b[2] % 16 == 0;
}

void refuseMismatch(const Shape& a, const Shape& b) {
  if (!isOneByOne(a) && (a[0] != b[0] || a[1] != b[1])) {
    std::printf("WARNING: Concat - mismatch image sizes\n");
    throwToHost("Concat - mismatch image sizes");
  }
}

}  // namespace

std::string OpenCLConcat::optionsFor(const Shape& a, const Shape& b, TensorType type) {
  const bool packed = packedPair(a, b, type);
  // A packed pair is counted in 32-bit units, so 32 and 48 half channels become IN0=16 and IN1=24.
  const int in0 = static_cast<int>(packed ? a[2] / 2 : a[2]), in1 = static_cast<int>(packed ? b[2] / 2 : b[2]);
  char text[160];
  std::snprintf(text, sizeof text, " -DIN0=%d -DIN1=%d %s %s", in0, in1, isOneByOne(a) ? "-DBROADCAST" : "-DSIZE_MATCH",
                type == TensorType::f16 && !packed ? "-DFP16_BUFFERS" : "");
  return text;
}

void OpenCLConcat::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.size() < 2 || info.inputTypes.size() < 2) throwToHost("Bad input count");
  for (TensorType t : info.inputTypes)
    if (t != TensorType::f32 && t != TensorType::f16) throwToHost("Concat - input types must be float32 or float16");
  const Shape& a = info.inputShapes[0];
  const Shape& b = info.inputShapes[1];
  if (a.size() != 3 || b.size() != 3) throwToHost("Concat only supports H*W*C tensors");
  refuseMismatch(a, b);
  // A 1x1 first input says nothing about the image size, so the second gives it: 1x1x8 with
  // 20x30x4 plans 20x30x12.
  const Shape& size = isOneByOne(a) ? b : a;
  info.outputShape = {size[0], size[1], a[2] + b[2]};
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> OpenCLConcat::run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) {
  if (!first || !second) throwToHost("Bad input count");
  if (first->type() != second->type()) throwToHost("Concat - types must be the same");
  if (first->type() != TensorType::f32 && first->type() != TensorType::f16)
    throwToHost("Concat - input types must be float32/float16");
  if (first->dims() != 3 || second->dims() != 3) throwToHost("Concat only supports H*W*C tensors");
  const Shape& a = first->shape();
  const Shape& b = second->shape();
  refuseMismatch(a, b);
  const int32_t h = static_cast<int32_t>(b[0]), w = static_cast<int32_t>(b[1]);
  Ref<Tensor> result = reuseSeparateOutput(output, {h, w, a[2] + b[2]}, first->type(), {first.get(), second.get()});
  // An empty result has no work items to launch, so it returns before any kernel is asked for.
  if (result->elementCount() == 0) return result;
  cl_kernel kernel = kernelFor(kernel_, "CONCAT", "concat", "Concat", optionsFor(a, b, first->type()));
  const cl_mem in0 = inputBuffer(*first), in1 = inputBuffer(*second), out = outputBuffer(*result);
  const int32_t pixels = h * w;
  checkArgs(setKernelArgs(kernel, in0, in1, out, pixels), "OpenCLConcat - error setting args");
  // Unlike packedPair this ignores the type: f32 pairs with such channel counts use sixteen lanes
  // too.
  const bool sixteens = a[2] % 16 == 0 && b[2] % 16 == 0;
  // Sixteen channel lanes per pixel, or eight lanes over blocks of eight
  // pixels (the last block takes the rest).
  const size_t global16[2] = {static_cast<size_t>(pixels), 16}, local16[2] = {1, 16};
  // 403 pixels give 50 blocks, the last one covering 11; fewer than 8 pixels still give one block,
  // so the global size never becomes 0.
  const size_t global8[2] = {static_cast<size_t>(pixels >= 8 ? pixels / 8 : 1), 8}, local8[2] = {1, 8};
  cl_event* event = beginRun();
  if (!enqueue(kernel, 2, sixteens ? global16 : global8, sixteens ? local16 : local8, event))
    throwToHost("OpenCLConcat - could not clEnqueueNDRangeKernel");
  endRun("OpenCLConcat");
  return result;
}

}  // namespace tessel::ocl
