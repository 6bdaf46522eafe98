/*
 * Holds the labels of one open image and turns edits of them into steps that can be undone. An
 * edit made through `ado` captures the current Data with the old and new values and hands over a
 * do and an undo action; `refreshing` makes such an action update the views after its change. The
 * actions reach the project only through a shared Link, which the destructor clears. `save` writes
 * the labels and records the history's place as written. `getDataCores` stands apart: it derives
 * core outlines and a depth scale from a label set.
 */
#include "pnd/Project.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "platform/nme/Sys.h"
#include "pnd/labels/IndexEdits.h"

namespace pnd {

// The actions' way back to the project, shared by all that `refreshing` makes. `ado` is a shared
// object, so its steps can outlive the project; once the destructor has set `project` to null, a
// refresh does nothing instead of following a dead pointer.
struct Project::Link {
  Project* project = nullptr;
  void refresh(bool clearSelection) const {
    if (project) project->updateViews(clearSelection);
  }
};

namespace {

// A null list counts as empty, so `checkIndex` turns down every index into a list that was never
// made.
size_t sizeOf(const auto& list) { return list ? list->size() : 0; }

void checkIndex(const char* op, int index, size_t length) {
  // The sign is tested before the cast: -1 as a size_t would be a huge number. An index equal to
  // the length is refused too.
  if (index < 0 || size_t(index) >= length) edits::indexOutOfRange(op, index, length);
}

// The polygon at `poly`, checked, and its vertex index when one is given.
const PolygonRef& checkedPoly(const char* op, const Data& d, int poly) {
  // The index check must come first, since it also covers a null `polys`, which the next line
  // dereferences. The result refers to the list's own entry: assigning through it replaces the
  // polygon or vertex in the labels, and a caller that keeps it past a change of the list must
  // copy it.
  checkIndex(op, poly, sizeOf(d.polys));
  const PolygonRef& p = (*d.polys)[size_t(poly)];
  if (!p) throw std::invalid_argument(std::string(op) + " - null polygon at " + std::to_string(poly));
  return p;
}

const PolygonRef& checkedVertex(const char* op, const Data& d, int poly, int vertex) {
  const PolygonRef& p = checkedPoly(op, d, poly);
  checkIndex(op, vertex, p->size());
  return p;
}

template <class Ref>
void checkGiven(const char* op, const Ref& object, const char* what) {
  if (!object) throw std::invalid_argument(std::string(op) + " - null " + what);
}

}  // namespace

std::string Range::toString() const {
  return "Range(" + nme::formatNumber(core) + "," + nme::formatNumber(depth) + ")";
}

Project::Project(SourceInfoRef source, nme::BitmapDataRef image, UpdateCallback updateCallback)
    : sourceInfo(std::move(source)), image(std::move(image)), link_(std::make_shared<Link>()) {
  // The link is set before anything can make an action. From here on `data` is never null, with an
  // empty set standing in when there is no source or it loads nothing, so the edits use it
  // untested. The callback is called last, when labels, segments and history are all in place.
  link_->project = this;
  data = sourceInfo ? sourceInfo->loadData() : nullptr;
  if (!data) data = Data::make();
  segs = sourceInfo ? sourceInfo->loadSegs() : nullptr;
  ado = std::make_shared<gm2d::Ado>();
  adoSavedSize = 0;
  adoSavedMark = 0;
  this->updateCallback = std::move(updateCallback);
  if (this->updateCallback) this->updateCallback(true);
}

Project::~Project() { link_->project = nullptr; }

void Project::updateViews(bool clearSelection) {
  if (updateCallback) updateCallback(clearSelection);
}

// Wraps a change so that the views update after it and read the new state. The closure copies the
// link rather than `this`, which keeps it valid after the project is gone.
Project::Action Project::refreshing(std::function<void()> change, bool clearSelection) const {
  return [change = std::move(change), link = link_, clearSelection] {
    change();
    link->refresh(clearSelection);
  };
}

// --- saving ----------------------------------------------------------------------

bool Project::save(std::optional<int> status) {
  // An edit still open, such as a drag, is closed before `isEdited` is asked and before the
  // history's place is recorded by `markWritten`.
  ado->finishEdit();
  const bool edited = isEdited();
  const int statusBefore = data->status;
  const std::string path = sourceInfo ? sourceInfo->getDataPath() : std::string();
  // Stays true when there is no data path: with no file to write nothing can fail, and the labels
  // are handed to the source as after a successful write.
  bool saved = true;
  if (!path.empty()) {
    const ErrorSink sink = onError ? onError : ErrorSink([](const std::string& m) { corvane::io::trace(m); });
    sourceInfo->makeLabelFolder();
    saved = data->save(path, status, sink);
    if (saved) {
      sourceInfo->keepSavedSummary();
      sourceInfo->updateUi();
      nme::Sys::println("Saved:" + path);
    }
  } else if (status || edited) {
    // No label file (a COCO image): the catalog keeps the labels.  The
    // status still marks them, and the catalog is to be written again for
    // them (the tile shows them too).
    if (status) data->status = *status;
    if (sourceInfo) sourceInfo->updateUi();
  }
  // What was saved is the source's from now on, also after a whole set was
  // put in (`setData`): opening the image again, the catalog and the next
  // save start from it, not from the labels it replaced.
  if (saved && sourceInfo) sourceInfo->takeOpenLabels(data);
  // A failed write keeps the session edited, so closing still asks; a
  // status it set (a tag with Go Next) is such an edit too, which the
  // history alone does not show.
  if (saved) {
    markWritten();
  } else if (data->status != statusBefore) {
    statusUnwritten_ = true;
  }
  return saved;
}

// Takes the history's present place as the written one. The status flag is cleared along with it,
// because a failed save may have set it for a change that is no step of the history.
void Project::markWritten() {
  adoSavedSize = ado->stepCount();
  adoSavedMark = ado->stateMark();
  statusUnwritten_ = false;
}

// --- processing rectangle and circle, whole label sets --------------------------------

void Project::setProcessRect(const nme::RectangleRef& rect) {
  // The step holds this Data, not the project's member, so after `setData` has put in another set
  // an undo still changes the set the edit was made on. The other edits take `data` into `d` for
  // the same reason.
  DataRef d = data;
  nme::RectangleRef old = d->get_mainRect();
  ado->setDo("Set processing rect", refreshing([d, rect] { d->set_mainRect(rect); }, true),
             refreshing([d, old] { d->set_mainRect(old); }, true));
}

void Project::setProcessCircle(const CircleRef& circle) {
  DataRef d = data;
  CircleRef old = d->get_mainCircle();
  ado->setDo("Set processing circle", refreshing([d, circle] { d->set_mainCircle(circle); }, true),
             refreshing([d, old] { d->set_mainCircle(old); }, true));
}

void Project::setData(const DataRef& newData) {
  if (!newData) throw std::invalid_argument("setData - null data");
  DataRef old = data;
  LinkRef link = link_;
  // The change here is to the project's own `data` member, so it goes through the link and does
  // nothing once the project is gone. The replaced set stays alive in the undo action, and steps
  // made on it fit again as soon as this one is undone.
  auto assign = [link](const DataRef& to) {
    return [link, to] {
      if (link->project) link->project->data = to;
    };
  };
  ado->setDo("Set data", refreshing(assign(newData), true), refreshing(assign(old), true));
}

namespace {
// Sets both polygon lists of the data.
std::function<void()> assignPolys(DataRef d, PolyListRef polys, IntListRef types) {
  // Swaps the list references and leaves the lists' contents alone. Polygons and types change
  // together because they are matched by index.
  return [d = std::move(d), polys = std::move(polys), types = std::move(types)] {
    d->polys = polys;
    d->polyTypes = types;
  };
}
}  // namespace

void Project::clearPolys() {
  DataRef d = data;
  // Both actions are built before `setDo` is called, so `d->polys` and `d->polyTypes` in the undo
  // are still the old lists.
  ado->setDo("Clear Polygons", refreshing(assignPolys(d, nullptr, nullptr), true),
             refreshing(assignPolys(d, d->polys, d->polyTypes), true));
}

void Project::setPolyTypes(const PolyListRef& polys, const IntListRef& types, const std::string& name) {
  DataRef d = data;
  ado->setDo(name, refreshing(assignPolys(d, polys, types), true),
             refreshing(assignPolys(d, d->polys, d->polyTypes), true));
}

void Project::setPolys(const PolyListRef& polys, int type, bool dropSameType, const std::string& name) {
  DataRef d = data;
  PolyListRef oldPolys = d->polys;
  IntListRef oldTypes = d->polyTypes;
  const size_t added = sizeOf(polys);
  if (!oldTypes) {
    auto types = std::make_shared<IntList>(added, type);
    ado->setDo(name, refreshing(assignPolys(d, polys, types), true),
               refreshing(assignPolys(d, nullptr, nullptr), true));
    return;
  }
  // Fresh lists are built so that the old ones remain untouched for the undo. With old types {1,
  // 2, 1}, type 1 and two new polygons, dropping gives types {2, 1, 1}; without dropping, {1, 2,
  // 1, 1, 1}. A null `polys` adds nothing and may still drop.
  auto newPolys = std::make_shared<PolyList>();
  auto newTypes = std::make_shared<IntList>();
  for (size_t i = 0; i < oldTypes->size(); ++i) {
    if (dropSameType && (*oldTypes)[i] == type) continue;
    // A type list longer than its polygons keeps no phantom entries.
    if (i >= sizeOf(oldPolys)) break;
    newPolys->push_back((*oldPolys)[i]);
    newTypes->push_back((*oldTypes)[i]);
  }
  if (polys) newPolys->insert(newPolys->end(), polys->begin(), polys->end());
  newTypes->insert(newTypes->end(), added, type);
  ado->setDo(name, refreshing(assignPolys(d, newPolys, newTypes), true),
             refreshing(assignPolys(d, oldPolys, oldTypes), true));
}

int Project::countPolys(int type) const {
  if (!data->polyTypes) return 0;
  return int(std::count(data->polyTypes->begin(), data->polyTypes->end(), type));
}

int Project::get_pointCount() const {
  // Counts polygons, not their vertices, and falls back to the points only when there are no
  // polygons.
  if (data->polys && !data->polys->empty()) return int(data->polys->size());
  return int(sizeOf(data->points));
}

// --- single label edits -----------------------------------------------------------------

void Project::deleteLast() {
  DataRef d = data;
  if (!d->points || d->points->empty()) return;
  nme::PointRef point = d->points->back();
  // The type is read before the point goes, because the undo needs it.
  const int type = d->pointType(d->points->size() - 1);
  auto removeLast = [d] {
    d->points->pop_back();
    // Only a type list longer than the points is cut; a shorter one is left as it is.
    if (d->pointTypes && d->pointTypes->size() > d->points->size()) d->pointTypes->resize(d->points->size());
  };
  auto append = [d, point, type] {
    if (!d->pointTypes) d->pointTypes = std::make_shared<IntList>();
    // Padding with zeros first makes the pushed type land at the point's own index. With two
    // points left and types {5}, the list becomes {5, 0} and then {5, 0, type}.
    d->pointTypes->resize(d->points->size(), 0);
    d->points->push_back(point);
    d->pointTypes->push_back(type);
  };
  ado->setDo("Delete Last Point", refreshing(removeLast, true), refreshing(append, true));
}

void Project::deletePolyPoint(int poly, int vertex) {
  DataRef d = data;
  PolygonRef p = checkedVertex("deletePolyPoint", *d, poly, vertex);
  // A triangle would be left with two vertices, so the whole polygon is deleted instead, as a
  // polygon step.
  if (p->size() < 4) {
    deletePolys({poly});
    return;
  }
  nme::PointRef removed = (*p)[size_t(vertex)];
  // Works in place on the polygon object captured here, not on its index. It therefore depends on
  // later undos and redos putting that same object back in the list, which `addPoly` and
  // `setPolyPoints` do.
  ado->setDo("Delete Point", refreshing([p, vertex] { p->erase(p->begin() + vertex); }, false),
             refreshing([p, vertex, removed] { p->insert(p->begin() + vertex, removed); }, false));
}

// Writes straight into the labels without a history step, so there is nothing to undo afterwards;
// `dragPolyPoint` is the way that records one.
void Project::setPolyPoint(int poly, int vertex, const nme::PointRef& point) {
  PolygonRef p = checkedVertex("setPolyPoint", *data, poly, vertex);
  checkGiven("setPolyPoint", point, "point");
  (*p)[size_t(vertex)] = point;
  updateViews(false);
}

// One body for both scales, with the member pointer choosing the field. `old` is the value at this
// call, and `phase` goes to the history unchanged.
void Project::setScale(double Data::*field, const char* name, double value, int phase) {
  DataRef d = data;
  const double old = (*d).*field;
  ado->editPhase(name, refreshing([d, field, value] { (*d).*field = value; }, false),
                 refreshing([d, field, old] { (*d).*field = old; }, false), phase);
}

void Project::setScale0(double value, int phase) { setScale(&Data::scale0, "Set Separation Size", value, phase); }
void Project::setScale1(double value, int phase) { setScale(&Data::scale1, "Set Object Size", value, phase); }

// Makes one step of a whole drag. The first move opens the edit and stores the only undo; later
// moves add just their do, and their undo is dropped because it would lead to a place in the
// middle of the drag. Dragging from A over B to C thus undoes straight to A. The edit stays open
// here until something closes it, as `save` does with `finishEdit`.
void Project::drag(const char* name, Action undoAction, Action doAction) {
  if (!ado->hasBegun()) {
    ado->beginEdit(name);
    ado->add(nullptr, std::move(undoAction));
  }
  ado->addDo(std::move(doAction), nullptr);
}

void Project::dragPolyPoint(int poly, int vertex, const nme::PointRef& point) {
  static constexpr const char* op = "dragPolyPoint";
  DataRef d = data;
  PolygonRef p = checkedVertex(op, *d, poly, vertex);
  checkGiven(op, point, "point");
  // The vertex is moved by replacing its reference, not by changing its coordinates, so `start`
  // goes on holding the point that was there before.
  nme::PointRef start = (*p)[size_t(vertex)];
  // Both actions check again: the vertex may be gone by the time they run.
  auto setVertex = [d, poly, vertex](const nme::PointRef& to) {
    return [d, poly, vertex, to] { (*checkedVertex(op, *d, poly, vertex))[size_t(vertex)] = to; };
  };
  drag("Drag Point", refreshing(setVertex(start), false), refreshing(setVertex(point), false));
}

void Project::dragTextPoint(int index, const nme::PointRef& point) {
  DataRef d = data;
  // Also covers a label set without text points, whose length counts as 0, before the list is
  // dereferenced below.
  checkIndex("dragTextPoint", index, sizeOf(d->textPoints));
  checkGiven("dragTextPoint", point, "point");
  nme::PointRef start = (*d->textPoints)[size_t(index)]->getPosition();
  auto setPosition = [d, index](const nme::PointRef& to) { return [d, index, to] { d->setTextPosition(index, to); }; };
  drag("Drag Text", refreshing(setPosition(start), true), refreshing(setPosition(point), true));
}

namespace {

// The two typed lists a deletion takes entries from, with their primitives.
struct PointKind {
  using List = PointList;
  static const std::shared_ptr<List>& list(const Data& d) { return d.points; }
  static int type(const Data& d, size_t i) { return d.pointType(i); }
  static void remove(Data& d, const IndexList& i) { d.deletePoints(i); }
  static void insert(Data& d, const IndexList& i, const List& o, const IntList& t) { d.insertPointsAt(i, o, t); }
};
// Has the same members as `PointKind`, because `deletion` calls them by name on whichever kind it
// is given; a change to one struct's signatures has to be made in both.
struct PolyKind {
  using List = PolyList;
  static const std::shared_ptr<List>& list(const Data& d) { return d.polys; }
  static int type(const Data& d, size_t i) { return d.polyType(i); }
  static void remove(Data& d, const IndexList& i) { d.deletePolys(i); }
  static void insert(Data& d, const IndexList& i, const List& o, const IntList& t) { d.insertPolysAt(i, o, t); }
};

// A deletion of typed entries and text points: what it removes, captured
// now (after the indices are checked), and its two changes.
struct Deletion {
  // Tell which of the two parts the deletion has; `deletePolyText` picks the step's name from
  // them.
  bool items = false;
  bool texts = false;
  std::function<void()> change;
  std::function<void()> restore;
};

// Only reads the labels: the checks and captures happen here, before any step exists, and the
// lists change when the returned functions run. An empty index list leaves its captured list null,
// and that part is then skipped in both directions, so a label set without such entries is fine.
template <class Kind>
Deletion deletion(const char* op, const DataRef& d, const IndexList& items, const IndexList& texts) {
  using List = typename Kind::List;
  std::shared_ptr<List> removed;
  std::shared_ptr<IntList> types;
  TextPointListRef removedTexts;
  if (!items.empty()) {
    const std::shared_ptr<List>& list = Kind::list(*d);
    // Checked before the walk, which indexes the list without a test of its own; a null list
    // counts as length 0 here.
    edits::checkRemovals(op, items, sizeOf(list));
    removed = std::make_shared<List>();
    types = std::make_shared<IntList>();
    // What each step of the removal walk takes, so that the insertion walk
    // puts it back where it was, in whatever order the indices come.
    for (int i : edits::removedPositions(items, sizeOf(list))) {
      removed->push_back((*list)[size_t(i)]);
      types->push_back(Kind::type(*d, size_t(i)));
    }
  }
  if (!texts.empty()) {
    edits::checkRemovals(op, texts, sizeOf(d->textPoints));
    removedTexts = std::make_shared<TextPointList>();
    for (int i : edits::removedPositions(texts, sizeOf(d->textPoints)))
      removedTexts->push_back((*d->textPoints)[size_t(i)]);
  }
  Deletion r;
  r.items = bool(removed);
  r.texts = bool(removedTexts);
  r.change = [d, items, texts, hasItems = r.items, hasTexts = r.texts] {
    if (hasItems) Kind::remove(*d, items);
    if (hasTexts) d->deleteText(texts);
  };
  // Gives the insertion the same index list as the removal, with the entries in the order they
  // were taken. The captured lists hold the original objects, so those come back, not copies.
  r.restore = [d, items, texts, removed, types, removedTexts] {
    if (removed) Kind::insert(*d, items, *removed, *types);
    if (removedTexts) d->insertTextAt(texts, *removedTexts);
  };
  return r;
}

}  // namespace

void Project::deletePointsText(const IndexList& points, const IndexList& texts, bool join) {
  // Captured from the labels as they are at this call. A joined deletion therefore has to be asked
  // for after the earlier parts of its step have changed the lists, or its indices would mean
  // other entries.
  const Deletion del = deletion<PointKind>("deletePointsText", data, points, texts);
  Action doAction = refreshing(del.change, true);
  Action undoAction = refreshing(del.restore, true);
  if (join)
    ado->addDo(std::move(doAction), std::move(undoAction));
  else
    ado->setDo("Delete Points", std::move(doAction), std::move(undoAction));
}

void Project::deletePolyText(const IndexList& polys, const IndexList& texts, bool join) {
  const Deletion del = deletion<PolyKind>("deletePolyText", data, polys, texts);
  Action doAction = refreshing(del.change, true);
  Action undoAction = refreshing(del.restore, true);
  if (join) {
    ado->addDo(std::move(doAction), std::move(undoAction));
    return;
  }
  // Named after what goes: texts alone, polygons alone, or both. A joined deletion has returned
  // above and brings no name.
  const char* name = !del.items ? "Delete Text" : !del.texts ? "Delete Polygons" : "Delete";
  ado->setDo(name, std::move(doAction), std::move(undoAction));
}

void Project::rollPolys(const IndexList& polys) {
  DataRef d = data;
  // All indices are checked before the step is made, so a bad one leaves every polygon unrolled.
  // The undo keeps no copy; it rolls the same polygons back by one.
  for (int i : polys) checkedPoly("rollPolys", *d, i);
  ado->setDo("Roll Polygons", refreshing([d, polys] { d->rollPolys(polys, 1); }, false),
             refreshing([d, polys] { d->rollPolys(polys, -1); }, false));
}

void Project::addPoly(const Polygon& poly, int type, bool merge) {
  // Checked before the step is made: a do that failed half-way would leave
  // the step open, and the edit that closed it would undo a polygon that
  // was never added (or, merged, hold back the step it joined).
  for (const nme::PointRef& vertex : poly) checkGiven("addPoly", vertex, "vertex");
  DataRef d = data;
  // The copy the first run adds is the one every redo puts back: later
  // steps that change the polygon in place (a vertex deleted, an eraser
  // stroke) hold that object, and redone on a fresh copy they would change
  // a polygon that is no longer in the labels.
  auto added = std::make_shared<PolygonRef>();
  // Every run goes through `d->addPoly`, which takes the type along with the vertices; a redo then
  // swaps the polygon just made for the one kept in `added`.
  auto add = [d, poly, type, added] {
    d->addPoly(poly, type);
    if (*added)
      d->polys->back() = *added;
    else
      *added = d->polys->back();
  };
  // The undo takes the last polygon, which is the added one as long as steps are undone in reverse
  // order.
  ado->setDo("Add Polygon", refreshing(add, true), refreshing([d] { d->popPoly(); }, true), merge);
}

void Project::setPolyType(int poly, int type, bool merge) {
  DataRef d = data;
  checkedPoly("setPolyType", *d, poly);
  const int old = d->polyType(size_t(poly));
  auto assign = [d, poly](int to) {
    return [d, poly, to] {
      if (!d->polyTypes) d->polyTypes = std::make_shared<IntList>();
      // The type list may be missing or shorter than the polygons; the gap is filled with 0.
      // Setting polygon 3 with types {2} gives {2, 0, 0, to}. An undo writes the old type back but
      // leaves the list at its new length.
      if (d->polyTypes->size() <= size_t(poly)) d->polyTypes->resize(size_t(poly) + 1, 0);
      (*d->polyTypes)[size_t(poly)] = to;
    };
  };
  ado->setDo("Set Polygon Type", refreshing(assign(type), true), refreshing(assign(old), true), merge);
}

void Project::setPolyPoints(int poly, const PolygonRef& points, bool merge) {
  DataRef d = data;
  PolygonRef old = checkedPoly("setPolyPoints", *d, poly);
  if (!points) throw std::invalid_argument("setPolyPoints - null vertex list");
  // Swaps the whole polygon object instead of copying vertices, so an undo puts back the very
  // object that earlier vertex steps hold.
  auto assign = [d, poly](PolygonRef to) { return [d, poly, to] { (*d->polys)[size_t(poly)] = to; }; };
  ado->setDo("Set Polygon Points", refreshing(assign(points), true), refreshing(assign(old), true), merge);
}

void Project::addText(const TextPointRef& text) {
  if (!text) throw std::invalid_argument("addText - null text point");
  DataRef d = data;
  ado->setDo("Add Text", refreshing([d, text] { d->addText(text); }, true), refreshing([d] { d->popText(); }, true));
}

void Project::clearText() {
  DataRef d = data;
  // With no text list there is nothing to clear, and no empty step is added to the history.
  if (!d->textPoints) return;
  TextPointListRef old = d->textPoints;
  ado->setDo("Clear Text", refreshing([d] { d->textPoints = nullptr; }, true),
             refreshing([d, old] { d->textPoints = old; }, true));
}

void Project::setImageClass(const std::optional<std::string>& imageClass) {
  DataRef d = data;
  // An equal class, or none both before and after, makes no step. The actions below are not
  // wrapped in `refreshing`, so a class change does not call the update callback.
  if (d->imageClass == imageClass) return;
  std::optional<std::string> old = d->imageClass;
  ado->setDo("Set Class", [d, imageClass] { d->imageClass = imageClass; }, [d, old] { d->imageClass = old; });
}

void Project::addPoint(const nme::PointRef& point, int type) {
  if (!point) throw std::invalid_argument("addPoint - null point");
  DataRef d = data;
  // The lists are made outside the step, so both actions can dereference `points`; undoing the
  // first point leaves an empty list, not a null one.
  if (!d->points) {
    d->points = std::make_shared<PointList>();
    d->pointTypes = std::make_shared<IntList>();
  }
  auto append = [d, point, type] {
    if (!d->pointTypes) d->pointTypes = std::make_shared<IntList>();
    d->pointTypes->resize(d->points->size(), 0);
    d->points->push_back(point);
    d->pointTypes->push_back(type);
  };
  auto removeLast = [d] {
    d->points->pop_back();
    d->pointTypes->resize(d->points->size());
  };
  ado->setDo("Add Point", refreshing(append, true), refreshing(removeLast, true));
}

// Returns the do and undo without view updates, so that `setDetectedPoints` can put its status
// changes in the same action. Null types become one 0 per point. When there were no points the old
// list is an empty one, which is what the undo restores.
std::pair<Project::Action, Project::Action> Project::pointsChange(const PointListRef& points,
                                                                const IntListRef& types) {
  if (!points) throw std::invalid_argument("setPoints - null point list");
  DataRef d = data;
  if (!d->points) {
    d->points = std::make_shared<PointList>();
    d->pointTypes = std::make_shared<IntList>();
  }
  IntListRef newTypes = types ? types : std::make_shared<IntList>(points->size(), 0);
  PointListRef oldPoints = d->points;
  IntListRef oldTypes = d->pointTypes;
  auto assign = [d](PointListRef p, IntListRef t) {
    return [d, p, t] {
      d->points = p;
      d->pointTypes = t;
    };
  };
  return {assign(points, newTypes), assign(oldPoints, oldTypes)};
}

void Project::setPoints(const PointListRef& points, const IntListRef& types) {
  auto [set, back] = pointsChange(points, types);
  ado->setDo("Import Results", refreshing(std::move(set), true), refreshing(std::move(back), true));
}

void Project::setDetectedPoints(const PointListRef& points, int status) {
  auto [set, back] = pointsChange(points, nullptr);
  DataRef d = data;
  // Kept apart because the shown labels and the source can carry different statuses, and each gets
  // its own back.
  const int oldShown = d->status;
  const int oldSource = sourceInfo ? sourceInfo->get_status() : oldShown;
  // The source as the step runs: a rescan moves the open image to a new
  // source of the same labels.
  auto sourceNow = [link = link_]() -> SourceInfoRef { return link->project ? link->project->sourceInfo : nullptr; };
  // The first run always marks.  After it each way changes only a status
  // the other way left: the undo one the run gave, the redo one the undo
  // put back (a status equal to the replaced one can be a tag given since,
  // and is then the user's).  A tag given in between stays.  Both are asked
  // first: the shown labels are mostly the source's own.
  struct Undone {
    // `ran` is set by the first run. The other two say whether the last undo put the old status
    // back, and thus whether a redo may set it again.
    bool ran = false, shown = false, onSource = false;
  };
  auto undone = std::make_shared<Undone>();
  auto run = [d, sourceNow, undone, status, oldShown, oldSource, set = std::move(set)] {
    const SourceInfoRef source = sourceNow();
    // Suppose the import sets status 3 over 1. Undo finds 3, puts back 1, and a redo finds that 1
    // and sets 3. If the user tags 5 after the import, undo finds 5, leaves it and clears `shown`,
    // so a redo leaves it as well.
    const bool shown = !undone->ran || (undone->shown && d->status == oldShown);
    const bool onSource = source && (!undone->ran || (undone->onSource && source->get_status() == oldSource));
    if (shown) d->status = status;
    if (onSource) source->set_status(status);
    undone->ran = true;
    set();
  };
  auto undo = [d, sourceNow, undone, status, oldShown, oldSource, back = std::move(back)] {
    back();
    const SourceInfoRef source = sourceNow();
    undone->shown = d->status == status;
    undone->onSource = source && source->get_status() == status;
    if (undone->shown) d->status = oldShown;
    if (undone->onSource) source->set_status(oldSource);
  };
  ado->setDo("Import Results", refreshing(std::move(run), true), refreshing(std::move(undo), true));
}

// --- cores and depths ---------------------------------------------------------------------

Project::CorePosition Project::corePosition = corePointPosition;

// Appends to both lists without clearing them, and `count` is the full length of `cores`, so they
// are to be passed in empty.
void Project::getDataCores(const Data& data, std::vector<Core>& cores, std::vector<Range>& ranges) {
  if (!data.polys) return;
  for (size_t i = 0; i < data.polys->size(); ++i) {
    // With a type list, types above 1 are not cores; without one, every polygon is taken.
    if (data.polyTypes && data.polyType(i) > 1) continue;
    const PolygonRef& poly = (*data.polys)[i];
    const size_t n = poly ? poly->size() : 0;
    if (n < 4) {
      corvane::io::trace("Core polygon " + std::to_string(i) + " has " + std::to_string(n) +
                         " points, fewer than four: left out");
      continue;
    }
    cores.emplace_back(*poly);
  }
  const double count = double(cores.size());
  if (data.textPoints) {
    for (const TextPointRef& t : *data.textPoints) {
      // The position is a fraction of the whole run of cores: 0.375 with four cores becomes core
      // 1.5. A text point without text gets a NaN depth.
      const double f = corePosition(cores, *t);
      const double depth = t->text ? nme::parseFloat(*t->text) : std::numeric_limits<double>::quiet_NaN();
      ranges.push_back({f * count, depth});
    }
  }
  // Equal depths count as none given. Otherwise they fix both ends of the scale, at core 0 and at
  // `count`.
  if (data.depth0 != data.depth1) {
    ranges.push_back({0.0, data.depth0});
    ranges.push_back({count, data.depth1});
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.core < b.core; });
  if (ranges.size() < 2) return;
  const double dC = ranges.back().core - ranges.front().core;
  const double dD = ranges.back().depth - ranges.front().depth;
  // Written as a negated test so that a NaN depth at either end also stops here, as does a depth
  // that does not grow along the cores.
  if (!(dC > 0 && dD > 0)) return;
  const double rate = dD / dC;
  const Range first = ranges.front();
  // Extends the scale to both ends at the average rate. With four cores and ranges (1, 10) and (3,
  // 14) the rate is 2, which adds (0, 8) and (4, 16). A range within 0.01 of an end already serves
  // as that end.
  if (first.core > 0.01) ranges.insert(ranges.begin(), Range{0.0, first.depth - rate * first.core});
  const Range last = ranges.back();
  if (last.core < count - 0.01) ranges.push_back({count, last.depth + rate * (count - last.core)});
}

}  // namespace pnd
