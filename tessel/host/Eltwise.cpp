/*
 * Binds the native element-wise primitives and builds the native layer from the definition's "op"
 * field. The constructor checks the code before creating the handle; the setters then act on that
 * handle, and only the crop is also remembered in fields.
 */
#include "tessel/host/Eltwise.h"

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/Error.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

void Eltwise::initClass(LibraryLoader& loader) {
  layCreateEltwise.bindWith(loader, "tessel");
  laySetCropIndex.bindWith(loader, "tessel");
  laySetActivation.bindWith(loader, "tessel");
}

Eltwise::Eltwise(Model* model, const Definition& definition, Layer* input0, Layer* input1)
    : Layer(model, definition, input0, input1) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Eltwise));
  const hostrt::Dyn field = definition.get("op");
  // asText is empty only for an absent or null field, which separates the SUM default from a bad
  // value.
  if (const std::optional<std::string> text = definition::asText(field)) {
    // The fallback -1 lies below PROD, so text that is no number fails the range check, which also
    // keeps the opNames index in bounds; "2" selects MAX.
    op = definition::asInteger(field, -1);
    if (op < PROD || op > MAX) throw Error("Eltwise - unknown op " + *text);
  } else {
    op = SUM;
  }
  opName = opNames[static_cast<size_t>(op)];
  cropIndex = 0;
  cropX = 0;
  cropY = 0;
  setHandle(layCreateEltwise(modelHandle(), op));
}

// The native element-wise layer computes none and ReLU only and keeps its
// previous code for any other, which would leave the activation silently
// undone.
void Eltwise::setActivation(int32_t code) {
  if (code != ACT_LINEAR && code != ACT_RELU) throw Error("Eltwise - unsupported activation " + std::to_string(code));
  laySetActivation(handle(), code);
}

void Eltwise::setCropIndex(int32_t index, int32_t x, int32_t y) {
  cropIndex = index;
  cropX = x;
  cropY = y;
  laySetCropIndex(handle(), index, x, y);
}

std::string Eltwise::toString() const { return "Eltwise(" + opName + " " + name().value_or("null") + ")"; }

}  // namespace tessel
