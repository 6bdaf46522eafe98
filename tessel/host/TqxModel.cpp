/*
 * Builds a host model around a network that the library creates from a byte buffer. The
 * constructor hands the native handle to a single layer, then reads the input sizes from that
 * layer and the info text through the handle. Later image lookups depend on both the parsed info
 * and the handle.
 */
#include "tessel/host/TqxModel.h"

#include "platform/io/AppendUtf8.h"
#include "platform/json/Json.h"

namespace tessel {

namespace {

hostrt::Dyn floatList(const std::vector<double>& values) {
  return hostrt::makeTyped<hostrt::DoubleArray>(std::vector<double>(values));
}

// Absent, zero and negative sizes all become no value: for the shape {480, 0}, index 0 gives 480
// while 1 and 2 give none.
std::optional<int32_t> sizeAt(const std::vector<int32_t>& shape, size_t i) {
  if (i >= shape.size() || shape[i] < 1) return std::nullopt;
  return shape[i];
}

}  // namespace

// ---- the whole-network layer

void TqxModelLayer::initClass(LibraryLoader& loader) {
  layConv2DRemoveMean.bindWith(loader, "tessel");
  laySetActivation.bindWith(loader, "tessel");
}

TqxModelLayer::TqxModelLayer(Model* model, Layer* input, hostrt::Dyn handle)
    : Layer(model, RecordDefinition(), input) {
  setHandle(std::move(handle));
  setName("tqxmodel_" + std::to_string(id.fetch_add(1)));
}

void TqxModelLayer::removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale) {
  // Without a scale the primitive receives a null value in its place.
  layConv2DRemoveMean(handle(), floatList(mean), scale ? floatList(*scale) : hostrt::Dyn());
}

void TqxModelLayer::setActivation(int32_t code) { laySetActivation(handle(), code); }

// ---- the model

void TqxModel::initClass(LibraryLoader& loader) {
  layCreateModel.bindWith(loader, "tessel");
  mdlGetInfo.bindWith(loader, "tessel");
  mdlGetData.bindWith(loader, "tessel");
}

TqxModel::TqxModel(std::shared_ptr<Accelerator> acc, const hostrt::Dyn& bytes) : Model(std::move(acc)) {
  modelHandle = layCreateModel(handle(), bytes);
  InputLayer* input = makeInputLayer();
  auto layer = std::make_shared<TqxModelLayer>(this, input, modelHandle);
  modelHandle = layer->getModelHandle();
  addLayer(layer);
  const std::vector<int32_t> shape = layer->getInputShape();
  height = sizeAt(shape, 0);
  width = sizeAt(shape, 1);
  channels = sizeAt(shape, 2);
  const std::string text = mdlGetInfo(modelHandle);
  // Text of fewer than two characters is not parsed, so info stays as it was.
  if (corvane::io::utf8CharacterCount(text) >= 2) info = corvane::json::parse(text);
  makeColMap();
}

hostrt::Dyn TqxModel::getImageBytes(const std::string& name) {
  if (info.type() != htObject) return {};
  const Dyn maps = hostrt::getField(info, "maps");
  if (maps.type() != htObject) return {};
  auto* images = hostrt::as<hostrt::ArrayValue>(hostrt::getField(maps, "images"));
  if (!images) return {};
  for (int i = 0; i < images->length(); ++i) {
    const Dyn record = images->at(i);
    if (record.type() != htObject) continue;
    const Dyn n = hostrt::getField(record, "name");
    if (n.type() == htString && hostrt::toText(n) == name) {
      // The index passed is the record's position in the whole list, so records skipped above
      // still count; the first matching name ends the search.
      const Dyn bytes = mdlGetData(modelHandle, i);
      return bytes.type() == htNull ? Dyn() : bytes;
    }
  }
  return {};
}

}  // namespace tessel
