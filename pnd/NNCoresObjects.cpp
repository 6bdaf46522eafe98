// Polygon labels of a source from one run of the distance network: rows of
// cores (the refined quads), single cores and the regions of channel 2
// (traced outlines) and the tray (a rectangle at the tray's tilt).
#include <cmath>

#include "platform/io/Trace.h"
#include "pnd/NNCores.h"
#include "pnd/NNUtils.h"
#include "pnd/ScaleMode.h"
#include "pnd/geom/EnvelopeTools.h"
#include "pnd/geom/Seg.h"
#include "tessel/host/Connected.h"

namespace pnd {

using tessel::Tensor;

namespace {

// Settings of the traced polygon types: output channel, seed and growth
// thresholds, smallest region in map pixels.
struct PolyObjectKind {
  int type;
  int channel;
  double high;
  double low;
  double minCount;
};
constexpr PolyObjectKind kCores{NNCores::kCoreType, 0, 0.85, 0.5, 1000};
constexpr PolyObjectKind kRegions{NNCores::kRegionType, 2, 0.85, 0.4, 1000};
constexpr PolyObjectKind kTray{NNCores::kTrayType, 3, 0.85, 0.5, 10000};

// Outlines longer than this are simplified (within 1.5 map pixels).
constexpr size_t kMaxPlainOutline = 10;
constexpr double kOutlineTolerance = 1.5;

std::vector<uint8_t> maskBytes(const tessel::ConnectedPixels& region) {
  const hostrt::Dyn buffer = region.getMask();
  const auto* bytes = hostrt::as<hostrt::ByteArrayValue>(hostrt::getField(buffer, "b"));
  return bytes ? bytes->items : std::vector<uint8_t>{};
}

// The rectangle around the outline whose sides lie along and across the
// tilt θ.
Polygon tiltedBox(const Polygon& outline, double theta) {
  const double c = std::cos(theta), s = std::sin(theta);
  Envelope e;
  for (const nme::PointRef& p : outline) e.add(c * p->x + s * p->y, -s * p->x + c * p->y);
  Polygon box;
  for (const nme::PointRef& p : EnvelopeTools::getBounds(e)) box.push_back(nme::Point::make(c * p->x - s * p->y, s * p->x + c * p->y));
  return box;
}

}  // namespace

DataRef NNCores::runSource(const SourceRef& source, bool force) {
  if (!source) throw std::invalid_argument("NNCores.runSource - no source");
  return runSourceData(source, source->loadData(), force);
}

DataRef NNCores::runSourceData(const SourceRef& source, const DataRef& data, bool force) {
  if (!source) throw std::invalid_argument("NNCores.runSourceData - no source");
  if (!data) {
    corvane::io::trace("No label data: " + source->getImagePath());
    return nullptr;
  }
  nme::Matrix M;
  const bool wantRows = force || !data->hasPolys(kRowType);
  const bool wantTray = force || !data->hasPolys(kTrayType);
  std::vector<double> angles;
  std::vector<Tensor> outputs;
  std::optional<std::vector<Core>> cores;
  {
    // The input buffer is shared: it stays ours until the network has run.
    std::lock_guard<std::recursive_mutex> lock(runLock);
    setupModel();
    setupSource();
    const Tensor loaded = source->loadTensor(*distanceModel->width, *distanceModel->height, ScaleMode{}, &M, true,
                                             srcTensor);
    if (!loaded) {
      corvane::io::trace("Could not load tensor:" + source->getImagePath());
      return nullptr;
    }
    cores = run(loaded, &outputs, wantRows, wantTray ? &angles : nullptr);
  }
  OwnedTensor output(outputs.at(0));
  const int channels = output->dimensions() == 3 ? output->channels() : 1;

  if (wantRows && cores) {
    data->clearPolys(kRowType);
    for (Core& core : *cores) {
      core.transform(M);
      data->addPoly(*core.points, kRowType);
    }
  }
  for (const PolyObjectKind& kind : {kCores, kRegions, kTray}) {
    // An output without the channel gives no polygons of its type.
    if (kind.channel >= channels) continue;
    if (!force && data->hasPolys(kind.type)) continue;
    findPolyObjects(*data, output.get(), kind.channel, kind.type, M, kind.high, kind.low, kind.minCount,
                    kind.type == kTrayType ? &angles : nullptr);
  }
  return data;
}

void NNCores::findPolyObjects(Data& data, const Tensor& output, int channel, int type, const nme::Matrix& matrix,
                              double high, double low, double minCount, const std::vector<double>* tiltList) {
  OwnedTensor map(output.getChannel(channel, true));
  OwnedTensor highMask(map->threshold(high, 255));
  OwnedTensor lowMask(map->threshold(low, 255));
  const tessel::Connected regions(highMask.get(), lowMask.get(), minCount);
  const bool tilted = tiltList && !tiltList->empty();
  std::vector<Polygon> result;
  for (const tessel::ConnectedPixelsRef& region : regions.getNonZero()) {
    std::vector<uint8_t> mask = maskBytes(*region);
    if (mask.empty()) continue;
    for (const Polygon& outline : Seg::traceByteMask(mask, region->x0, region->y0, region->width(), region->height())) {
      const Polygon shape = tilted                              ? tiltedBox(outline, (*tiltList)[0])
                            : outline.size() > kMaxPlainOutline ? Seg::filterPoly(outline, kOutlineTolerance)
                                                                : outline;
      Polygon mapped;
      mapped.reserve(shape.size());
      for (const nme::PointRef& p : shape) mapped.push_back(matrix.transformPoint(*p));
      result.push_back(std::move(mapped));
    }
  }
  regions.map.release();
  data.clearPolys(type);
  data.addPolys(result, type);
}

}  // namespace pnd
