/*
 * Builds both crop layers on one kind of native layer, made at once in the constructor from two
 * integers, horizontal before vertical. Crop passes offsets and Crop2D passes amounts. An
 * activation set on either goes through passActivation to the first input.
 */
#include "tessel/host/CropLayers.h"

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/Error.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

namespace {

// The activation goes to the layer feeding `crop`.
void passActivation(const Layer& crop, int32_t code) {
  // Both an empty input list and a null first entry end in the failure below.
  Layer* source = crop.inputs().empty() ? nullptr : crop.inputs()[0];
  if (!source) throw Error("Bad input0 in " + crop.toString());
  source->setActivation(code);
}

}  // namespace

// ---- crop to the second input's size

void Crop::initClass(LibraryLoader& loader) { layCreateCrop.bindWith(loader, "tessel"); }

Crop::Crop(Model* model, const Definition& definition, Layer* input0, Layer* input1)
    : Layer(model, definition, input0, input1) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Crop));
  offsetX = 0;
  offsetY = 0;
  // An offset of {4, 7} gives offsetY 4 and offsetX 7; {4} gives 4 for both. The emptiness test
  // guards the read of entry 0.
  if (const auto offset = definition::asIntegerList(definition, "offset"); offset && !offset->empty()) {
    offsetY = (*offset)[0];
    offsetX = offset->size() > 1 ? (*offset)[1] : (*offset)[0];
  }
  // Only the offsets are passed here, not the size of the second input.
  setHandle(layCreateCrop(modelHandle(), offsetX, offsetY));
}

void Crop::setActivation(int32_t code) { passActivation(*this, code); }

std::string Crop::toString() const { return "Crop(" + name().value_or("null") + ")"; }

// ---- crop by amounts

void Crop2D::initClass(LibraryLoader& loader) { layCreateCrop.bindWith(loader, "tessel"); }

Crop2D::Crop2D(Model* model, const Definition& definition, Layer* input) : Layer(model, definition, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Crop2D));
  cropX = definition::asInteger(definition, "cropX", 0);
  cropY = definition::asInteger(definition, "cropY", 0);
  setHandle(layCreateCrop(modelHandle(), cropX, cropY));
}

void Crop2D::setActivation(int32_t code) { passActivation(*this, code); }

std::string Crop2D::toString() const {
  return "Crop2D(" + name().value_or("null") + "," + std::to_string(cropX) + "," + std::to_string(cropY) + ")";
}

}  // namespace tessel
