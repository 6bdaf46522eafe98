#pragma once
// The labels of one image: rectangles, typed points, typed polygons, text
// points and circles, with the image's review status and use code, its size,
// two scales, a depth range, a tray id, an image name and an image class.
//
// Representation: every list is a shared, nullable handle (null is absent, an
// empty list is empty) and every label is a shared object, so an undo step
// puts back the very objects it took and the edit session can hand out the
// stored rectangle itself.  Optional strings tell absent from "".
//
// The edit primitives come in inverse pairs (add/pop, delete/insert at the
// same indices, roll forward/back, set new/old).  Deletions walk their index
// list from the last entry, insertions from the first.  Every index-based
// primitive checks its whole index list (against the list as it will be at
// each step), the lengths of the lists it inserts and their objects before it
// changes anything; a failure is std::out_of_range (std::invalid_argument for
// a null object) naming the primitive, and leaves the record unchanged.
//
// The type lists run parallel to points and polygons but are read tolerantly:
// a type past the end of its list is 0, and one written past the end extends
// the list with zeros.
//
// A Data is used by one thread at a time; nothing in it is locked.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/Value.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"
#include "pnd/geom/Circle.h"
#include "pnd/geom/Polygon.h"
#include "pnd/geom/TextPoint.h"
#include "pnd/labels/AnnotationSource.h"

namespace pnd {

using IndexList = std::vector<int>;
using IntList = std::vector<int>;
using IntListRef = std::shared_ptr<IntList>;
using RectList = std::vector<nme::RectangleRef>;
using RectListRef = std::shared_ptr<RectList>;
using PointList = std::vector<nme::PointRef>;
using PointListRef = std::shared_ptr<PointList>;
using PolyList = std::vector<PolygonRef>;
using PolyListRef = std::shared_ptr<PolyList>;
using TextPointList = std::vector<TextPointRef>;
using TextPointListRef = std::shared_ptr<TextPointList>;
using CircleList = std::vector<CircleRef>;
using CircleListRef = std::shared_ptr<CircleList>;

class Data;
using DataRef = std::shared_ptr<Data>;

class Data {
 public:
  // Review status of an image.
  static constexpr int StatusUnknown = 0;
  static constexpr int StatusUnprocessed = 1;
  static constexpr int StatusUnverified = 2;
  static constexpr int StatusGood = 3;
  static constexpr int StatusBad = 4;
  // The status names by code.
  static constexpr std::array<std::string_view, 5> statusNames{"Unknown", "Unprocessed", "Unverified", "Good",
                                                               "Bad"};

  // Use of an image for training.
  static constexpr int UseIgnore = 0;
  static constexpr int UseRandom = 1;
  static constexpr int UseTraining = 2;
  static constexpr int UseTesting = 3;
  static constexpr int UseVerification = 4;
  static constexpr int UseUnknown = 5;

  RectListRef rects;  // the first is the processing rectangle
  PointListRef points;
  IntListRef pointTypes;  // parallel to points
  PolyListRef polys;
  IntListRef polyTypes;  // parallel to polys
  TextPointListRef textPoints;
  CircleListRef circles;  // the first is the processing circle
  int status = StatusUnprocessed;
  int use = UseRandom;
  int srcWidth = 0;
  int srcHeight = 0;
  double scale0 = 10.0;  // separation size
  double scale1 = 20.0;  // object size
  double depth0 = 0.0;
  double depth1 = 0.0;
  std::optional<std::string> trayId;
  std::optional<std::string> imageName;
  std::optional<std::string> imageClass;
  // Segmentation summary, kept for its producer; nothing here reads it.
  std::optional<std::string> segsName;
  int segsCount = 0;
  int segsSize = 0;

  // The COCO annotations this record could not hold as polygons (a box
  // only, a run-length mask, no usable ring), kept as read so that writing
  // the annotations back loses none of them.
  std::vector<hostrt::Dyn> keptAnnotations;
  // Beside each kept annotation, the polygon made of its rings (null for
  // one that made none).  Such a record is written back only while its
  // polygon is still in `polys` and still writes no ring of its own, so a
  // polygon deleted or edited since is written as it now is.
  std::vector<PolygonRef> keptPolygons;
  // The label file whose reading failed part-way: the first save over it
  // first keeps a copy beside it (".bak", ".bak1", ...).  The path is also
  // noted for the process (DamagedFiles.h), so a record that was not read
  // from it (a batch result) keeps the copy as well.
  std::optional<std::string> damagedFile;
  // Of such a read: the status and the image class (read near the end)
  // were not reached, so the values here are the defaults, not the file's.
  // The image's source puts its own in their place (SourceInfo::syncData).
  bool statusUnread = false;
  bool imageClassUnread = false;

