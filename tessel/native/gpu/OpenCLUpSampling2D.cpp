/*
 * Turns an H*W*C tensor into a larger one of the same type and channel count. Graph planning and
 * the run both get their size from outputSizeFor, so the planned shape and the computed one agree
 * as long as the overrides do not change in between. Factors, element type, sampling and the
 * single-channel case are compiled in as options, while sizes and buffers are passed as arguments
 * at each run.
 */
#include "tessel/native/gpu/OpenCLUpSampling2D.h"

#include <cstdio>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/graph/LayerOutputs.h"

namespace tessel::ocl {

// Each dimension is overridden on its own: a negative value returns it to the factor, whereas zero
// counts as an explicit size and leads to an empty output.
bool OpenCLUpSampling2D::setOutputSize(int32_t width, int32_t height) {
  widthOverride_ = width;
  heightOverride_ = height;
  return true;
}

// With factors of 2 and a height override of 119, a 100 by 60 input gives 200 by 119.
void OpenCLUpSampling2D::outputSizeFor(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) const {
  outHeight = heightOverride_ >= 0 ? heightOverride_ : height * factorY_;
  outWidth = widthOverride_ >= 0 ? widthOverride_ : width * factorX_;
}

// Float32 adds no element option. Factors of 2, mode 1, Float16 and four channels give " -D
// XFACTOR=2 -D YFACTOR=2 -D FP16_BUFFERS -D BILINEAR". The longest text stays well under the 200
// bytes.
std::string OpenCLUpSampling2D::optionsFor(int32_t channels, TensorType type) const {
  const char* element = elementSizeOf(type) == 1 ? " -D UINT8_INPUT" : type == TensorType::f16 ? " -D FP16_BUFFERS" : "";
  const char* sampling = bilinear_ && alignCorners_ ? " -D BILINEAR -D ALIGN_CORNERS" : bilinear_ ? " -D BILINEAR" : "";
  char text[200];
  std::snprintf(text, sizeof text, " -D XFACTOR=%d -D YFACTOR=%d%s%s%s", factorX_, factorY_, element, sampling,
                channels == 1 ? " -D SINGLE_CHANNEL" : "");
  return text;
}

void OpenCLUpSampling2D::getGraphInfo(GraphInfo& info) {
  if (info.inputShapes.empty() || info.inputTypes.empty()) throwToHost("Bad input count");
  const TensorType t = info.inputTypes[0];
  if (t != TensorType::f32 && t != TensorType::f16 && t != TensorType::u8)
    throwToHost("OpenCLUpSampling2D - input type must be Float32 or Float16");
  const Shape& in = info.inputShapes[0];
  if (in.size() != 3) throwToHost("UpSampling2D only supports H*W*C tensors");
  int32_t w = 0, h = 0;
  outputSizeFor(static_cast<int32_t>(in[1]), static_cast<int32_t>(in[0]), w, h);
  info.outputShape = {h, w, in[2]};
  info.outputType = t;
  info.acceptsOutputSize = true;
}

Ref<Tensor> OpenCLUpSampling2D::run(Ref<Tensor> input, Ref<Tensor> output) {
  if (!input) throwToHost("Bad input count");
  if (input->dims() != 3) throwToHost("OpenCLUpSampling2D only supports H*W*C tensors");
  const TensorType t = input->type();
  if (t != TensorType::f32 && t != TensorType::f16 && t != TensorType::u8)
    throwToHost("OpenCLUpSampling2D - input type must be Float32 or Float16");
  const int32_t h = static_cast<int32_t>(input->shape()[0]), w = static_cast<int32_t>(input->shape()[1]);
  const int32_t c = static_cast<int32_t>(input->shape()[2]);
  int32_t outW = 0, outH = 0;
  outputSizeFor(w, h, outW, outH);
  Ref<Tensor> result = reuseSeparateOutput(output, {outH, outW, c}, t, {input.get()});
  // Returning here keeps zero sizes away from the launch and leaves c at least 1 below, so "not
  // above 1" there means exactly the SINGLE_CHANNEL build.
  if (result->elementCount() == 0 || input->elementCount() == 0) return result;
  cl_kernel kernel = kernelFor(kernel_, "UPSAMPLING2D", "upsampling", "UpSampling2D", optionsFor(c, t));
  const cl_mem in = inputBuffer(*input), out = outputBuffer(*result);
  // The single-channel form takes no channel count, which shifts every later argument by one
  // place.
  const cl_int err = c > 1 ? setKernelArgs(kernel, in, w, h, c, out, outW, outH) : setKernelArgs(kernel, in, w, h, out, outW, outH);
  checkArgs(err, "OpenCLUpSampling2D - error setting args");
  // Rounding up covers a cut last block: 119 rows at factor 2 need 60 items. Channels are padded
  // to a multiple of the local size 8, so 3 channels launch 8 items.
  const size_t globalC[3] = {roundUpDiv(outW, factorX_), roundUpDiv(outH, factorY_), roundUpTo(c, 8)};
  const size_t localC[3] = {1, 1, 8};
  const size_t global1[2] = {globalC[0], globalC[1]}, local1[2] = {1, 1};
  cl_event* event = beginRun();
  const bool launched = c > 1 ? enqueue(kernel, 3, globalC, localC, event) : enqueue(kernel, 2, global1, local1, event);
  if (!launched) throwToHost("OpenCLUpSampling2D - could not clEnqueueNDRangeKernel");
  endRun("OpenCLUpSampling2D");
  return result;
}

}  // namespace tessel::ocl
