/*
 * Reads the stride, gives the layer a default name if it has none, and creates the native layer
 * through a primitive that initClass has to bind beforehand.
 */
#include "tessel/host/Reorg.h"

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

void Reorg::initClass(LibraryLoader& loader) { layCreateReorg.bindWith(loader, "tessel"); }

Reorg::Reorg(Model* model, const Definition& definition, Layer* input) : Layer(model, definition, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Reorg));
  stride = definition::asInteger(definition, "stride", 2);
  setHandle(layCreateReorg(modelHandle(), stride));
}

std::string Reorg::toString() const { return "Reorg(" + name().value_or("null") + ":" + std::to_string(stride) + ")"; }

}  // namespace tessel