  Data() = default;
  static DataRef make() { return std::make_shared<Data>(); }

  // The file name of a path without folder and last extension
  // ("a\b/c.d.jpg" gives "c.d").
  static std::string nameFromPath(std::string_view path);

  // --- the label file and COCO annotations ----------------------------------
  // The record of a label file.  Never fails: an empty path or no file gives
  // the defaults; a failure while reading traces "Could not load point data
  // from:<path>:<reason>" and gives what was read before it.
  static DataRef fromJson(const std::string& path);
  // The label-file text.
  std::string toJson() const;
  using ErrorCallback = std::function<void(const std::string&)>;
  // Sets the status when one is given, then writes the label file through
  // the crash-safe writer.  A failure goes to the callback as "Could not
  // save : <reason>" and answers false.
  bool save(const std::string& path, std::optional<int> status = std::nullopt,
            const ErrorCallback& onError = nullptr);
  // The record of one image's COCO annotation records.  Failures (a ring
  // that is not a list, a value that is not a number) reach the caller.
  static DataRef fromCoco(const std::vector<hostrt::Dyn>& annotations);
  static DataRef fromCoco(const hostrt::Dyn& annotationList);
  // Appends an annotation record per polygon that yields a ring, then the
  // kept records, to the list `target` (a host value list).
  void getAnnotations(const hostrt::Dyn& target, const AnnotationSource& source) const;
  // A copy of a kept annotation record with its image id and running id set,
  // as `getAnnotations` writes it.
  static hostrt::Dyn keptAnnotationCopy(const hostrt::Dyn& kept, int imageId, int id);

  // --- queries --------------------------------------------------------------
  bool hasPolys(int type) const;
  // A new rectangle (0, 0, srcWidth, srcHeight).
  nme::Rectangle getSrcRect() const;
  // x, y of every point, each followed by its type when withTypes is set.
  std::vector<double> getPointsAsArray(bool withTypes = false) const;
  // A new record with the defaults whose polygon list holds the same polygons
  // (shared) and whose type list is a copy.
  DataRef clonePolys() const;
  // The type of point / polygon i: 0 past the end of its type list.
  int pointType(size_t i) const;
  int polyType(size_t i) const;

  // The first rectangle / circle itself; null when the list is absent or empty.
  nme::RectangleRef get_mainRect() const;
  CircleRef get_mainCircle() const;
  // Null drops the whole list; otherwise a copy becomes the first entry.
  // Answer the given value.
  nme::RectangleRef set_mainRect(const nme::RectangleRef& r);
  CircleRef set_mainCircle(const CircleRef& c);

  // "Data(<mainRect or null>:<polygon count, -1 when absent>,<depth0>,<depth1>)".
  std::string toString() const;

  // --- polygons -------------------------------------------------------------
  // Appends a copy of the polygon (every vertex cloned) and its type; creates
  // both lists when the polygons are absent; traces "Bad poly lengths" when
  // the two lists differ in length and appends all the same.
  void addPoly(const Polygon& poly, int type = 0);
  void popPoly();
  void addPolys(const std::vector<Polygon>& polys, int type = 0);
  // The polygons become copies of these; the types a copy of `types`, or
  // all 0 when `types` is null.
  void setPolys(const std::vector<Polygon>& polys, const IntListRef& types = nullptr);
  void setPolys(const PolyList& polys, const IntListRef& types = nullptr);
  // No type: both lists become absent.  A type: removes its polygons; the
  // lists stay present.
  void clearPolys(std::optional<int> type);
  void deletePolys(const IndexList& indices);
  void insertPolysAt(const IndexList& indices, const PolyList& polys, const IntList& types);
  // direction > 0 moves each listed polygon's first vertex to its end, any
  // other direction its last vertex to its front.
  void rollPolys(const IndexList& indices, int direction);
  // Rotates every polygon of the type to start at the edge that advances
  // most along its longer side.
  void automaticDirection(int type);

  // --- points ---------------------------------------------------------------
  void deletePoints(const IndexList& indices);
  void insertPointsAt(const IndexList& indices, const PointList& points, const IntList& types);

  // --- text points ----------------------------------------------------------
  void addText(const TextPointRef& text);
  void popText();
  void setTextPosition(int index, const nme::PointRef& position);
  // A negative type removes every text point; the list stays present.
  void clearText(int type = -1);
  void deleteText(const IndexList& indices);
  void insertTextAt(const IndexList& indices, const TextPointList& texts);
};

}  // namespace pnd
