/*
 * Combines two H*W*C tensors element by element in an OpenCL kernel. getGraphInfo predicts the
 * output shape, and run2 checks the real tensors, works out which input sizes the output and where
 * the other is read, then builds and enqueues the kernel. The crop and activation setters leave
 * state that run2 and optionsFor read, so they must be called before the run they are meant to
 * affect. Operation, channel count, broadcasting and activation are compiled in, while row lengths
 * and offsets are passed as arguments.
 */
#include "tessel/native/gpu/OpenCLEltwise.h"

#include <algorithm>
#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel::ocl {

namespace {
// Reads height and width without a rank check; both callers make sure of three dimensions first.
bool isOneByOne(const Shape& s) { return s[0] == 1 && s[1] == 1; }
}  // namespace

// Offsets are in pixels. The index is stored unchecked: run2 applies the offsets for 0 and 1,
// reads from the corner for larger values, and takes a negative index as no crop.
void OpenCLEltwise::setCropIndex(int32_t index, int32_t x, int32_t y) {
  if (x < 0 || y < 0) throwToHost("Eltwise - negative crop offset");
  cropIndex_ = index;
  cropX_ = x;
  cropY_ = y;
}

// What is tested is the activation already held, not the new one. Once a code other than 0 or 1 is
// stored, later calls answer false and change nothing. An unsupported code is accepted here and
// fails in optionsFor.
bool OpenCLEltwise::setActivation(int32_t activation) {
  if (activation_ != 0 && activation_ != 1) return false;
  activation_ = activation;
  return true;
}

std::string OpenCLEltwise::optionsFor(int32_t channels, bool broadcast, TensorType type) const {
  // Precision follows the tensor type, so f16 inputs get half literals and FP16_BUFFERS.
  const bool half = type == TensorType::f16;
  const char* activation = nullptr;
  switch (activation_) {
    case 0: activation = " -D ACTIVATION(x)=(x)"; break;
    case 1: activation = half ? " -D ACTIVATION(x)=fmax(x,0.0h)" : " -D ACTIVATION(x)=fmax(x,0.0f)"; break;
    case 3: activation = half ? " -D ACTIVATION(x)=fmax(x,0.1h*x)" : " -D ACTIVATION(x)=fmax(x,0.1f*x)"; break;
    default: {
      char message[80];
      std::snprintf(message, sizeof message, "OpenCLEltwise - unknown activation %d", activation_);
      throwToHost(message);
    }
  }
  char text[200];
  std::snprintf(text, sizeof text, " -D OP=%d -D CHANNELS=%d%s%s%s", operation_, channels,
                broadcast ? " -D BROADCAST" : "", activation, half ? " -D FP16_BUFFERS" : "");
  return text;
}

void OpenCLEltwise::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.size() < 2 || info.inputTypes.size() < 2) throwToHost("Bad input count");
  if (info.inputTypes[0] != info.inputTypes[1]) throwToHost("OpenCLEltwise - input types must match");
  const Shape& a = info.inputShapes[0];
  const Shape& b = info.inputShapes[1];
  if (a.size() != 3 || b.size() != 3) throwToHost("OpenCLEltwise only supports H*W*C tensors");
  // The crop index need not be consulted: run2 insists that the other input covers the chosen one,
  // so the chosen size is already the minimum taken below.
  if (isOneByOne(a))
    info.outputShape = {b[0], b[1], a[2]};
  else if (isOneByOne(b))
    info.outputShape = {a[0], a[1], a[2]};
  else
    info.outputShape = {std::min(a[0], b[0]), std::min(a[1], b[1]), a[2]};
  info.outputType = info.inputTypes[0];
}

