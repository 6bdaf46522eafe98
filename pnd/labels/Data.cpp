/*
 * Keeps the labels of one image in memory and edits them. An index-based edit runs in two stages:
 * the checks of IndexEdits.h go over the whole request and throw, and only then does a list
 * change. Points and polygons go through the same two helpers, which move an object list and its
 * type list in step. Polygons given to addPoly and setPolys are cloned vertex by vertex, while the
 * index insertions and addText store the very handles they are given, so an undo can put back the
 * objects a deletion took out.
 */
#include "pnd/labels/Data.h"

#include <algorithm>
#include <stdexcept>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "pnd/labels/IndexEdits.h"
#include "pnd/labels/PolygonBounds.h"

namespace pnd {

namespace {

template <class T>
size_t sizeOf(const std::shared_ptr<std::vector<T>>& list) {
  return list ? list->size() : 0;
}

// Creates the list on first use, so call it only once the checks have passed: a refused edit must
// leave an absent list absent.
template <class T>
std::vector<T>& ensure(std::shared_ptr<std::vector<T>>& list) {
  if (!list) list = std::make_shared<std::vector<T>>();
  return *list;
}

int typeAt(const IntListRef& types, size_t i) { return types && i < types->size() ? (*types)[i] : 0; }

// A polygon made of clones of the vertices; a null vertex fails first.
PolygonRef copyPolygon(const char* op, const Polygon& poly) {
  auto copy = std::make_shared<Polygon>();
  copy->reserve(poly.size());
  for (const auto& p : poly) {
    if (!p) throw std::invalid_argument(std::string(op) + " - null point");
    copy->push_back(p->clone());
  }
  return copy;
}

// Checks an insertion of objects with their types: index walk, list lengths,
// no null object.
template <class Ref>
void checkInsert(const char* op, const IndexList& indices, size_t length, const std::vector<Ref>& objects,
                 const IntList* types) {
  // The counts come before the null check, which reads the first indices.size() objects and would
  // run past a shorter list. Objects beyond that number are neither checked nor inserted.
  edits::checkCount(op, "objects", objects.size(), indices.size());
  if (types) edits::checkCount(op, "types", types->size(), indices.size());
  edits::checkNotNull(op, objects, indices.size());
  edits::checkInsertions(op, indices, length);
}

// Removal and insertion on an object list with its parallel type list.
template <class Ref>
void removeTyped(const char* op, std::shared_ptr<std::vector<Ref>>& list, IntListRef& types,
                 const IndexList& indices) {
  // The walk runs from the last index and the length shrinks at each step: on 3 entries {1, 2}
  // passes (2 < 3, then 1 < 2), but {2, 1} fails, as 2 is no longer below 2.
  edits::checkRemovals(op, indices, sizeOf(list));
  if (indices.empty()) return;
  // A non-empty index list that passed the check proves the list is present, as an absent one
  // counts as length 0. The empty case has to return before this dereference.
  edits::removeAt(*list, indices);
  if (types) edits::removeAt(*types, indices);
}

template <class Ref>
void insertTyped(const char* op, std::shared_ptr<std::vector<Ref>>& list, IntListRef& types,
                 const IndexList& indices, const std::vector<Ref>& objects, const IntList& objectTypes) {
  // The length grows with each index, so {0, 1} is accepted even for an absent list.
  checkInsert(op, indices, sizeOf(list), objects, &objectTypes);
  if (indices.empty()) return;
  edits::insertAt(ensure(list), indices, objects, Ref());
  // A type list shorter than its objects is padded first: with one type stored and an insertion at
  // 3, it grows to three entries with zeros and the new type lands at 3, beside its object.
  edits::insertAt(ensure(types), indices, objectTypes, 0);
}

}  // namespace

std::string Data::nameFromPath(std::string_view path) {
  auto lastPiece = [](std::string_view s, char sep) {
    size_t at = s.rfind(sep);
    return at == std::string_view::npos ? s : s.substr(at + 1);
  };
  // Folders are cut off before the dot is searched, so a dot in a folder name cannot end the name.
  // A name whose only dot comes first gives an empty string.
  std::string_view name = lastPiece(lastPiece(path, '\\'), '/');
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// --- queries ----------------------------------------------------------------

bool Data::hasPolys(int type) const {
  return polyTypes && std::find(polyTypes->begin(), polyTypes->end(), type) != polyTypes->end();
}

nme::Rectangle Data::getSrcRect() const { return nme::Rectangle(0, 0, srcWidth, srcHeight); }

std::vector<double> Data::getPointsAsArray(bool withTypes) const {
  std::vector<double> out;
  if (!points) return out;
  out.reserve(points->size() * (withTypes ? 3 : 2));
  for (size_t i = 0; i < points->size(); ++i) {
    const auto& p = (*points)[i];
    out.push_back(p->x);
    out.push_back(p->y);
    if (withTypes) out.push_back(pointType(i));
  }
  return out;
}

// The list is new but its handles are not: adding or removing polygons in the copy leaves this
// record alone, while an in-place change such as rollPolys shows in both.
DataRef Data::clonePolys() const {
  auto d = Data::make();
  if (polys) d->polys = std::make_shared<PolyList>(*polys);
  if (polyTypes) d->polyTypes = std::make_shared<IntList>(*polyTypes);
  return d;
}

int Data::pointType(size_t i) const { return typeAt(pointTypes, i); }
int Data::polyType(size_t i) const { return typeAt(polyTypes, i); }

nme::RectangleRef Data::get_mainRect() const { return rects && !rects->empty() ? rects->front() : nullptr; }
CircleRef Data::get_mainCircle() const { return circles && !circles->empty() ? circles->front() : nullptr; }

namespace {
template <class List, class Ref, class Copy>
void setFirst(std::shared_ptr<List>& list, const Ref& value, Copy copy) {
  if (!value) {
    list.reset();
    return;
  }
  // Only the first entry is replaced, the others stay. It becomes a new object, so a handle got
  // earlier from get_mainRect or get_mainCircle keeps the old values.
  auto& l = ensure(list);
  if (l.empty()) l.push_back(copy(*value));
  else l.front() = copy(*value);
}
}  // namespace

nme::RectangleRef Data::set_mainRect(const nme::RectangleRef& r) {
  setFirst(rects, r, [](const nme::Rectangle& v) { return std::make_shared<nme::Rectangle>(v); });
  return r;
}

CircleRef Data::set_mainCircle(const CircleRef& c) {
  setFirst(circles, c, [](const Circle& v) { return v.clone(); });
  return c;
}

std::string Data::toString() const {
  auto main = get_mainRect();
  return "Data(" + (main ? main->toString() : std::string("null")) + ":" +
         std::to_string(polys ? long(polys->size()) : -1L) + "," + nme::formatNumber(depth0) + "," +
         nme::formatNumber(depth1) + ")";
}

// --- polygons ---------------------------------------------------------------

void Data::addPoly(const Polygon& poly, int type) {
  // Copying comes first because it throws on a null vertex, before either list has been created or
  // extended.
  PolygonRef copy = copyPolygon("addPoly", poly);
  if (!polys) {
    polys = std::make_shared<PolyList>();
    // Types left over without polygons are dropped here, so that the first polygon and its type
    // both sit at index 0.
    polyTypes = std::make_shared<IntList>();
  }
  auto& types = ensure(polyTypes);
  if (polys->size() != types.size()) corvane::io::trace("Bad poly lengths");
  polys->push_back(std::move(copy));
  types.push_back(type);
}

void Data::popPoly() {
  if (!polys || polys->empty()) return;
  polys->pop_back();
  if (polyTypes && !polyTypes->empty()) polyTypes->pop_back();
}

void Data::addPolys(const std::vector<Polygon>& list, int type) {
  // addPoly checks just its own polygon, so without this pass a null in a later one would leave
  // the earlier ones added.
  for (const auto& poly : list)
    for (const auto& p : poly)
      if (!p) throw std::invalid_argument("addPolys - null point");
  for (const auto& poly : list) addPoly(poly, type);
}

void Data::setPolys(const std::vector<Polygon>& list, const IntListRef& types) {
  auto copies = std::make_shared<PolyList>();
  copies->reserve(list.size());
  for (const auto& poly : list) copies->push_back(copyPolygon("setPolys", poly));
  polys = std::move(copies);
  // The length is read from `polys` because `copies` has been moved from. `types` may be this
  // record's own list, since its copy is made before the assignment.
  polyTypes = types ? std::make_shared<IntList>(*types) : std::make_shared<IntList>(polys->size(), 0);
}

void Data::setPolys(const PolyList& list, const IntListRef& types) {
  edits::checkNotNull("setPolys", list, list.size());
  std::vector<Polygon> values;
  values.reserve(list.size());
  for (const auto& poly : list) values.push_back(*poly);
  setPolys(values, types);
}

void Data::clearPolys(std::optional<int> type) {
  if (!type) {
    polys.reset();
    polyTypes.reset();
    return;
  }
  if (!polyTypes) return;
  // The longer length counts, as a polygon without a stored type has type 0: with 3 polygons and
  // types {1}, clearing type 0 removes polygons 2 and 1 and keeps 0. Going backwards, an erase
  // doesn't shift entries still to be visited.
  const size_t n = std::max(polyTypes->size(), sizeOf(polys));
  for (size_t i = n; i-- > 0;) {
    if (polyType(i) != *type) continue;
    if (polys && i < polys->size()) polys->erase(polys->begin() + long(i));
    if (i < polyTypes->size()) polyTypes->erase(polyTypes->begin() + long(i));
  }
}

void Data::deletePolys(const IndexList& indices) { removeTyped("deletePolys", polys, polyTypes, indices); }

void Data::insertPolysAt(const IndexList& indices, const PolyList& list, const IntList& types) {
  insertTyped("insertPolysAt", polys, polyTypes, indices, list, types);
}

void Data::rollPolys(const IndexList& indices, int direction) {
  edits::checkIndices("rollPolys", indices, sizeOf(polys));
  for (int i : indices) {
    // Rotates the shared polygon in place: A B C becomes B C A, or C A B for the other direction.
    // An index listed twice rolls twice, so the same list with the opposite direction undoes it.
    Polygon& poly = *(*polys)[size_t(i)];
    if (poly.empty()) continue;
    if (direction > 0) std::rotate(poly.begin(), poly.begin() + 1, poly.end());
    else std::rotate(poly.rbegin(), poly.rbegin() + 1, poly.rend());
  }
}

void Data::automaticDirection(int type) {
  if (!polyTypes) return;
  const size_t n = std::min(polyTypes->size(), sizeOf(polys));
  for (size_t i = 0; i < n; ++i) {
    if ((*polyTypes)[i] != type) continue;
    Polygon& poly = *(*polys)[i];
    const size_t count = poly.size();
    if (count <= 2) continue;
    const Envelope box = polygonBounds(poly);
    const bool horizontal = box.width() >= box.height();
    // Signed advance of the edge from vertex j along the chosen axis; the modulo adds the closing
    // edge from the last vertex to the first.
    auto step = [&](size_t j) {
      const auto& a = poly[j];
      const auto& b = poly[(j + 1) % count];
      return horizontal ? b->x - a->x : b->y - a->y;
    };
    size_t best = 0;
    double bestStep = step(0);
    for (size_t j = 1; j < count; ++j) {
      double s = step(j);
      // The strict comparison keeps the earliest of equal edges. For (4,2) (0,2) (0,0) (4,0) the x
      // steps are -4, 0, 4, 0, so best is 2 and the polygon then starts at (0,0). The cyclic order
      // of the vertices doesn't change.
      if (s > bestStep) {
        bestStep = s;
        best = j;
      }
    }
    std::rotate(poly.begin(), poly.begin() + long(best), poly.end());
  }
}

// --- points -----------------------------------------------------------------

void Data::deletePoints(const IndexList& indices) { removeTyped("deletePoints", points, pointTypes, indices); }

void Data::insertPointsAt(const IndexList& indices, const PointList& list, const IntList& types) {
  insertTyped("insertPointsAt", points, pointTypes, indices, list, types);
}

// --- text points ------------------------------------------------------------

void Data::addText(const TextPointRef& text) {
  if (!text) throw std::invalid_argument("addText - null object");
  ensure(textPoints).push_back(text);
}

void Data::popText() {
  if (textPoints && !textPoints->empty()) textPoints->pop_back();
}

void Data::setTextPosition(int index, const nme::PointRef& position) {
  if (!position) throw std::invalid_argument("setTextPosition - null position");
  edits::checkIndices("setTextPosition", {index}, sizeOf(textPoints));
  // Writes into the stored object instead of replacing it, so other holders of the handle see the
  // move.
  auto& t = *(*textPoints)[size_t(index)];
  t.x = position->x;
  t.y = position->y;
}

void Data::clearText(int type) {
  if (!textPoints) return;
  if (type < 0) {
    textPoints->clear();
    return;
  }
  std::erase_if(*textPoints, [type](const TextPointRef& t) { return t->type == type; });
}

void Data::deleteText(const IndexList& indices) {
  edits::checkRemovals("deleteText", indices, sizeOf(textPoints));
  if (indices.empty()) return;
  edits::removeAt(*textPoints, indices);
}

void Data::insertTextAt(const IndexList& indices, const TextPointList& texts) {
  // Text points carry their own type, so there is no parallel list to check or keep in step.
  checkInsert("insertTextAt", indices, sizeOf(textPoints), texts, static_cast<const IntList*>(nullptr));
  if (indices.empty()) return;
  edits::insertAt(ensure(textPoints), indices, texts, TextPointRef());
}

}  // namespace pnd
