// Repeated Gaussian smoothing or extraction at one size without rebuilding
// the layer: a private graph of an InputLayer feeding one GaussianExtract,
// kept while the size (and, for `extract`, the rotation) stays the same.
//
// The filter is itself the definition record of the GaussianExtract it
// builds: a rebuilt layer takes the filter's current targetWidth,
// targetHeight, sigmaX, sigmaY, outputScale, rotation and transform.
//
// Results: `run` and `extract` answer the current layer's own output, which
// the next call at the same size refills in place; the caller neither
// releases it nor keeps it past that call.  When the layer is rebuilt or the
// filter released (or destroyed), that last result becomes the caller's.
// The one-shot forms answer a new tensor the caller owns and releases.
#pragma once

#include <cstdint>
#include <memory>

#include "tessel/host/GaussianExtract.h"
#include "tessel/host/Transform.h"

namespace tessel {

class GaussianFilter : public Definition {
 public:
  // Sigmas -1: automatic.
  explicit GaussianFilter(double sigmaX = -1, double sigmaY = -1, double outputScale = 1, double rotation = 0,
                          TransformRef transform = nullptr);
  // As release().
  ~GaussianFilter() override;
  GaussianFilter(const GaussianFilter&) = delete;
  GaussianFilter& operator=(const GaussianFilter&) = delete;

  // Smoothed at the input's own width and height (Float32).  The rotation
  // is not compared: a layer rebuilt here keeps the last `extract`'s.
  Tensor run(const Tensor& tensor);
  // A width x height Gaussian-weighted extraction (Float32).  A NaN
  // rotation always rebuilds.
  Tensor extract(const Tensor& tensor, int32_t width, int32_t height, double rotation = 0);
  // Drops the layers; later calls fail "GaussianFilter - released".  The
  // last result stays alive and is the caller's.  A second call does
  // nothing.
  void release();
  bool released() const { return !input0; }

  // One-shot extraction with automatic sigmas and output scale 1.
  static Tensor extractOnce(const Tensor& tensor, int32_t width, int32_t height, double rotation = 0,
                            const TransformRef& transform = nullptr);
  // One-shot smoothing at the input's size with the given sigmas.
  static Tensor runOnce(const Tensor& tensor, double sigmaX, double sigmaY, double outputScale = 1);

  // The definition record of the layer it builds.
  hostrt::Dyn get(std::string_view name) const override;

  double sigmaX;
  double sigmaY;
  double rotation;
  double outputScale;
  int32_t targetWidth = -1;
  int32_t targetHeight = -1;
  TransformRef transform;
  std::unique_ptr<GaussianExtract> layer;
  std::unique_ptr<InputLayer> input0;

 private:
  void rebuild();
  void dropLayer();
  Tensor runLayer(const Tensor& tensor);
};

}  // namespace tessel
