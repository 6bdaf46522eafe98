// A separable, mask-weighted blur on the device made of two layer objects
// of one class (the "Blur" program, rules in cl/Blur.cl): the horizontal
// pass (runPair, "BLURX") writes Float32 sums [width, height, channels + 1],
// transposed; the vertical pass (runBlur, "BLURY") reads them so and writes
// UInt8 [height, width, channels], for another size and offsets when
// created so.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/native/gpu/OpenCLImageLayer.h"

namespace tessel::ocl {

class OpenCLBlur : public OpenCLImageLayer {
 public:
  // Channels from the format (1 for 100, 2 for 102, else 3); radius
  // blurRadiusFor(width, height).
  OpenCLBlur(OpenCLContext* context, bool horizontal, int32_t width, int32_t height, int32_t offsetX,
             int32_t offsetY, int32_t sourceWidth, int32_t sourceHeight, int32_t format);

  // The vertical pass over the horizontal pass's sums (Float32 of at least
  // source width x source height x (channels + 1) elements, else
  // "OpenCLBlurY - size mismatch").
  Ref<Tensor> runBlur(Ref<Tensor> source) override;
  // The horizontal pass: (image, -, mask).  "OpenCLBlurX - expected uploaded
  // image" without an image; "OpenCLBlurX - size mismatch" for an image or
  // mask smaller than what the kernel reads.
  Ref<Tensor> runPair(Ref<Tensor> image, const void* value, Ref<Tensor> mask) override;
  // The radius for a strength (ImageLayerSizes.h); a new radius rebuilds.
  void setStrength(double strength) override;

  int32_t radius() const { return radius_; }
  int32_t channels() const { return channels_; }
  const Ref<Tensor>& output() const { return output_; }

 private:
  const char* defineName() const { return horizontal_ ? "BLURX" : "BLURY"; }

  const bool horizontal_;
  const int32_t width_, height_, offsetX_, offsetY_, sourceWidth_, sourceHeight_;
  int32_t radius_;
  const int32_t channels_, format_;
  cl_kernel kernel_ = nullptr;
  Ref<Tensor> output_;
};

// The one-pass background blur (the "Blur" program as "BLURBG"): a box of
// the radius along each column, for images of the layer's size.
class OpenCLBgBlur : public OpenCLImageLayer {
 public:
  // Radius blurRadiusFor(width, height).
  OpenCLBgBlur(OpenCLContext* context, int32_t height, int32_t width);

  // (image [height, width, C]): UInt8 [height, width, C], made anew when C
  // changes.  "OpenCLBgBlur - expected uploaded image" without an image;
  // "OpenCLBgBlur - size mismatch" for one smaller than height x width x C.
  Ref<Tensor> runBlur(Ref<Tensor> image) override;
  void setStrength(double strength) override;

  int32_t radius() const { return radius_; }
  int32_t builtChannels() const { return builtChannels_; }
  const Ref<Tensor>& output() const { return output_; }

 private:
  const int32_t height_, width_;
  int32_t radius_;
  cl_kernel kernel_ = nullptr;
  int32_t builtChannels_ = 0;
  Ref<Tensor> output_;
};

}  // namespace tessel::ocl
