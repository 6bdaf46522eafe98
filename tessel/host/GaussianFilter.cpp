/*
 * Runs a GaussianExtract layer directly on tensors, without a model. The object serves as the
 * layer's definition: the layer's constructor reads its settings back through get(), so they must
 * be up to date before rebuild(). The layer is kept between calls and rebuilt when the target size
 * or, in extract(), the rotation changes. After release() both entry points fail.
 */
#include "tessel/host/GaussianFilter.h"

namespace tessel {

GaussianFilter::GaussianFilter(double sx, double sy, double scale, double rot, TransformRef t)
    : sigmaX(sx), sigmaY(sy), rotation(rot), outputScale(scale), transform(std::move(t)),
      input0(std::make_unique<InputLayer>(nullptr)) {}

GaussianFilter::~GaussianFilter() {
  try {
    release();
  } catch (...) {
    // Nothing more to give back.
  }
}

hostrt::Dyn GaussianFilter::get(std::string_view name) const {
  if (name == "targetWidth") return hostrt::makeInt(targetWidth);
  if (name == "targetHeight") return hostrt::makeInt(targetHeight);
  if (name == "sigmaX") return hostrt::makeFloat(sigmaX);
  if (name == "sigmaY") return hostrt::makeFloat(sigmaY);
  if (name == "outputScale") return hostrt::makeFloat(outputScale);
  if (name == "rotation") return hostrt::makeFloat(rotation);
  if (name == "transform" && transform) return transform->toHost();
  // Unknown names and a missing transform give an empty value, which the definition readers treat
  // as absent.
  return {};
}

// The current layer goes; its last result stays alive for the caller.
void GaussianFilter::dropLayer() {
  if (!layer) return;
  // The returned tensor is dropped on purpose; the call just detaches the result from the layer
  // before the layer is destroyed.
  layer->takeResult();
  layer.reset();
}

void GaussianFilter::rebuild() {
  dropLayer();
  // If this throws, layer stays null, since dropLayer() has already cleared it.
  layer = std::make_unique<GaussianExtract>(nullptr, *this, input0.get());
}

Tensor GaussianFilter::runLayer(const Tensor& tensor) {
  input0->set(tensor);
  return layer->getOutput();
}

// The target is the tensor's own size, so this smooths without rescaling. The rotation stays as
// the constructor or the last extract() left it.
Tensor GaussianFilter::run(const Tensor& tensor) {
  if (released()) throw Error("GaussianFilter - released");
  const int32_t w = tensor.width(), h = tensor.height();
  // A layer whose building failed is built again.
  if (!layer || w != targetWidth || h != targetHeight) {
    targetWidth = w;
    targetHeight = h;
    rebuild();
  }
  return runLayer(tensor);
}

Tensor GaussianFilter::extract(const Tensor& tensor, int32_t width, int32_t height, double rot) {
  if (released()) throw Error("GaussianFilter - released");
  // A NaN on either side counts as a change.
  if (!layer || width != targetWidth || height != targetHeight || rot != rotation) {
    targetWidth = width;
    targetHeight = height;
    rotation = rot;
    rebuild();
  }
  return runLayer(tensor);
}

void GaussianFilter::release() {
  // The layer goes first because it was built on a raw pointer to input0. A repeated call, as from
  // the destructor, finds nothing left to do.
  dropLayer();
  input0.reset();
}

Tensor GaussianFilter::extractOnce(const Tensor& tensor, int32_t width, int32_t height, double rot,
                                   const TransformRef& t) {
  // Both sigmas are -1, which leaves the smoothing width to the library.
  GaussianFilter filter(-1, -1, 1, rot, t);
  const Tensor result = filter.extract(tensor, width, height, rot);
  filter.release();
  return result;
}

Tensor GaussianFilter::runOnce(const Tensor& tensor, double sx, double sy, double scale) {
  GaussianFilter filter(sx, sy, scale, 0, nullptr);
  // The result is held here before release(), which detaches it from the layer, so it outlives the
  // temporary filter.
  const Tensor result = filter.run(tensor);
  filter.release();
  return result;
}

}  // namespace tessel
