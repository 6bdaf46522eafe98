/*
 * Builds the native handles of the two pooling layers from definition records. Each constructor
 * lets the base Layer read the record first, fills in a default name if none was given, and passes
 * its primitive's result to setHandle. The primitives have to be bound, which initClass does,
 * before a layer is constructed; otherwise the constructor throws.
 */
#include "tessel/host/PoolingLayers.h"

#include <utility>

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"
#include "tessel/host/ModelText.h"
#include "tessel/host/PaddingField.h"

namespace tessel {

namespace {

// An absent list becomes a null value, not an empty array.
hostrt::Dyn intArray(const std::optional<std::vector<int32_t>>& list) {
  return list ? hostrt::makeTyped<hostrt::IntArray>(std::vector<int32_t>(*list)) : hostrt::Dyn();
}

// A [width, height] or [x, y] list in the library's [height, width] order.
hostrt::Dyn rowsFirst(const std::optional<std::vector<int32_t>>& list) {
  // A list of fewer than two entries has nothing to swap and passes unchanged; [3, 2] comes out as
  // [2, 3].
  if (!list || list->size() < 2) return intArray(list);
  std::vector<int32_t> swapped = *list;
  std::swap(swapped[0], swapped[1]);
  return intArray(swapped);
}

std::string intListText(const std::optional<std::vector<int32_t>>& list) {
  return list ? modeltext::intList(*list) : std::string("null");
}

}  // namespace

// ---- max pooling

void MaxPool::initClass(LibraryLoader& loader) { layCreateMaxPool.bindWith(loader, "tessel"); }

MaxPool::MaxPool(Model* model, const Definition& definition, Layer* input) : Layer(model, definition, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::MaxPool));
  kernelSize = definition::asIntegerList(definition, "kernelSize");
  strides = definition::asIntegerList(definition, "strides");
  padding = readPadding(definition);
  // Only the arguments are swapped. The fields keep the definition's order, which is what toString
  // prints.
  setHandle(layCreateMaxPool(modelHandle(), rowsFirst(kernelSize), rowsFirst(strides), encodePadding(padding)));
}

std::string MaxPool::toString() const {
  return "MaxPool(" + name().value_or("null") + ":" + intListText(kernelSize) + "/" + intListText(strides) + ")";
}

// ---- global pooling

void GlobalPool::initClass(LibraryLoader& loader) { layCreateGlobalPool.bindWith(loader, "tessel"); }

GlobalPool::GlobalPool(Model* model, const Definition& definition, Layer* input) : Layer(model, definition, input) {
  average = true;
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::GlobalPool));
  setHandle(layCreateGlobalPool(modelHandle(), average));
}

std::string GlobalPool::toString() const { return average ? "GlobalPool(Averge)" : "GlobalPool(Max)"; }

}  // namespace tessel
