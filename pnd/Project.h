#pragma once
// The edit session of the open image: its source, the source's own label
// data, the decoded bitmap, the image's masks and the undo history through
// which every change of the labels is made as one named step.
//
// Steps.  Every label change is a pair of closures (do, undo) handed to the
// undo manager.  Each closure captures, when the operation is called, shared
// handles to what it touches (the Data object, list handles, removed objects,
// the old value), never raw pointers, so a step stays valid after `setData`
// or the source drop the Data it was made on.  The closures reach the session
// only through a link that the session cuts when it goes, so a history that
// outlives its session refreshes nothing.
//
// Indices are checked against the current data before a step is recorded: a
// bad one throws std::out_of_range naming the operation and records nothing.
//
// Everything runs on the main thread; nothing is locked.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gm2d/Ado.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Rectangle.h"
#include "pnd/SourceInfo.h"
#include "pnd/geom/Core.h"
#include "pnd/geom/CoreInfo.h"
#include "pnd/geom/Segs.h"
#include "pnd/labels/Data.h"

namespace pnd {

// A depth at a position along a tray's sequence of cores: `core` is the core
// index plus the fraction along that core.
struct Range {
  double core = 0.0;
  double depth = 0.0;
  // "Range(<core>,<depth>)".
  std::string toString() const;
  bool operator==(const Range&) const = default;
};

class Project {
 public:
  using UpdateCallback = std::function<void(bool)>;
  using ErrorSink = std::function<void(const std::string&)>;

  // Reads the source's label data and masks, starts an empty history, then
  // calls updateCallback(true) once when there is one.  A null source gives
  // empty label data and no masks.
  Project(SourceInfoRef source, nme::BitmapDataRef image, UpdateCallback updateCallback = nullptr);
  ~Project();
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  SourceInfoRef sourceInfo;
  DataRef data;  // the source's own Data, shared
  nme::BitmapDataRef image;
  std::shared_ptr<Segs> segs;
  std::shared_ptr<gm2d::Ado> ado;
  UpdateCallback updateCallback;
  size_t adoSavedSize = 0;
  std::uint64_t adoSavedMark = 0;  // the history's state at the last save
  // Receives "Could not save : <reason>" when the label file cannot be
  // written (the shell's error sink); none: the message is traced.
  ErrorSink onError;

  // --- the session -------------------------------------------------------------
  // The labels differ from the last successful save (or creation): the
  // history stands elsewhere, also when it came back to the saved step
  // count by other steps, or a step is under way, or a status given to a
  // save that failed is on the labels and not in the file.
  bool isEdited() const {
    return ado->stepCount() != adoSavedSize || ado->stateMark() != adoSavedMark || ado->hasOpenChanges() ||
           statusUnwritten_;
  }
  // Closes an open step, then writes the label file (setting the status
  // first when one is given), refreshes the source and prints "Saved:" and
  // the path; the label file's folder is made when missing.  A failed write
  // goes to the error sink and leaves the session edited (a status it was
  // given too); no path writes nothing and counts as saved (the catalog keeps
  // those labels: after a status or an edit the source is refreshed, which
  // marks its dataset changed).  Answers whether the session now counts as
  // saved.
  bool save(std::optional<int> status = std::nullopt);
  // The label file was just written from these very labels by someone else
  // (a command over several images): the session counts as saved here.
  void markWritten();
  void updateViews(bool clearSelection = true);
  void beginEdit(const std::string& name) { ado->beginEdit(name); }
  void finishEdit() { ado->finishEdit(); }

  // --- processing rectangle and circle, whole label sets --------------------------
  nme::RectangleRef get_processRect() const { return data->get_mainRect(); }
  CircleRef get_processCircle() const { return data->get_mainCircle(); }
  void setProcessRect(const nme::RectangleRef& rect);
  void setProcessCircle(const CircleRef& circle);
  void setData(const DataRef& newData);
  void clearPolys();
  void setPolyTypes(const PolyListRef& polys, const IntListRef& types, const std::string& name = "Set Polygons");
  // Appends the polygons with one type; with dropSameType the polygons of
  // that type go first.  The polygon objects are shared, not copied.
  void setPolys(const PolyListRef& polys, int type, bool dropSameType, const std::string& name = "Set Polygons");
  int countPolys(int type) const;
  int get_pointCount() const;

