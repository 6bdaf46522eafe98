// Gaussian-weighted sampling of an image tensor onto a grid of
// targetWidth x targetHeight points: smoothing and down-scaling in one pass,
// optionally about a rotated grid, times an output scale.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/host/Layer.h"

namespace tessel {

class GaussianExtract : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Fields "targetWidth" (640), "targetHeight" (480), "sigmaX" (-1),
  // "sigmaY" (-1), "outputScale" (1), "rotation" (0, radians), "transform"
  // (none).  A sigma of 0 or below is automatic: 0.71 times the step
  // between output samples; with an automatic sigma and no transform the
  // library stretches the input onto the target size and turns the grid by
  // the rotation, otherwise the grid is the transform (or the identity).
  GaussianExtract(Model* model, const Definition& definition, Layer* input);

  // "GaussianExtract(" targetWidth " " targetHeight ")".
  std::string toString() const override;

  // Hands the cached result to the caller (see BilinearResize::takeResult).
  Tensor takeResult();

  int32_t targetWidth = 640;
  int32_t targetHeight = 480;
  double sigmaX = -1;
  double sigmaY = -1;
  double outputScale = 1;
  double rotation = 0;

  static inline Primitive<"oiiddddo"> layCreateGaussianExtract{"layCreateGaussianExtract"};
};

}  // namespace tessel
