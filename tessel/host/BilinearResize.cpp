/*
 * Wraps the native bilinear resize as a layer and offers it as a one-shot call. The constructor
 * reads the sizes, creates the native layer and applies a transform last; run chains an input
 * layer to such a layer without a model, computes it and detaches the result before both are
 * destroyed.
 */
#include "tessel/host/BilinearResize.h"

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

std::optional<Transform> definitionTransform(const Definition& d) {
  const hostrt::Dyn t = d.get("transform");
  if (t.isNull() || t.type() == htNull) return std::nullopt;
  if (t.type() != htObject) throw Error("transform - expected a record");
  Transform m;
  // A record holding only tx = 5 yields 1, 0, 0, 1, 5, 0.
  m.m00 = definition::asNumber(hostrt::getField(t, "m00"), 1);
  m.m01 = definition::asNumber(hostrt::getField(t, "m01"), 0);
  m.m10 = definition::asNumber(hostrt::getField(t, "m10"), 0);
  m.m11 = definition::asNumber(hostrt::getField(t, "m11"), 1);
  m.tx = definition::asNumber(hostrt::getField(t, "tx"), 0);
  m.ty = definition::asNumber(hostrt::getField(t, "ty"), 0);
  return m;
}

void BilinearResize::initClass(LibraryLoader& loader) { layCreateBilinearResize.bindWith(loader, "tessel"); }

BilinearResize::BilinearResize(Model* model, const Definition& d, Layer* input) : Layer(model, d, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::BilinearResize));
  targetWidth = definition::asInteger(d, "targetWidth", 640);
  targetHeight = definition::asInteger(d, "targetHeight", 480);
  setHandle(layCreateBilinearResize(modelHandle(), targetWidth, targetHeight));
  if (const std::optional<Transform> t = definitionTransform(d)) setTransform(*t);
}

std::string BilinearResize::toString() const {
  return "BilinearResize(" + std::to_string(targetWidth) + " " + std::to_string(targetHeight) + ")";
}

// The buffer is read before it is replaced by an empty tensor, and the layer is marked invalid
// because it no longer holds a result.
Tensor BilinearResize::takeResult() {
  Tensor result = resultBuffer();
  setResultBuffer(Tensor());
  setValid(false);
  return result;
}

Tensor BilinearResize::run(const Tensor& tensor, int32_t width, int32_t height, const Transform* transform) {
  InputLayer input(nullptr);
  RecordDefinition d;
  hostrt::setField(d.record(), "targetHeight", hostrt::makeInt(height));
  hostrt::setField(d.record(), "targetWidth", hostrt::makeInt(width));
  // Declared after the input layer, so it goes first.
  BilinearResize layer(nullptr, d, &input);
  if (transform) layer.setTransform(*transform);
  // The input must be set before getOutput, which computes from it.
  input.set(tensor);
  layer.getOutput();
  return layer.takeResult();
}

}  // namespace tessel
