// Resizing an image tensor by bilinear interpolation: a layer over the
// library's bilinear resize, and the one-shot `run` built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessel/host/Layer.h"
#include "tessel/host/Transform.h"

namespace tessel {

// The "transform" field of a definition record: a record with the fields
// m00, m01, m10, m11, tx, ty (Transform::toHost); absent or null: none.
// Missing entries take the identity's values.
std::optional<Transform> definitionTransform(const Definition& definition);

class BilinearResize : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Fields "targetWidth" (640), "targetHeight" (480), "transform" (none).
  // Without a model the layer runs on the processor.
  BilinearResize(Model* model, const Definition& definition, Layer* input);

  // "BilinearResize(" targetWidth " " targetHeight ")".
  std::string toString() const override;

  // A new tensor of `tensor` resized to width x height, in the input's
  // element type; `transform` maps output pixels to input positions instead
  // of the plain stretch.  The caller owns and releases the result; the
  // input is left as it was.  The temporary layers go however the call ends.
  static Tensor run(const Tensor& tensor, int32_t width, int32_t height, const Transform* transform = nullptr);

  int32_t targetWidth = 640;
  int32_t targetHeight = 480;

  static inline Primitive<"oiio"> layCreateBilinearResize{"layCreateBilinearResize"};

  // Hands the cached result to the caller: the layer forgets it, so
  // destroying the layer leaves it alive.
  Tensor takeResult();
};

}  // namespace tessel
