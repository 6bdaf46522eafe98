/*
 * Turns labelled polygons into rows of core runs with depths. build() takes the tray's extent
 * first, then gathers the core polygons, makes a CoreRow from each row polygon centred in the
 * tray, sorts the rows and finally walks the runs in order to hand out depths. The order matters:
 * the scale needs the tray width, and the depths need the sorted rows. An early return leaves rows
 * empty, which is what valid() reports.
 */
#include "pnd/geom/CoreInfo.h"

#include <stdexcept>

#include "pnd/geom/Envelope.h"
#include "pnd/geom/StableSort.h"

namespace pnd {

namespace {

size_t vertexCount(const PolygonRef& poly) { return poly ? poly->size() : 0; }

// A row comes first when the right end of the other row's axis lies lower
// than the left end of its own.
int topToBottom(const std::unique_ptr<CoreRow>& a, const std::unique_ptr<CoreRow>& b) {
  return b->p1.y > a->p0.y ? -1 : 1;
}

}  // namespace

CoreInfo::CoreInfo(const Data& data, double length) { build(data, length); }

CoreInfo::CoreInfo(const DataRef& data, double length) {
  if (!data) throw std::invalid_argument("CoreInfo - no label data");
  build(*data, length);
}

nme::Point CoreInfo::centroid(const Polygon& poly) {
  double sx = 0.0;
  double sy = 0.0;
  for (const auto& v : poly) {
    if (!v) throw std::invalid_argument("CoreInfo.centroid - null vertex");
    sx += v->x;
    sy += v->y;
  }
  const double n = double(poly.size());
  return nme::Point(sx / n, sy / n);
}

nme::Point CoreInfo::centroid(const PolygonRef& poly) {
  if (!poly) throw std::invalid_argument("CoreInfo.centroid - null polygon");
  return centroid(*poly);
}

void CoreInfo::build(const Data& data, double length) {
  if (!data.polys || !data.polyTypes) return;
  const auto& polys = *data.polys;

  Envelope tray;
  for (size_t i = 0; i < polys.size(); ++i) {
    if (data.polyType(i) != POLY_TRAY) continue;
    if (polys[i])
      for (const auto& v : *polys[i]) {
        if (!v) throw std::invalid_argument("CoreInfo - null vertex");
        tray.add(v->x, v->y);
      }
    // Only the first tray polygon counts, even when it is null or empty.
    break;
  }
  // No tray, or one without vertices.
  if (!tray.valid()) return;

  std::vector<PolygonRef> cores;
  for (size_t i = 0; i < polys.size(); ++i)
    if (data.polyType(i) == POLY_CORE && vertexCount(polys[i]) >= 3) cores.push_back(polys[i]);

  for (size_t i = 0; i < polys.size(); ++i) {
    if (data.polyType(i) != POLY_ROW || vertexCount(polys[i]) != 4) continue;
    const nme::Point c = centroid(*polys[i]);
    // Written as a negated "inside" test so that a NaN centre is skipped too; the right and bottom
    // edges count as outside.
    if (!(c.x >= tray.xMin && c.x < tray.xMax && c.y >= tray.yMin && c.y < tray.yMax)) continue;
    auto row = std::make_unique<CoreRow>(*polys[i], cores);
    if (!row->coreRuns.empty()) rows.push_back(std::move(row));
  }
  // Sorting moves only the unique_ptrs; the rows stay where they are, so each run's link to its
  // row holds.
  stableMergeSort(rows, topToBottom);

  trayPix = tray.width() * 0.92;
  // With a tray 1000 pixels wide and length 1.1, trayPix is 920 and a pixel stands for about
  // 0.0012.
  mPerPix = length / trayPix;
  absoluteDepth = data.depth0 != data.depth1;

  double depth = 0.0;
  double gap = 0.0;
  if (absoluteDepth) {
    depth = data.depth0;
    const double range = data.depth1 - data.depth0;
    // For a range of 3 and a scale of 0.002, a total of 2000 pixels needs 4, so the scale drops to
    // 3 / 2000 = 0.0015. A total of 1000 needs 2, and with three rows the spare 1 becomes two gaps
    // of 0.5.
    double total = 0.0;
    for (const auto& row : rows) total += row->activeLength;
    // Runs of no length at all leave nothing to compress.
    if (total > 0 && total * mPerPix > range)
      mPerPix = range / total;
    else if (rows.size() > 1)
      gap = (range - total * mPerPix) / double(rows.size() - 1);
  }
  for (const auto& row : rows) {
    for (auto& run : row->coreRuns) {
      // Each run starts where the previous one ended; space between runs in the photograph takes
      // up no depth.
      const double len = run.length() * mPerPix;
      run.setDepthRange(depth, depth + len);
      depth += len;
    }
    depth += gap;
  }
}

// The pointers lead into the rows' own vectors, so they last only while this object lives and its
// runs are not changed.
std::vector<const CoreRun*> CoreInfo::getRuns() const {
  std::vector<const CoreRun*> runs;
  for (const auto& row : rows)
    for (const auto& run : row->coreRuns) runs.push_back(&run);
  return runs;
}

std::string CoreInfo::toString() const {
  return std::string("CoreInfo(") + (valid() ? "true" : "false") + "," + std::to_string(rows.size()) + ")";
}

}  // namespace pnd
