/*
 * Blends a byte mask with the previous result on the device, guided by two successive frames.
 * runFilter checks all inputs, then seeds output_ on the first run and launches the kernel into
 * it. The same tensor is returned each time, so a result kept by the caller is overwritten by the
 * next enabled run.
 */
#include "tessel/native/gpu/OpenCLOutputFilter.h"

#include <cstring>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/gpu/ImageKernelOptions.h"

namespace tessel::ocl {

namespace {
bool isFrame(const Tensor* t, int64_t height, int64_t width) {
  return t && t->dims() == 3 && t->shape()[0] == height && t->shape()[1] == width && t->shape()[2] == 3 &&
         (t->type() == TensorType::u8 || t->type() == TensorType::f32);
}
}  // namespace

Ref<Tensor> OpenCLOutputFilter::runUpdate(Ref<Tensor> previousFrame, Ref<Tensor> frame, Ref<Tensor> mask) {
  return runFilter(std::move(previousFrame), std::move(frame), nullptr, std::move(mask));
}

Ref<Tensor> OpenCLOutputFilter::runFilter(Ref<Tensor> previousFrame, Ref<Tensor> frame, Ref<Tensor> previous,
                                          Ref<Tensor> mask) {
  if (!(enabled_ & 1)) return mask;
  const char* mismatch = "OpenCLOutputFilter - size mismatch";
  const int64_t pixels = static_cast<int64_t>(width_) * height_;
  if (!isFrame(frame.get(), height_, width_)) throwToHost(mismatch);
  const bool bytes = frame->type() == TensorType::u8;
  // Only a switch between UInt8 and another type is bridged by using the current frame twice. A
  // missing previous frame, or a Float16 one beside a Float32 frame, still fails the next check.
  if (previousFrame && (previousFrame->type() == TensorType::u8) != bytes) previousFrame = frame;
  if (!isFrame(previousFrame.get(), height_, width_) || previousFrame->type() != frame->type()) throwToHost(mismatch);
  if (!mask || mask->type() != TensorType::u8) throwToHost(mismatch);
  requireBytes(mask.get(), pixels, mismatch);
  if (previous && previous->type() != TensorType::u8) throwToHost(mismatch);
  if (previous) requireBytes(previous.get(), pixels, mismatch);

  // Seeded with the mask, so a first run without a previous result filters the mask against itself
  // instead of unset bytes.
  if (!output_) {
    output_ = new Tensor(TensorType::u8, Shape{height_, width_, 1});
    std::memcpy(output_->cpuWrite<uint8_t>(), mask->cpuRead<uint8_t>(), static_cast<size_t>(pixels));
  }
  if (!previous) previous = output_;
  cl_kernel kernel = kernelFor(kernel_, "OUTPUTFILTER", "OutputFilter", "OutputFilter", outputFilterOptions(bytes));
  const cl_mem a = inputBuffer(*previousFrame), b = inputBuffer(*frame), p = inputBuffer(*previous);
  const cl_mem m = inputBuffer(*mask), out = outputBuffer(*output_);
  checkArgs(setKernelArgs(kernel, a, b, p, m, widthOf(*frame), heightOf(*frame), out, width_, height_),
            "OpenCLOutputFilter - error setting args");
  // Rows come first here: one step per 8 rows and per 16 columns, rounded up, so 100 x 100 gives
  // 13 x 7 groups of 16 items.
  const size_t global[3] = {roundUpDiv(height_, 8), roundUpDiv(width_, 16), 16};
  const size_t local[3] = {1, 1, 16};
  launch(kernel, 3, global, local, "OpenCLOutputFilter", "OpenCLOutputFilter - could not clEnqueueNDRangeKernel");
  return output_;
}

}  // namespace tessel::ocl
