// The device input transform: uploads a frame's planes into plane buffers
// and converts them into the network's input tensor with the "INPUT"
// program, computing per pixel what the processor InputTransform computes.
// Frames already in the output's layout pass through without a kernel.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLInputTransform : public OpenCLImageLayer {
 public:
  // The settings of createInputTransform without the processor-only
  // option (the context answers none when it is set).
  OpenCLInputTransform(OpenCLContext* context, int32_t inputFormat, int32_t outputWidth, int32_t outputHeight,
                       int32_t outputFormat, bool byteOutput, int32_t cropMode);

  std::string getName() const override { return "OpenCLInputTransform"; }
  // Writes the planes (blocking: the caller may reuse its frame at once),
  // flushes the queue and converts.  "OpenCLInputTransform - bad frame" for
  // a frame it cannot take whole (FrameUpload.h: frameAcceptable, a missing
  // plane); "OpenCLInputTransform - Could not upload buffer0/1/2".
  Ref<Tensor> uploadRun(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int32_t frameWidth,
                        int32_t frameHeight, int32_t rowStride) override;
  // Converts planes that are already tensors (each must hold the bytes of
  // its plane: "OpenCLInputTransform - bad frame"); answers the output, or
  // plane 0 itself when the frame passes through.
  Ref<Tensor> runTransform(Ref<Tensor> plane0, Ref<Tensor> plane1, Ref<Tensor> plane2, int32_t frameWidth,
                           int32_t frameHeight, int32_t rowStride) override;
  // "InputTransform - use uploadRun".
  Ref<Tensor> run2(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> output) override;
  Ref<Tensor> getInputBuffer(int32_t index) override;
  Ref<Tensor> getCachedOutput() override { return output_; }
  int32_t outputSlot() const override { return 0; }
  // Answers the present output; the given tensor becomes the output of the
  // next run (one of another element type drops the output and plane
  // buffer 0 instead).  A buffer of another shape is replaced at the next
  // run, never written past.
  Ref<Tensor> exchangeOutput(Ref<Tensor> output) override;
  // The colour-matrix index (0 .. 2, else "OpenCLInputTransform - bad
  // colour matrix N"); another index rebuilds the kernel at the next run.
  void setImageFormat(int32_t code) override;

  // ---- state for tests
  const Ref<Tensor>& chromaOutput() const { return chroma_; }
  int32_t orderClass() const { return orderClass_; }
  int32_t uploadedWidth() const { return uploadedWidth_; }
  int32_t uploadPitch() const { return uploadPitch_; }
  int32_t uploadHeight() const { return uploadHeight_; }
  // Bytes written into each plane buffer by the last upload.
  const int64_t* uploadedBytes() const { return uploadedBytes_; }
  // The arguments after the tensors of the last conversion: output width
  // and height, used width and height, stride, start offset.
  const int32_t* lastGeometry() const { return geometry_; }

 private:
  const int32_t inputFormat_, outputWidth_, outputHeight_;
  int32_t uploadedWidth_ = 0, uploadHeight_ = 0, uploadPitch_ = 0;
  cl_kernel kernel_ = nullptr;
  Ref<Tensor> output_, chroma_;
  Ref<Tensor> planes_[3];
  const bool byteOutput_;
  const int32_t cropMode_, orderClass_;
  int32_t yuvTransform_ = 0;
  const int32_t outputFormat_;
  int64_t uploadedBytes_[3] = {0, 0, 0};
  int32_t geometry_[6] = {0, 0, 0, 0, 0, 0};
};

}  // namespace tessel::ocl
