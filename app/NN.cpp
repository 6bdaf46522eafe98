#include "app/NN.h"

#include <algorithm>
#include <utility>

#include "hostrt/Value.h"
#include "platform/nme/Assets.h"
#include "platform/nme/ByteArray.h"
#include "pnd/Counter.h"
#include "pnd/NNUtils.h"
#include "tessel/host/Error.h"
#include "tessel/host/NmeTools.h"

// Generated from the asset list of app/CMakeLists.txt.
void registerNetworkAssets();

namespace corvane {

using pnd::NNUtils;
using pnd::OwnedTensor;
using tessel::Tensor;

namespace {

constexpr const char* cellAsset = "crvs.tsx";
constexpr const char* trayAsset = "tray.tsx";

hostrt::Dyn hostBytes(const nme::ByteArray& bytes) {
  return hostrt::makeBytes(std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.length()));
}

// The bytes of a model file named on the command line.
hostrt::Dyn fileBytes(const std::string& path) {
  nme::ByteArray bytes;
  try {
    bytes = nme::ByteArray::readFile(path);
  } catch (const std::exception&) {
    throw tessel::Error("Could not open file " + path);
  }
  return hostBytes(bytes);
}

// The bytes of an embedded network; null when it is missing.
hostrt::Dyn assetBytes(const char* name) {
  NN::registerAssets();
  const nme::ByteArrayRef bytes = nme::Assets::getBytes(name);
  return bytes ? hostBytes(*bytes) : hostrt::Dyn();
}

// The network of that name (the asset's, or the file's path) built from its
// bytes for the back end.  Bytes the model reader refuses (a damaged file)
// or a back end that refuses the model fail with the network's name before
// the reader's own words ("eof", "mad magic"), which name neither.
std::shared_ptr<tessel::TqxModel> buildNetwork(const std::string& name,
                                               const std::shared_ptr<tessel::Accelerator>& accelerator,
                                               const hostrt::Dyn& bytes) {
  try {
    return std::make_shared<tessel::TqxModel>(accelerator, bytes);
  } catch (const std::exception& e) {
    throw tessel::Error("NN - could not build network " + name + ": " + e.what());
  }
}

}  // namespace

void NN::registerAssets() {
  if (!nme::Assets::exists(cellAsset) || !nme::Assets::exists(trayAsset)) registerNetworkAssets();
}

void NN::init(std::optional<std::string> cellNetwork, std::optional<std::string> trayNetwork,
              std::vector<std::string> args) {
  NNUtils::init(args);
  nnFilename = std::move(cellNetwork);
  nnTrayName = std::move(trayNetwork);
}

void NN::createModels() {
  std::lock_guard<std::mutex> lock(modelsMutex);
  const std::shared_ptr<tessel::Accelerator> accelerator = NNUtils::getAccelerator();
  if (accelerator == currentAccelerator && crvModel) return;

  // Recorded first: a network that fails to build for this back end is not
  // tried again until the back end changes, and the one it was to replace
  // stays in use.  Without any cell network the next call tries again.
  currentAccelerator = accelerator;
  const hostrt::Dyn cellBytes = nnFilename ? fileBytes(*nnFilename) : assetBytes(cellAsset);
  if (cellBytes.isNull()) throw tessel::Error(std::string("NN - missing network ") + cellAsset);
  crvModel = buildNetwork(nnFilename.value_or(cellAsset), accelerator, cellBytes);
  // A frame locator that cannot be built leaves the cell network usable in
  // a hand-set processing area; its failure is kept for calcTray.
  try {
    const hostrt::Dyn trayBytes = nnTrayName ? fileBytes(*nnTrayName) : assetBytes(trayAsset);
    if (!trayBytes.isNull()) trayModel = buildNetwork(nnTrayName.value_or(trayAsset), accelerator, trayBytes);
    trayFailure.clear();
  } catch (const std::exception& e) {
    trayFailure = e.what();
    throw;
  }
}

std::shared_ptr<tessel::TqxModel> NN::getCrvModel() {
  createModels();
  std::lock_guard<std::mutex> lock(modelsMutex);
  return crvModel;
}

std::shared_ptr<tessel::TqxModel> NN::getTrayModel() {
  createModels();
  std::lock_guard<std::mutex> lock(modelsMutex);
  return trayModel;
}

std::shared_ptr<tessel::TqxModel> NN::getFrameLocator() {
  const std::shared_ptr<tessel::TqxModel> tray = getTrayModel();
  if (tray) return tray;
  std::lock_guard<std::mutex> lock(modelsMutex);
  throw tessel::Error(trayFailure.empty() ? std::string("NN - missing network ") + trayAsset : trayFailure);
}

nme::Rectangle NN::calcTray(const nme::BitmapData& bitmap) {
  const std::shared_ptr<tessel::TqxModel> tray = getFrameLocator();
  const pnd::OutputArray map =
      runModel(*tray, bitmap, tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE);
  // The rectangle search reads the map against its own highs: on a map low
  // everywhere (a picture of something other than a frame) it would box the
  // highest speck of background, or the top-left pixel of a map of zeros.
  // No frame in view means the whole picture is searched.
  const bool frameInView = std::any_of(map.data.begin(), map.data.end(), [](float v) { return v >= frameFoundLevel; });
  if (!frameInView) return nme::Rectangle(0, 0, bitmap.width(), bitmap.height());
  return pnd::Counter::findRect(map);
}

pnd::OutputArray NN::runModel(tessel::Model& model, const nme::BitmapData& bitmap, int flags) {
  const int w = bitmap.width(), h = bitmap.height();
  const nme::BitmapDataRef padded = NNUtils::padToInput(model, bitmap, "NN.runModel");
  OwnedTensor input(tessel::NmeTools::toTensor(padded ? *padded : bitmap, flags, false));
  if (padded) padded->dispose();

  hostrt::Dyn values;
  int ow = 0, oh = 0, oc = 0;
  {
    NNUtils::Lock lock(NNUtils::mutex);
    const Tensor out = model.run(input.get());
    if (!out) throw tessel::Error("NN.runModel - the network gave no output");
    const int dims = out.dimensions();
    ow = dims >= 2 ? out.width() : 0;
    oh = dims >= 2 ? out.height() : 0;
    oc = dims == 3 ? out.channels() : 1;
    if ((dims != 2 && dims != 3) || ow < w || oh < h)
      throw tessel::Error("NN.runModel - network output " + out.toString() + " does not cover the image " +
                          std::to_string(w) + "x" + std::to_string(h));
    values = out.getFloat32s();
  }
  input.reset();
  const auto& all = hostrt::as<hostrt::FloatArray>(values)->items;
  std::vector<float> map(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) map[size_t(y) * w + x] = all[(size_t(y) * ow + x) * oc];
  return pnd::OutputArray(w, h, 1, std::move(map));
}

}  // namespace corvane
