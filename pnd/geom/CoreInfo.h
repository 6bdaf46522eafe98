#pragma once
// The interpretation of a labelled core-tray photograph: the tray outline (the
// first polygon of type POLY_TRAY), the row quadrilaterals (POLY_ROW) whose
// vertex mean lies in it, the core polygons (POLY_CORE, three vertices or
// more) joined into runs along each row, the rows top to bottom, and a depth
// interval for every run.
//
// Depths follow the runs in reading order.  The pixel lengths become depths
// through mPerPix = length / trayPix (trayPix: 0.92 of the tray's width), or,
// when the label data has a depth range (depth0 != depth1, NaN counting as
// different), the runs are fitted into that range: compressed when they do
// not fit, otherwise the spare range is spread between the rows.  The runs of
// one row are contiguous in depth.
//
// A snapshot: built at once from the label data, which it never changes;
// later label edits are not seen.  It owns its rows, each row its runs; the
// runs hold the label data's own polygon lists.  Incomplete labels give fewer
// rows or an invalid interpretation, never a failure.

#include <memory>
#include <string>
#include <vector>

#include "platform/nme/Point.h"
#include "pnd/geom/CoreRow.h"
#include "pnd/geom/Polygon.h"
#include "pnd/labels/Data.h"

namespace pnd {

class CoreInfo {
 public:
  // Polygon label types.
  static constexpr int POLY_ROW = 1;
  static constexpr int POLY_CORE = 2;
  static constexpr int POLY_TRAY = 7;
  // The depth one row's nominal pixel length stands for, when none is given.
  static constexpr double defaultLength = 1.1;

  // The rows holding at least one run, top to bottom.
  std::vector<std::unique_ptr<CoreRow>> rows;
  bool absoluteDepth = false;
  double trayPix = 0.0;
  double mPerPix = 1.0;

  explicit CoreInfo(const Data& data, double length = defaultLength);
  // Fails "CoreInfo - no label data" (std::invalid_argument) for null.
  explicit CoreInfo(const DataRef& data, double length = defaultLength);

  // At least one row.
  bool valid() const { return !rows.empty(); }
  bool get_valid() const { return valid(); }

  // The vertex mean (not the area centroid); NaN for no vertices.
  static nme::Point centroid(const Polygon& poly);
  // A label polygon; a null one fails "CoreInfo.centroid - null polygon"
  // (std::invalid_argument).
  static nme::Point centroid(const PolygonRef& poly);

  // Every run of every row, rows in order, each row's runs in order.
  std::vector<const CoreRun*> getRuns() const;

  // "CoreInfo(<valid>,<rows>)", as CoreInfo(true,3).
  std::string toString() const;

 private:
  void build(const Data& data, double length);
};

using CoreInfoRef = std::shared_ptr<CoreInfo>;

}  // namespace pnd