  // --- single label edits ----------------------------------------------------------
  void deleteLast();
  void deletePolyPoint(int poly, int vertex);
  // Replaces the vertex at once; records no step.
  void setPolyPoint(int poly, int vertex, const nme::PointRef& point);
  void setScale0(double value, int phase);
  void setScale1(double value, int phase);
  // One step per drag: opened at the first move, closed by finishEdit.
  void dragPolyPoint(int poly, int vertex, const nme::PointRef& point);
  void dragTextPoint(int index, const nme::PointRef& point);
  // Empty index lists delete nothing of their kind.  With join the pair is
  // added to the step the caller opened.
  void deletePointsText(const IndexList& points, const IndexList& texts, bool join = false);
  void deletePolyText(const IndexList& polys, const IndexList& texts, bool join = false);
  void deletePolys(const IndexList& polys) { deletePolyText(polys, {}); }
  void deleteText(const IndexList& texts) { deletePolyText({}, texts); }
  void rollPolys(const IndexList& polys);
  void addPoly(const Polygon& poly, int type, bool merge = false);
  void setPolyType(int poly, int type, bool merge = false);
  void setPolyPoints(int poly, const PolygonRef& points, bool merge = false);
  void addText(const TextPointRef& text);
  void clearText();
  void setImageClass(const std::optional<std::string>& imageClass);
  void addPoint(const nme::PointRef& point, int type = 0);
  void setPoints(const PointListRef& points, const IntListRef& types = nullptr);
  // The detector's results: the points as `setPoints` sets them, and the
  // status they give the image (on the labels shown and on the source).
  // Undone, the step puts back the status it replaced where that status
  // still stands, so undoing a run leaves the image as it was saved.
  void setDetectedPoints(const PointListRef& points, int status);

  // --- cores and depths --------------------------------------------------------------
  // Where a point lies along a sequence of cores, 0 … 1 (0.5 without cores).
  using CorePosition = std::function<double(const std::vector<Core>&, const nme::Point&)>;
  static CorePosition corePosition;
  // Appends the data's core polygons (type at most 1, or untyped) as cores
  // and its depth marks and depth range as ranges, then sorts the ranges
  // along the cores (equal positions keep their order) and extends them to
  // both ends at the rate they show.  Nothing at all without polygons.
  static void getDataCores(const Data& data, std::vector<Core>& cores, std::vector<Range>& ranges);
  void getCores(std::vector<Core>& cores, std::vector<Range>& ranges) const { getDataCores(*data, cores, ranges); }
  // The tray interpretation (rows, cores, runs with depths) of the open
  // image's labels; the labelling view passes the default length.
  CoreInfo getCoreInfo(double length = CoreInfo::defaultLength) const { return CoreInfo(*data, length); }

  // --- the image itself -------------------------------------------------------------
  // The processing rectangle itself, or an area 6 × 3 diameters of the
  // processing circle (3 × 6 with swap) around its centre, shifted into the
  // image on one side per axis; none without either.
  nme::RectangleRef getProcessArea(int imageWidth, int imageHeight, bool swap = false) const;
  // getProcessImageFrom of the image, the rect defaulting to the processing
  // rectangle (which may be none too).
  nme::BitmapDataRef getProcessImage(const nme::RectangleRef& rect = nullptr, int width = 640) const;
  // An opaque bitmap of width × height (height: from the rect's shape,
  // rounded up to a multiple of 4) showing rect (none: the whole image) of
  // the image; none for no image or an unusable request.
  static nme::BitmapDataRef getProcessImageFrom(const nme::BitmapDataRef& image, const nme::RectangleRef& rect,
                                                int width = 640, std::optional<int> height = std::nullopt);
  // Turns the bitmap by 180 degrees in place and writes it over the source's
  // image file (JPEG for "jpg"/"peg" endings, PNG for any other name).
  // Labels, history and view are not touched.
  void rotate180();

 private:
  struct Link;
  using LinkRef = std::shared_ptr<Link>;
  using Action = gm2d::Ado::Action;
  // Captured by every closure: refreshes the session while it exists.
  LinkRef link_;
  // A save given a status failed: the labels hold it, the file does not.
  bool statusUnwritten_ = false;
  // A closure that runs `change` on the data, then refreshes with the flag.
  Action refreshing(std::function<void()> change, bool clearSelection) const;
  // A new point list (and its types, 0 for every point without them) in
  // place of the data's, as (do, undo).
  std::pair<Action, Action> pointsChange(const PointListRef& points, const IntListRef& types);
  void setScale(double Data::*field, const char* name, double value, int phase);
  void drag(const char* name, Action undoAction, Action doAction);
};
using ProjectRef = std::shared_ptr<Project>;

}  // namespace pnd
