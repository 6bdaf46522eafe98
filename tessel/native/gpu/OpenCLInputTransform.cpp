/*
 * Turns a camera-style or packed frame into the network's input on the device. uploadRun checks
 * the frame, sizes the plane buffers, copies the planes in and hands them to runTransform, which
 * can also be called directly with tensors. runTransform either answers plane 0 itself or launches
 * one kernel whose options and argument list depend on the formats. Because a passed-through frame
 * makes output_ and planes_[0] the same tensor, fitting and exchangeOutput both have to keep later
 * writes from landing in the wrong buffer.
 */
#include "tessel/native/gpu/OpenCLInputTransform.h"

#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/FrameUpload.h"
#include "tessel/native/gpu/ImageFormatTable.h"
#include "tessel/native/gpu/ImageKernelOptions.h"
#include "tessel/native/gpu/OpenCLContext.h"
#include "tessel/native/layers/ImageFormats.h"

namespace tessel::ocl {

namespace {

[[noreturn]] void badFrame() { throwToHost("OpenCLInputTransform - bad frame"); }

// Byte output in these two formats has a second tensor for chroma, which adds one kernel argument
// after the main output.
bool hasChromaOutput(bool byteOutput, int32_t outputFormat) {
  return byteOutput && (outputFormat == FormatNv12 || outputFormat == FormatNv21);
}

// A tensor of `shape` and `type` to reuse, or a new one.
Ref<Tensor> fitting(Ref<Tensor> kept, TensorType type, const Shape& shape, const Ref<Tensor>* planes) {
  // After a pass-through, output_ or chroma_ may still be a plane buffer. Reusing it here would
  // make the kernel write over the frame it is reading.
  for (int k = 0; k < 3; ++k)
    if (kept && kept == planes[k]) kept = nullptr;  // never convert into a plane buffer
  if (kept && kept->type() == type && kept->shape() == shape) return kept;
  return Ref<Tensor>(new Tensor(type, shape));
}

}  // namespace

OpenCLInputTransform::OpenCLInputTransform(OpenCLContext* context, int32_t inputFormat, int32_t outputWidth,
                                           int32_t outputHeight, int32_t outputFormat, bool byteOutput,
                                           int32_t cropMode)
    : OpenCLImageLayer(context),
      inputFormat_(inputFormat),
      outputWidth_(outputWidth),
      outputHeight_(outputHeight),
      byteOutput_(byteOutput),
      cropMode_(cropMode),
      orderClass_(imageFormatInfo(outputFormat).orderClass),
      outputFormat_(outputFormat) {}

Ref<Tensor> OpenCLInputTransform::run2(Ref<Tensor>, Ref<Tensor>, Ref<Tensor>) {
  throwToHost("InputTransform - use uploadRun");
}

Ref<Tensor> OpenCLInputTransform::getInputBuffer(int32_t index) {
  return index >= 0 && index < 3 ? planes_[index] : nullptr;
}

void OpenCLInputTransform::setImageFormat(int32_t code) {
  if (code < 0 || code > 2) throwToHost("OpenCLInputTransform - bad colour matrix " + std::to_string(code));
  // The matrix index is part of the option text, so the kernel built for the old index no longer
  // fits. Setting the same index again keeps the kernel.
  if (code != yuvTransform_) kernel_ = nullptr;
  yuvTransform_ = code;
}

Ref<Tensor> OpenCLInputTransform::exchangeOutput(Ref<Tensor> output) {
  Ref<Tensor> present = output_;
  // With a different element type the given tensor is not kept. Plane buffer 0 goes too, as it may
  // be the very tensor now handed to the caller, and the next upload would overwrite it.
  if (output_ && output && output->type() != output_->type()) {
    output_ = nullptr;
    planes_[0] = nullptr;
    return present;
  }
  // After a pass-through the output is also the upload target, so the given tensor takes over both
  // roles. Otherwise the next upload would write into the tensor the caller has just taken. If the
  // given one is null or too small, uploadRun makes a new plane.
  if (output_ && output_ == planes_[0]) planes_[0] = output;
  output_ = std::move(output);
  return present;
}

Ref<Tensor> OpenCLInputTransform::uploadRun(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                                            int32_t frameWidth, int32_t frameHeight, int32_t rowStride) {
  const int32_t planeCount = imageFormatInfo(inputFormat_).inputPlanes;
  const uint8_t* given[3] = {plane0, plane1, plane2};
  if (!frameAcceptable(inputFormat_, frameWidth, frameHeight, rowStride)) badFrame();
  for (int k = 0; k < planeCount; ++k)
    if (!given[k]) badFrame();
  const PlaneLayout layout = planeLayout(inputFormat_, frameWidth, frameHeight, rowStride);
  // Size alone is not enough: a smaller frame would fit the old buffer, but the tensor's shape
  // would be wrong, and that tensor may become the output. The byte check below also catches a
  // plane replaced through exchangeOutput.
  const bool remake = layout.pitch != uploadPitch_ || frameHeight != uploadHeight_;
  for (int k = 0; k < planeCount; ++k)
    if (!planes_[k] || remake || planes_[k]->byteSize() < layout.bytes[k])
      planes_[k] = new Tensor(TensorType::u8, layout.shapes[k]);
  uploadedWidth_ = frameWidth;
  uploadPitch_ = static_cast<int32_t>(layout.pitch);
  uploadHeight_ = frameHeight;

  static const char* const kUploadMessages[3] = {"OpenCLInputTransform - Could not upload buffer0",
                                                 "OpenCLInputTransform - Could not upload buffer1",
                                                 "OpenCLInputTransform - Could not upload buffer2"};
  auto write = Cl::clEnqueueWriteBuffer();
  for (int k = 0; k < planeCount; ++k) {
    // Only plane 0 is shifted by the layout's first byte; the other planes are copied from their
    // pointers as given.
    const uint8_t* from = k == 0 ? plane0 + layout.firstByte : given[k];
    const cl_mem buffer = outputBuffer(*planes_[k]);
    // Blocking: the frame's memory is the caller's again when this returns.
    const cl_int err = write ? write(context_->queue, buffer, CL_TRUE, 0, static_cast<size_t>(layout.bytes[k]), from, 0,
                                     nullptr, nullptr)
                             : CL_INVALID_OPERATION;
    // A missing entry point ends here as well, through CL_INVALID_OPERATION. Planes before k have
    // been written by then, and their byte counts recorded.
    if (err != CL_SUCCESS) throwToHost(kUploadMessages[k]);
    uploadedBytes_[k] = layout.bytes[k];
  }
  if (auto flush = Cl::clFlush()) flush(context_->queue);
  return runTransform(planes_[0], planes_[1], planes_[2], frameWidth, frameHeight, rowStride);
}

Ref<Tensor> OpenCLInputTransform::runTransform(Ref<Tensor> t0, Ref<Tensor> t1, Ref<Tensor> t2, int32_t frameWidth,
                                               int32_t frameHeight, int32_t rowStride) {
  // Checked again because callers may come here without uploadRun, with tensors of their own; each
  // one must then hold its plane's bytes.
  if (!frameAcceptable(inputFormat_, frameWidth, frameHeight, rowStride)) badFrame();
  const PlaneLayout layout = planeLayout(inputFormat_, frameWidth, frameHeight, rowStride);
  const Ref<Tensor>* given[3] = {&t0, &t1, &t2};
  const int32_t planeCount = imageFormatInfo(inputFormat_).inputPlanes;
  for (int k = 0; k < planeCount; ++k)
    requireBytes(given[k]->get(), layout.bytes[k], "OpenCLInputTransform - bad frame");

  const bool outputSize = frameWidth == outputWidth_ && frameHeight == outputHeight_;
  // Passing through needs equal sizes and rows without padding: at width 640 the stride must be
  // 1920, and a stride of 2048 goes to the kernel. The width compared is the one recorded by the
  // last uploadRun.
  if (byteOutput_ && outputSize && packedFramePassesThrough(inputFormat_, outputFormat_) &&
      rowStride == 3 * uploadedWidth_) {
    output_ = t0;
    return t0;
  }
  // The two-plane case has one byte per luma pixel, so width 640 needs stride 640. Plane 1 becomes
  // the chroma output, while the return value carries luma only.
  if (byteOutput_ && outputSize && (inputFormat_ == FormatNv12 || inputFormat_ == FormatNv21) &&
      inputFormat_ == outputFormat_ && rowStride == uploadedWidth_) {
    output_ = t0;
    chroma_ = t1;
    return t0;
  }

  const UsedRegion used =
      usedRegion(layout.bytesPerPixel, frameWidth, frameHeight, rowStride, outputWidth_, outputHeight_, cropMode_);
  const int32_t channels = byteOutput_ ? imageFormatInfo(outputFormat_).outputChannels : 3;
  // Float output has three channels whatever the output format; byte output takes its count from
  // the format table. A kept tensor of another type or shape is replaced.
  output_ = fitting(output_, byteOutput_ ? TensorType::u8 : TensorType::f32,
                    Shape{outputHeight_, outputWidth_, channels}, planes_);
  const bool chroma = hasChromaOutput(byteOutput_, outputFormat_);
  // Chroma has half the height and width with two bytes per position: a 1280 x 720 output gives
  // {360, 640, 2}. Odd sizes round down.
  if (chroma) chroma_ = fitting(chroma_, TensorType::u8, Shape{outputHeight_ / 2, outputWidth_ / 2, 2}, planes_);

  cl_kernel kernel = kernelFor(kernel_, "INPUT", "InputTransform", "InputTransform",
                               inputTransformOptions(inputFormat_, byteOutput_, outputFormat_, yuvTransform_));
  geometry_[0] = outputWidth_, geometry_[1] = outputHeight_;
  geometry_[2] = used.width, geometry_[3] = used.height;
  geometry_[4] = rowStride, geometry_[5] = static_cast<int32_t>(used.start);
  const cl_mem p0 = inputBuffer(*t0);
  const cl_mem p1 = planeCount > 1 ? inputBuffer(*t1) : nullptr;
  const cl_mem p2 = planeCount > 2 ? inputBuffer(*t2) : nullptr;
  const cl_mem out = outputBuffer(*output_);
  const cl_mem chromaOut = chroma ? outputBuffer(*chroma_) : nullptr;
  const int32_t* g = geometry_;
  // Argument positions shift with the formats and must match the kernel built from the same
  // options. Two planes with chroma take 0 and 1 for planes, 2 for the output, 3 for chroma and 4
  // to 9 for geometry; one plane without chroma puts the output at 1 and geometry at 2 to 7.
  cl_int err = setKernelArgs(kernel, p0);
  cl_uint next = 1;
  if (planeCount > 1) err |= setArgsFrom(kernel, next++, p1);
  if (planeCount > 2) err |= setArgsFrom(kernel, next++, p2);
  err |= setArgsFrom(kernel, next++, out);
  if (chroma) err |= setArgsFrom(kernel, next++, chromaOut);
  err |= setArgsFrom(kernel, next, g[0], g[1], g[2], g[3], g[4], g[5]);
  checkArgs(err, "OpenCLInputTransform - error setting args");
  // One work item stands for a block of two rows by four columns, rounded up so that partial
  // blocks at the edges are covered: 1280 x 720 gives 360 x 320 items, and a height of 225 gives
  // 113. The null local size leaves the grouping to the driver.
  const size_t global[2] = {roundUpDiv(outputHeight_, 2), roundUpDiv(outputWidth_, 4)};
  launch(kernel, 2, global, nullptr, "OpenCLInputTransform", "OpenCLInputTransform - could not clEnqueueNDRangeKernel");
  return output_;
}

}  // namespace tessel::ocl
