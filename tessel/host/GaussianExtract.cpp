/*
 * Reads the sampling settings from a definition, creates the native layer with them and applies a
 * transform if the definition has one. The settings are read once, in the constructor, so changing
 * the fields afterwards does not reach the native layer.
 */
#include "tessel/host/GaussianExtract.h"

#include "tessel/host/BilinearResize.h"
#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

void GaussianExtract::initClass(LibraryLoader& loader) { layCreateGaussianExtract.bindWith(loader, "tessel"); }

GaussianExtract::GaussianExtract(Model* model, const Definition& d, Layer* input) : Layer(model, d, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::GaussianExtract));
  targetWidth = definition::asInteger(d, "targetWidth", 640);
  targetHeight = definition::asInteger(d, "targetHeight", 480);
  // Unreadable text gives NaN here, whereas the two sizes above fall back to their defaults.
  sigmaX = definition::asNumber(d, "sigmaX", -1);
  sigmaY = definition::asNumber(d, "sigmaY", -1);
  outputScale = definition::asNumber(d, "outputScale", 1);
  rotation = definition::asNumber(d, "rotation", 0);
  // The library is told the values as they are: -1 reaches it as -1.
  setHandle(layCreateGaussianExtract(modelHandle(), targetWidth, targetHeight, outputScale, sigmaX, sigmaY, rotation));
  if (const std::optional<Transform> t = definitionTransform(d)) setTransform(*t);
}

std::string GaussianExtract::toString() const {
  return "GaussianExtract(" + std::to_string(targetWidth) + " " + std::to_string(targetHeight) + ")";
}

// The buffer is taken before the layer's own reference is replaced by an empty tensor. Clearing
// the valid flag goes with that, since the layer no longer holds a result to answer with.
Tensor GaussianExtract::takeResult() {
  Tensor result = resultBuffer();
  setResultBuffer(Tensor());
  setValid(false);
  return result;
}

}  // namespace tessel
