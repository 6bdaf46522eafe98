/*
 * Turns the native soft-max and region-decoding layers into host layers and shapes their raw
 * results into records. Each constructor lets the base class link the input, settles a name, then
 * creates the native layer, so initClass must have bound the creator first. Ranking reads the
 * cached output and runs nothing, while box naming edits the records that the base class fetched.
 */
#include "tessel/host/Heads.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"
#include "tessel/host/ModelText.h"

namespace tessel {

namespace {

// Splits at every ",", pieces unchanged.
std::vector<std::string> splitCommas(const std::string& text) {
  // The text after the last comma is a piece too, so "a,,b" gives "a", "" and "b", and an empty
  // text gives one empty piece.
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return pieces;
    start = comma + 1;
  }
}

// A whole number from a field's text (decimal or "0x"); 0 when none reads.
int32_t wholeNumber(const Definition& d, std::string_view name) {
  const std::optional<std::string> text = definition::asText(d, name);
  return text ? modeltext::readNumber(*text).value_or(0) : 0;
}

}  // namespace

// ---- Softmax

void Softmax::initClass(LibraryLoader& loader) { layCreateSoftmax.bindWith(loader, "tessel"); }

Softmax::Softmax(Model* model, const Definition& definition, Layer* input) : Layer(model, definition, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Softmax));
  setHandle(layCreateSoftmax(modelHandle()));
}

hostrt::Dyn Softmax::getClasses() {
  // The latest output, through whichever of getOutput and allOutputs made
  // it; none when a batch run gave it back.
  const Tensor output = cachedOutput();
  if (!output || output.isReleased()) return Dyn();

  // `values` refers into the array that `all` holds, so `all` has to outlive the sort and the loop
  // below.
  const Dyn all = output.getFloats();
  const std::vector<double>& values = hostrt::as<hostrt::DoubleArray>(all)->items;
  std::vector<int32_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // Highest first on a total key: NaN after every number; the stable sort
  // keeps ascending classId among equals.
  std::stable_sort(order.begin(), order.end(), [&values](int32_t a, int32_t b) {
    const double va = values[static_cast<size_t>(a)];
    const double vb = values[static_cast<size_t>(b)];
    // A NaN on the left never goes first, so two NaNs count as equal and the ordering stays valid
    // for the sort. Values 0.2, NaN, 0.7, 0.2 come out as classIds 2, 0, 3, 1.
    if (std::isnan(va)) return false;
    return std::isnan(vb) || va > vb;
  });

  const ClassNameList& imageNet = ImageNet::names();
  // Names are used only when both sides hold 1000 entries, which also keeps every index i inside
  // the table.
  const bool named = values.size() == 1000 && imageNet->size() == 1000;
  Dyn list = hostrt::makeArray();
  auto* items = hostrt::as<hostrt::ArrayValue>(list);
  for (int32_t i : order) {
    Dyn record = hostrt::makeObject();
    hostrt::setField(record, "classId", hostrt::makeInt(i));
    hostrt::setField(record, "prob", hostrt::makeFloat(values[static_cast<size_t>(i)]));
    if (named) hostrt::setField(record, "className", hostrt::makeString((*imageNet)[static_cast<size_t>(i)]));
    items->push(record);
  }
  return list;
}

std::string Softmax::toString() const { return "Softmax(" + name().value_or("null") + ")"; }

// ---- YoloRegions

void YoloRegions::initClass(LibraryLoader& loader) { layCreateYolo.bindWith(loader, "tessel"); }

std::vector<double> YoloRegions::parseAnchors(const std::string& text) {
  std::vector<double> anchors;
  for (const std::string& piece : splitCommas(text)) anchors.push_back(definition::readDouble(piece));
  return anchors;
}

YoloRegions::YoloRegions(Model* model, const Definition& definition, Layer* input)
    : Layer(model, definition, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Yolo));
  const std::optional<std::string> anchorText = definition::asText(definition, "anchors");
  // The base class has already linked this layer to its input; when this throws, the base
  // destructor runs and takes the link out again.
  if (!anchorText) throw Error("Yolo - missing anchors");
  anchors_ = parseAnchors(*anchorText);
  boxesPerCell_ = wholeNumber(definition, "num");
  classCount = wholeNumber(definition, "classes");
  const std::optional<std::string> names = definition::asText(definition, "classNames");
  if (names)
    classNames = std::make_shared<const std::vector<std::string>>(splitCommas(*names));
  else
    classNames = CocoClasses::names();
  setHandle(layCreateYolo(modelHandle(), hostrt::makeTyped<hostrt::DoubleArray>(anchors_), boxesPerCell_,
                          classCount));
}

hostrt::Dyn YoloRegions::getBoxes() {
  Dyn boxes = Layer::getBoxes();
  if (auto* list = hostrt::as<hostrt::ArrayValue>(boxes)) {
    for (int i = 0; i < list->length(); ++i) {
      const Dyn box = list->at(i);
      // Kept as a double until the range is checked, so a negative or too large id never becomes
      // an index: with 80 names, 79 finds the last one and 80 leaves the name null.
      const double id = hostrt::getFieldNumber(box, "classId");
      Dyn name;
      if (id >= 0 && id < static_cast<double>(classNames->size()))
        name = hostrt::makeString((*classNames)[static_cast<size_t>(id)]);
      hostrt::setField(box, "className", name);
    }
  }
  return boxes;
}

std::string YoloRegions::toString() const {
  return "Yolo(" + name().value_or("null") + ":" + std::to_string(classCount) + ")";
}

}  // namespace tessel