Ref<Tensor> OpenCLEltwise::run2(Ref<Tensor> first, Ref<Tensor> second, Ref<Tensor> output) {
  if (!first || !second) throwToHost("Bad input count");
  if (first->type() != second->type()) throwToHost("Eltwise - input types must match");
  if (first->type() != TensorType::f32 && first->type() != TensorType::f16)
    throwToHost("Eltwise - input types must be float32/float16");
  if (first->dims() != 3 || second->dims() != 3) throwToHost("Eltwise only supports H*W*C tensors");
  const Shape& a = first->shape();
  const Shape& b = second->shape();
  if (a[2] != b[2]) throwToHost("Eltwise - mismatch channel count");
  const int32_t c = static_cast<int32_t>(a[2]);
  bool broadcast = false;
  // In a broadcast the index names the input that sizes the output. If both inputs are 1x1, the
  // second test wins and the index ends at 0.
  if (isOneByOne(a)) {
    cropIndex_ = 1;
    broadcast = true;
  }
  if (isOneByOne(b)) {
    cropIndex_ = 0;
    broadcast = true;
  }
  // The output size, and where each input's window starts (pixels).
  int64_t outH = std::min(a[0], b[0]), outW = std::min(a[1], b[1]);
  int32_t offsetA = 0, offsetB = 0;
  if (broadcast) {
    const Shape& big = cropIndex_ == 0 ? a : b;
    outH = big[0];
    outW = big[1];
  } else if (cropIndex_ >= 0) {
    // The chosen input sizes the output; the other is read through a
    // window of that size and must cover it.  The window lies at the crop
    // offsets for indexes 0 and 1 and at the corner for any other index,
    // as the processor layer reads it.
    const Shape& chosen = cropIndex_ == 0 ? a : b;
    const Shape& other = cropIndex_ == 0 ? b : a;
    const bool atOffsets = cropIndex_ == 0 || cropIndex_ == 1;
    const int64_t cropX = atOffsets ? cropX_ : 0, cropY = atOffsets ? cropY_ : 0;
    // With a chosen input of 32x32 and offsets of 4, the other must be at least 36x36.
    if (other[0] < chosen[0] + cropY || other[1] < chosen[1] + cropX) {
      char message[200];
      std::snprintf(message, sizeof message, "Eltwise - mismatch image sizes %zdx%zdx%zd + %zdx%zdx%zd",
                    static_cast<ptrdiff_t>(a[0]), static_cast<ptrdiff_t>(a[1]), static_cast<ptrdiff_t>(a[2]),
                    static_cast<ptrdiff_t>(b[0]), static_cast<ptrdiff_t>(b[1]), static_cast<ptrdiff_t>(b[2]));
      throwToHost(message);
    }
    outH = chosen[0];
    outW = chosen[1];
    // Counted in elements, not pixels: offsets x 3 and y 2 in an input 10 wide with 4 channels
    // give (2 * 10 + 3) * 4 = 92. It applies to the input that was not chosen.
    const int32_t window = static_cast<int32_t>((cropY * other[1] + cropX) * c);
    (cropIndex_ == 0 ? offsetB : offsetA) = window;
  }
  Ref<Tensor> result = reuseSeparateOutput(output, {outH, outW, c}, first->type(), {first.get(), second.get()});
  // Leaves before any kernel work, as older OpenCL treats a zero global size as an error.
  if (result->elementCount() == 0) return result;
  cl_kernel kernel = kernelFor(kernel_, "ELTWISE", "eltwise", "Eltwise", optionsFor(c, broadcast, first->type()));
  cl_mem in0 = inputBuffer(*first), in1 = inputBuffer(*second);
  const cl_mem out = outputBuffer(*result);
  int32_t row0 = static_cast<int32_t>(a[1]) * c, row1 = static_cast<int32_t>(b[1]) * c;
  if (broadcast && cropIndex_ == 1) {
    // The 1x1 operand is always the second.
    std::swap(in0, in1);
    // Row lengths must move with their buffers. The offsets need no swap because both are 0 in a
    // broadcast.
    std::swap(row0, row1);
  }
  checkArgs(setKernelArgs(kernel, in0, in1, out, row0, row1, static_cast<int32_t>(outW) * c, offsetA, offsetB),
            "OpenCLEltwise - error setting args");
  // One group of 8 work items per output pixel, whatever the channel count; the kernel learns that
  // from CHANNELS.
  const size_t global[3] = {static_cast<size_t>(outW), static_cast<size_t>(outH), 8}, local[3] = {1, 1, 8};
  cl_event* event = beginRun();
  if (!enqueue(kernel, 3, global, local, event)) throwToHost("OpenCLEltwise - could not clEnqueueNDRangeKernel");
  endRun("OpenCLEltwise");
  return result;
}

}  // namespace tessel::ocl
