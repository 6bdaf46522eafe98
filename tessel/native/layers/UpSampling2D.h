// Enlarges (or shrinks) an H x W x C tensor by a horizontal and a vertical
// factor: nearest neighbour, or bilinear with source position = output
// position / scale (mode 1) or with half-pixel centres (mode 2).  Every
// output value can pass through a fixed contrast map that stretches
// 95.625 .. 159.375 to 0 .. 255.  Output rows are computed in parallel.
//
// Types: Int8, UInt8, Int32, Float32.  Float32 and the 8-bit types compute
// in single precision, Int32 in double; integers are truncated when stored.
// Copies are exact.
#pragma once

#include <cstdint>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

enum ResizeMode : int32_t {
  ResizeNearest = 0,
  ResizeBilinear = 1,           // source = output / scale
  ResizeBilinearHalfPixel = 2,  // source = (output + 0.5) / scale - 0.5
};

// 0 up to 95.625, 255 from 159.375, else 4 v - 382.5.
inline float contrastMap(float v) {
  if (v <= 95.625f) return 0.0f;
  if (v >= 159.375f) return 255.0f;
  return 4.0f * v - 382.5f;
}
inline double contrastMap(double v) {
  if (v <= 95.625) return 0.0;
  if (v >= 159.375) return 255.0;
  return 4.0 * v - 382.5;
}

class UpSampling2D : public Layer {
 public:
  // The scales are kept in single precision; a mode above 0 interpolates.
  static UpSampling2D* create(double scaleX, double scaleY, int32_t resizeMode, bool contrastMap);

  ~UpSampling2D() override;
  std::string getName() const override { return "UpSampling2D"; }
  // "UpSampling2D only supports H*W*C tensors", "UpSampling2D - unsupported
  // pixel type", "UpSampling2D - bad output size".
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void runRows(int32_t workerIndex) override;
  // An explicit output size; -1 leaves that side to the scale.
  bool setOutputSize(int32_t width, int32_t height) override;
  void getGraphInfo(GraphInfo& info) override;
  bool supportsInt8() const override { return true; }

  // The output size for an input of width x height.
  void outputSizeFor(int32_t width, int32_t height, int32_t& outWidth, int32_t& outHeight) const;

 private:
  UpSampling2D(float scaleX, float scaleY, int32_t mode, bool contrast);
  template <class T>
  void rowsAs(int32_t worker);

  float scaleX_, scaleY_;
  int32_t inputWidth_ = 0, inputHeight_ = 0;
  int32_t outputWidth_ = -1, outputHeight_ = -1;  // explicit size
  int32_t channels_ = 0;
  bool interpolate_, halfPixel_, contrastMap_, identityMap_;
  std::vector<std::vector<unsigned char>> scratchRows_;
  // The run in progress.
  int32_t runWidth_ = 0, runHeight_ = 0;
  TensorType runType_ = TensorType::f32;
  const unsigned char* source_ = nullptr;
  unsigned char* destination_ = nullptr;
};

}  // namespace tessel
