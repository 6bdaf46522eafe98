// Core finding: loading the distance network, the detection run, the quads
// of a map and their median angle.
#include "pnd/NNCores.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/io/Trace.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/Number.h"
#include "pnd/NNUtils.h"
#include "tessel/host/Connected.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Error.h"
#include "tessel/host/GaussianFilter.h"
#include "tessel/host/NmeTools.h"
#include "tessel/host/TqxModel.h"

namespace pnd {

using tessel::Tensor;
using tessel::intList;

namespace {

constexpr const char* kNetworkName = "distance.tsx";
constexpr double kFirstHigh = 0.9;
constexpr double kFirstLow = 0.7;
constexpr double kStraightenDegrees = 1.0;

std::shared_ptr<tessel::Model> modelFromBytes(const std::vector<uint8_t>& bytes) {
  return std::make_shared<tessel::TqxModel>(NNUtils::getAccelerator(), hostrt::makeBytes(bytes));
}

}  // namespace

void NNCores::setupModel() {
  std::lock_guard<std::recursive_mutex> lock(runLock);
  if (distanceModel) return;
  const nme::ByteArrayRef bytes = NNUtils::byteLoader ? NNUtils::byteLoader(kNetworkName) : nullptr;
  if (!bytes) throw tessel::Error(std::string("NNCores - no network ") + kNetworkName);
  distanceModel = modelFromBytes(bytes->bytes);
  setupSource();
}

std::shared_ptr<tessel::Model> NNCores::load(const std::string& path, int channel) {
  const nme::ByteArray bytes = nme::ByteArray::readFile(path);
  std::shared_ptr<tessel::Model> model = modelFromBytes(bytes.bytes);
  std::lock_guard<std::recursive_mutex> lock(runLock);
  distanceModel = model;
  coreChannel = channel;
  setupSource();
  return model;
}

void NNCores::setupSource() {
  std::lock_guard<std::recursive_mutex> lock(runLock);
  if (!distanceModel || !distanceModel->width || !distanceModel->height || *distanceModel->width <= 0 ||
      *distanceModel->height <= 0)
    throw tessel::Error("No size specified in model");
  const Tensor old = srcTensor;
  srcTensor = Tensor::empty(tessel::DataType::Float32, intList({*distanceModel->height, *distanceModel->width, 3}));
  old.release();
}

std::optional<std::vector<Core>> NNCores::run(const Tensor& input, std::vector<Tensor>* outputList, bool findCores,
                                              std::vector<double>* angleOut) {
  // The model keeps its output and overwrites it on its next run: the
  // prediction is a copy taken under the run lock, which a caller that asked
  // for it owns and releases like any other tensor.
  OwnedTensor prediction;
  {
    std::lock_guard<std::recursive_mutex> lock(runLock);
    setupModel();
    const Tensor out = distanceModel->run(input, false);
    if (!out) throw tessel::Error("NNCores.run - the network gave no output");
    prediction.reset(out.clone());
  }
  if (outputList) outputList->push_back(prediction.get());
  const Tensor predicted = outputList ? prediction.keep() : prediction.get();

  // The map: one channel of the prediction, or the prediction itself.
  OwnedTensor channelMap(coreChannel >= 0 ? predicted.getChannel(coreChannel, true) : Tensor());
  Tensor map = coreChannel >= 0 ? channelMap.get() : predicted;

  if (NNUtils::debug) {
    corvane::io::trace("Write preds");
    tessel::NmeTools::saveImageF32(map, "pred.png", tessel::NmeTools::TRANS_UNIT_SCALE);
    tessel::NmeTools::saveImageF32(input, "pred_src.png",
                                   tessel::NmeTools::TRANS_UNIT_SCALE | tessel::NmeTools::TRANS_128_MEAN);
  }
  if (!findCores && !angleOut) return std::nullopt;

  QuadSet quads = tensorToQuads(map, kFirstHigh, kFirstLow);
  const int W = input.width(), H = input.height();
  const double theta = calcAngle(quads);
  const double degrees = theta * 180.0 / std::numbers::pi;
  corvane::io::trace("Theta " + nme::formatNumber(degrees) + " @ " + std::to_string(quads.quads.size()));
  if (angleOut) {
    if (angleOut->empty()) angleOut->push_back(theta);
    else (*angleOut)[0] = theta;
  }
  if (!findCores) return std::nullopt;

  tessel::Transform T;
  OwnedTensor straightened;
  if (std::fabs(degrees) > kStraightenDegrees) {
    const double c = std::cos(-theta), s = std::sin(-theta);
    const double xm = W / 2.0, ym = H / 2.0;
    T.m00 = c;
    T.m01 = s;
    T.m10 = -s;
    T.m11 = c;
    T.tx = W / 2.0 - (c * xm + s * ym);
    T.ty = H / 2.0 - (-s * xm + c * ym);
    straightened.reset(tessel::GaussianFilter::extractOnce(map, W, H, 0, T.clone()));
    if (NNUtils::debug) tessel::NmeTools::saveImageF32(straightened.get(), "rotated.png");
    quads = tensorToQuads(straightened.get(), kFirstHigh, kFirstLow);
    map = straightened.get();
  }

  // The refinement turns its map into scores.  The caller's output stays
  // the raw network output (its text mask and its polygons are cut from
  // it), so an output that is itself the map is refined through a copy.
  OwnedTensor scores;
  if (outputList && map == predicted) {
    scores.reset(map.clone());
    map = scores.get();
  }
  cleanQuads(quads.quads);
  std::vector<Polygon>& refined = refineQuads(map, quads);

  std::vector<Core> cores;
  cores.reserve(refined.size());
  for (const Polygon& quad : refined) {
    auto corners = std::make_shared<Polygon>();
    for (const nme::PointRef& p : quad) corners->push_back(T.apply(*p));
    Core core;
    core.set(corners);
    cores.push_back(std::move(core));
  }
  return cores;
}

QuadSet NNCores::tensorToQuads(const Tensor& map, double high, std::optional<double> low,
                               std::optional<double> minCount) {
  if (map.dimensions() == 3 && map.channels() != 1)
    throw tessel::Error("Only 1 dimensional images are supported");
  OwnedTensor highMask(map.threshold(high, 255));
  OwnedTensor lowMask(low ? map.threshold(*low, 255) : Tensor());
  // Regions grow over the low mask, or over the high mask itself without
  // one: labelled alone, the mask's zero pixels would form regions too, and
  // every piece of background after the first would come out as a quad.
  const tessel::Connected regions(highMask.get(), low ? lowMask.get() : highMask.get(), minCount);
  QuadSet set;
  for (const tessel::ConnectedPixelsRef& r : regions.getNonBackground()) {
    const double x0 = r->x0, y0 = r->y0, x1 = r->x1, y1 = r->y1;
    set.quads.push_back(Polygon{nme::Point::make(x0, y0), nme::Point::make(x1, y0), nme::Point::make(x1, y1),
                                nme::Point::make(x0, y1)});
    set.angles.push_back(r->angle);
  }
  regions.map.release();
  return set;
}

double NNCores::calcAngle(QuadSet& quadSet) {
  std::vector<double>& angles = quadSet.angles;
  if (angles.empty()) return 0;
  std::sort(angles.begin(), angles.end());
  return angles[angles.size() / 2];
}

}  // namespace pnd
