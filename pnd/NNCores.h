// Core finding on photographs of core trays.  A "distance" network turns the
// photograph into a map that is high inside the cores; the map's regions
// become one four-corner polygon (a quad) per row of cores, straightened
// first when the tray is tilted, cleaned, refined against the map by a
// randomised search, and answered as `Core`s in network-input coordinates.
// Also: where a point lies along a tray's run of cores, snapping points onto
// core axes, the polygon labels (rows, cores, tray) of a source, and small
// quad utilities.  Static only.
//
// A quad lists its corners top-left, top-right, bottom-right, bottom-left,
// y growing downwards, in the coordinates of the map it was found in.
//
// Threads: the statics are shared.  `runLock` (recursive) guards the lazy
// model load and every network run together with the copy of its output, so
// two batch workers never overwrite each other's output tensors; the
// polygon-object run holds it while it fills the shared input buffer.  The
// map decoding and the refinement run outside it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/nme/Matrix.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/geom/Core.h"
#include "pnd/geom/Polygon.h"
#include "pnd/labels/Data.h"
#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Transform.h"

namespace pnd {

// Quads found in a map and the orientation (radians, major axis from the
// second moments) of the region each was made from, in the same order.
struct QuadSet {
  std::vector<Polygon> quads;
  std::vector<double> angles;
};

class NNCores {
 public:
  NNCores() = delete;

  // The distance network; loaded once ("distance.tsx" through the byte
  // loader) and kept.  Tests and `load` may set another.
  static inline std::shared_ptr<tessel::Model> distanceModel;
  // The output channel holding the core map; -1: the output is the map.
  static inline int coreChannel = -1;
  // Float32 [height, width, 3] at the network's input size: the input
  // buffer of the polygon-object run.
  static inline tessel::Tensor srcTensor;
  static inline std::recursive_mutex runLock;

  // Polygon label types of the tray model written by the polygon-object run.
  static constexpr int kRowType = 1;
  static constexpr int kCoreType = 2;
  static constexpr int kRegionType = 3;
  static constexpr int kTrayType = 7;

  // ---- loading
  // Loads "distance.tsx" through NNUtils::byteLoader on the current back end
  // when no model is set, then sizes `srcTensor`.  A model already set
  // stays.  A missing network fails "NNCores - no network distance.tsx".
  static void setupModel();
  // The model of the `.tsx` file at `path` becomes `distanceModel` and
  // `channel` `coreChannel`; answers the model.  Fails, changing nothing,
  // when the file cannot be read or is no model.
  static std::shared_ptr<tessel::Model> load(const std::string& path, int channel = -1);
  // (Re)makes `srcTensor` at the model's input size; fails "No size
  // specified in model" when the model has none.
  static void setupSource();

  // ---- detection
  // The rows of cores of `input` (Float32 [h, w, 3] at the network's size,
  // given to it unchanged), top row first, in input coordinates.  With
  // `outputList` a copy of the whole network output is appended (the
  // caller's to release), as the network gave it: the refinement never
  // rewrites it; with `angleOut` its element 0 becomes the tilt in radians.
  // None when `findCores` is false.
  static std::optional<std::vector<Core>> run(const tessel::Tensor& input,
                                              std::vector<tessel::Tensor>* outputList = nullptr,
                                              bool findCores = true, std::vector<double>* angleOut = nullptr);
  // The bounding-box quads of the map's regions: seeds at or above `high`,
  // grown over 4-connected pixels at or above `low` (else over the seeds'
  // own mask), regions of fewer than `minCount` pixels dropped.  The map
  // must have one channel.
  static QuadSet tensorToQuads(const tessel::Tensor& map, double high = 0.993, std::optional<double> low = {},
                               std::optional<double> minCount = {});
  // The median of the set's angles (the upper middle one for an even
  // count), 0 for none; sorts `angles` in place.
  static double calcAngle(QuadSet& quadSet);
  // Moves the corners of the set's quads (a vertical stack, top first) so
  // that each covers the core region of the map without reaching into the
  // gaps: 1000 sweeps of random candidates.  Rewrites the map in place into
  // its score map; answers the set's own quad list, its elements replaced.
  // The map must have one channel, or three or more (channel 0 the cores,
  // channel 2 an edge map).
  static std::vector<Polygon>& refineQuads(const tessel::Tensor& map, QuadSet& quadSet);

  // ---- positions along a run of cores
  // The fraction 0..1 along the run of the core whose axis is nearest the
  // point (the first on a tie); with `shift` the point is taken 0.4 core
  // thicknesses lower.  0.5 without cores.
  static double calcPointPos(const std::vector<Core>& cores, const nme::Point& point, bool shift);
  // calcPointPos of the rectangle's centre.
  static double calcPos(const std::vector<Core>& cores, const nme::Rectangle& rect, bool shift);
  // (x, y) moved onto the axis of its core; `expected` (a fraction, or
  // negative for none) draws the choice towards cores near it.  A new point
  // at (x, y) without cores.
  static nme::PointRef snap(const std::vector<Core>& cores, double x, double y, double expected);
  // The rectangle's position as a short number text: one decimal place
  // without a leading zero (".5", "1.0"), or the rounded whole number when
  // `whole` and range >= 10.  `first` is not used.
  static std::string calcText(const std::vector<Core>& cores, double first, double range, const nme::Rectangle& rect,
                              bool whole, bool shift);

  // ---- polygon objects of a source
  // runSourceData with the source's loaded label data (none when it has
  // none).
  static DataRef runSource(const SourceRef& source, bool force = true);
  // Runs the network once on the source's photograph and replaces the
  // polygons of the row (1), core (2), region (3) and tray (7) types, each
  // only when `force` or the data has none of it; answers `data`, or none
  // (data unchanged) when the photograph cannot be loaded.
  static DataRef runSourceData(const SourceRef& source, const DataRef& data, bool force);
  // Replaces the polygons of `type` by the traced regions of one output
  // channel mapped through `matrix`; with `tiltList` each becomes the
  // rectangle at the tilt (radians, element 0) around its outline.
  static void findPolyObjects(Data& data, const tessel::Tensor& output, int channel, int type,
                              const nme::Matrix& matrix, double high, double low, double minCount,
                              const std::vector<double>* tiltList);

  // ---- quad cleaning and utilities
  // Drops quads too small to be a row of cores and sorts the rest top
  // first (by the y of the top-left corner).
  static void cleanQuads(std::vector<Polygon>& quads);
  // Twice the polygon's area (not halved), always 0 or more.
  static double quadArea(const Polygon& polygon);
  // True when the top of b reaches up to or above the bottom of a.
  static bool overlaps(const Polygon& a, const Polygon& b);
  static int clip(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
  static int imin(int a, int b) { return a < b ? a : b; }
  static int imax(int a, int b) { return a > b ? a : b; }
  // floor(x + 0.5), held within the integers (NaN gives 0).
  static int closest(double x);
  // A new list of copies of the points.
  static Polygon cloneRect(const Polygon& points);
  // New polygons: every point through the transform, then y = height - y.
  static std::vector<Polygon> transformPolys(const std::vector<Polygon>& polygons, const tessel::Transform& transform,
                                             double height);
};

}  // namespace pnd
