// The per-image label file: reading, writing and saving a Data.

#include <filesystem>
#include <system_error>

#include "platform/io/KeepCopy.h"
#include "platform/io/ReplaceFile.h"
#include "platform/io/Trace.h"
#include "platform/json/Json.h"
#include "platform/nme/ByteArray.h"
#include "pnd/labels/DamagedFiles.h"
#include "pnd/labels/Data.h"
#include "pnd/labels/JsonValues.h"

namespace pnd {

using hostrt::Dyn;
namespace jv = jsonvalues;

namespace {

// The members of the label file and of its nested objects.
struct Keys {
  // The reader and the writer share these keys, so a changed spelling changes both at once, and
  // label files already on disk would no longer yield that member.
  jv::Key status{"status"}, use{"use"}, srcWidth{"srcWidth"}, srcHeight{"srcHeight"}, scale0{"scale0"},
      scale1{"scale1"}, points{"points"}, rects{"rects"}, textPoints{"textPoints"}, polys{"polys"},
      circles{"circles"}, imageName{"imageName"}, imageClass{"imageClass"}, polyTypes{"polyTypes"},
      depth0{"depth0"}, depth1{"depth1"}, trayId{"trayId"}, trayRect{"trayRect"}, unverified{"unverified"},
      t{"t"}, x{"x"}, y{"y"}, w{"w"}, h{"h"}, width{"width"}, height{"height"}, text{"text"}, type{"type"},
      x0{"x0"}, x1{"x1"}, y0{"y0"}, y1{"y1"};
};

// Built on the first call, so the interning does not depend on the order of static initialisation;
// the language makes that first construction thread-safe.
const Keys& keys() {
  static const Keys k;
  return k;
}

// The member's list; null when the member is absent.  Anything but a list
// fails.
hostrt::ArrayValue* listMember(const hostrt::ObjectValue& record, const jv::Key& key) {
  // The pointer returned outlives this local handle because the record still holds the list; it is
  // good only while the record keeps that member.
  Dyn v = jv::member(record, key);
  return v ? &jv::list(v, jv::quoted(key.name)) : nullptr;
}

// Makes the list (and the parallel one) when the member is a list, then
// hands each element over.
template <class Make, class Each>
void readList(const hostrt::ObjectValue& record, const jv::Key& key, Make make, Each each) {
  hostrt::ArrayValue* list = listMember(record, key);
  // An absent list returns before make() runs and leaves the target as it was, whereas an empty
  // list in the file does create a new, empty one.
  if (!list) return;
  make();
  for (int i = 0; i < list->length(); ++i) each(list->at(i));
}

// Absent and null both give no text, an empty string stays an empty string, and any other kind of
// value throws.
std::optional<std::string> optionalText(const hostrt::ObjectValue& record, const jv::Key& key) {
  Dyn v = jv::member(record, key);
  if (!v) return std::nullopt;
  return jv::text(v, jv::quoted(key.name));
}

// The steps of reading, into `d` as they go, so a failure keeps what came
// before it.
void readRecord(Data& d, const Dyn& value) {
  const Keys& k = keys();
  const auto& file = jv::object(value, "the label file");

  auto makePoints = [&] {
    d.points = std::make_shared<PointList>();
    d.pointTypes = std::make_shared<IntList>();
  };
  readList(file, k.points, makePoints, [&](const Dyn& e) {
    // The whole element is read before either list grows, so a fault in it
    // leaves the two lists in step.
    const auto& p = jv::object(e, "a point");
    // A missing coordinate counts as 0, so {"x":5} becomes the point (5, 0); a coordinate of the
    // wrong kind throws.
    nme::PointRef point = nme::Point::make(jv::numberOr(p, k.x, 0), jv::numberOr(p, k.y, 0));
    const int type = jv::integerOr(p, k.t, 0);
    d.points->push_back(std::move(point));
    d.pointTypes->push_back(type);
  });

  readList(file, k.rects, [&] { d.rects = std::make_shared<RectList>(); }, [&](const Dyn& e) {
    const auto& r = jv::object(e, "a rectangle");
    d.rects->push_back(std::make_shared<nme::Rectangle>(jv::numberOr(r, k.x, 0), jv::numberOr(r, k.y, 0),
                                                        jv::numberOr(r, k.width, 0), jv::numberOr(r, k.height, 0)));
  });

  // Polygons are read by index and not through readList, because polygon i takes its type from
  // position i of the separate polyTypes list.
  if (hostrt::ArrayValue* polys = listMember(file, k.polys)) {
    hostrt::ArrayValue* types = listMember(file, k.polyTypes);
    auto& list = *polys;
    for (int i = 0; i < list.length(); ++i) {
      // Collected locally, so a bad vertex leaves out its whole polygon while the polygons already
      // added stay.
      Polygon vertices;
      auto& poly = jv::list(list.at(i), "a polygon");
      vertices.reserve(size_t(poly.length()));
      for (int j = 0; j < poly.length(); ++j) {
        const auto& v = jv::object(poly.at(j), "a vertex");
        vertices.push_back(nme::Point::make(jv::numberOr(v, k.x, 0), jv::numberOr(v, k.y, 0)));
      }
      // A missing or short type list gives type 0: with three polygons and the types [4, 2], the
      // third polygon gets 0. Types beyond the last polygon are not read. A type of the wrong kind
      // throws before its polygon is added.
      const int type = types && i < types->length() ? jv::integer(types->at(i), "a polygon type") : 0;
      d.addPoly(vertices, type);
    }
  }

  readList(file, k.textPoints, [&] { d.textPoints = std::make_shared<TextPointList>(); }, [&](const Dyn& e) {
    const auto& t = jv::object(e, "a text point");
    d.textPoints->push_back(TextPoint::make(jv::numberOr(t, k.x, 0), jv::numberOr(t, k.y, 0),
                                            optionalText(t, k.text), jv::integerOr(t, k.type, 0)));
  });

  // The size is read from w and h here, unlike the entries of rects, which use width and height.
  if (Dyn tray = jv::member(file, k.trayRect)) {
    const auto& r = jv::object(tray, "\"trayRect\"");
    d.set_mainRect(std::make_shared<nme::Rectangle>(jv::numberOr(r, k.x, 0), jv::numberOr(r, k.y, 0),
                                                    jv::numberOr(r, k.w, 0), jv::numberOr(r, k.h, 0)));
  }

  // Assigned even when the member is absent, so a file without it clears the field; imageName and
  // imageClass below behave the same way.
  d.trayId = optionalText(file, k.trayId);

  // The circles replace the list at once.
  if (hostrt::ArrayValue* list = listMember(file, k.circles)) {
    // Filled aside and moved in when complete, so a bad circle leaves d.circles untouched, whereas
    // a bad rectangle leaves the ones before it in their list.
    auto circles = std::make_shared<CircleList>();
    for (int i = 0; i < list->length(); ++i) {
      const auto& c = jv::object(list->at(i), "a circle");
      circles->push_back(std::make_shared<Circle>(jv::numberOr(c, k.x0, 0), jv::numberOr(c, k.y0, 0),
                                                  jv::numberOr(c, k.x1, 0), jv::numberOr(c, k.y1, 0)));
    }
    d.circles = std::move(circles);
  }

  // A file without a status is judged by whether it has an unverified member; the presence of that
  // member decides, not its value.
  if (jv::member(file, k.status)) d.status = jv::integerOr(file, k.status, d.status);
  else d.status = jv::member(file, k.unverified) ? Data::StatusUnverified : Data::StatusGood;
  // Cleared here and not at the end, so a wrong value further down, such as a string in srcWidth,
  // still leaves the status marked as read.
  d.statusUnread = false;

  // The field's current value is the fallback from here to depth1, so an absent member changes
  // nothing.
  d.use = jv::integerOr(file, k.use, d.use);
  d.srcWidth = jv::integerOr(file, k.srcWidth, d.srcWidth);
  d.srcHeight = jv::integerOr(file, k.srcHeight, d.srcHeight);
  d.scale0 = jv::numberOr(file, k.scale0, d.scale0);
  d.scale1 = jv::numberOr(file, k.scale1, d.scale1);
  d.depth0 = jv::numberOr(file, k.depth0, d.depth0);
  d.depth1 = jv::numberOr(file, k.depth1, d.depth1);
  d.imageName = optionalText(file, k.imageName);
  d.imageClass = optionalText(file, k.imageClass);
  d.imageClassUnread = false;
}

// ---- writing ------------------------------------------------------------------

Dyn num(double v) { return hostrt::makeFloat(v); }
Dyn integer(int v) { return hostrt::makeInt(v); }

// Treats a null list and an empty one alike; toJson uses it to leave out both, except for points.
template <class T>
bool hasEntries(const std::shared_ptr<std::vector<T>>& list) {
  return list && !list->empty();
}

// A list of the values `make` gives for each entry.
template <class T, class Make>
Dyn listOf(const std::vector<T>& entries, Make make) {
  Dyn out = hostrt::makeArray();
  auto& list = *hostrt::as<hostrt::ValueArray>(out);
  list.items.reserve(entries.size());
  // The index is passed along with the entry so that a point can fetch its type by position.
  for (size_t i = 0; i < entries.size(); ++i) list.items.push_back(make(entries[i], i));
  return out;
}

// Ends the recursion of the overload below once the pairs are used up.
template <class Add>
void addPairs(Add&) {}
// Takes one key and its value off the front and recurses on the rest, so an odd number of
// arguments, or a value in a key's place, does not compile. The value must be a temporary or
// moved.
template <class Add, class... Rest>
void addPairs(Add& add, const jv::Key& key, Dyn&& value, Rest&&... rest) {
  add(key, std::move(value));
  addPairs(add, std::forward<Rest>(rest)...);
}

// A record with the members in the order given (key, value, key, value ...),
// the values moved in.
template <class... Members>
Dyn record(Members&&... members) {
  Dyn out = hostrt::makeObject();
  auto& fields = static_cast<hostrt::ObjectValue*>(out.get())->fields;
  // Keys and values are counted together: t, x and y with their values are 6 arguments and reserve
  // 3 fields.
  fields.reserve(sizeof...(members) / 2);
  // Appends without looking for an earlier field of the same key, so a caller must name a key only
  // once.
  auto add = [&](const jv::Key& key, Dyn&& value) { fields.emplace_back(key.id, std::move(value)); };
  addPairs(add, std::forward<Members>(members)...);
  return out;
}

// A missing text becomes a null value, which the reader counts as absent, so it comes back as no
// text.
Dyn textOrNull(const std::optional<std::string>& s) { return s ? hostrt::makeString(*s) : Dyn(); }

}  // namespace

// An empty path or a missing file gives a new record without a trace. A file that fails to read
// gives whatever was read before the failure, with damagedFile set so that save() keeps a copy
// before replacing it.
DataRef Data::fromJson(const std::string& path) {
  auto d = Data::make();
  std::error_code ec;
  // This overload of exists reports trouble through ec instead of throwing, and a check that fails
  // is treated as a missing file.
  if (path.empty() || !std::filesystem::exists(path, ec)) return d;
  try {
    // Until the reading reaches them, the status and the class are not the file's.
    d->statusUnread = d->imageClassUnread = true;
    const std::string text = nme::ByteArray::readFile(path).toString();
    Dyn value = corvane::json::parse(text);
    // A null result from the parser is not a failure: the new record stays as it is and the file
    // counts as read.
    if (value) readRecord(*d, value);
    // Needed for the null result, where readRecord, which clears both flags itself, has not run.
    d->statusUnread = d->imageClassUnread = false;
    // A good read withdraws an earlier damage note, so a later save does not copy the file on
    // account of that note.
    damagedfiles::forget(path);
  } catch (const std::exception& e) {
    corvane::io::trace("Could not load point data from:" + path + ":" + e.what());
    // Marked on this record and by path as well, because a save may come from a different record
    // made for the same file.
    d->damagedFile = path;
    damagedfiles::note(path);
  }
  return d;
}

std::string Data::toJson() const {
  const Keys& k = keys();
  Dyn out = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(out);
  auto add = [&](const jv::Key& key, Dyn value) { o.fields.emplace_back(key.id, std::move(value)); };

  // These four are written whatever their value; the members below are left out when absent, when
  // empty (points excepted) or at the value they are compared with.
  add(k.status, integer(status));
  add(k.use, integer(use));
  add(k.srcWidth, integer(srcWidth));
  add(k.srcHeight, integer(srcHeight));
  // A scale0 of 10, a scale1 of 20 or a depth of 0 is left out, and the reader then keeps what a
  // new Data starts with. Those starting values and these constants must agree for a record to
  // read back the same.
  if (scale0 != 10) add(k.scale0, num(scale0));
  if (scale1 != 20) add(k.scale1, num(scale1));
  // Even empty: a point list decides what the image's count counts (its
  // points, else its polygons and text points), so it reads back as one.
  if (points)
    add(k.points, listOf(*points, [&](const nme::PointRef& p, size_t i) {
          return record(k.t, integer(pointType(i)), k.x, num(p->x), k.y, num(p->y));
        }));
  if (hasEntries(rects))
    add(k.rects, listOf(*rects, [&](const nme::RectangleRef& r, size_t) {
          return record(k.width, num(r->width), k.x, num(r->x), k.y, num(r->y), k.height, num(r->height));
        }));
  if (hasEntries(textPoints))
    add(k.textPoints, listOf(*textPoints, [&](const TextPointRef& t, size_t) {
          return record(k.x, num(t->x), k.y, num(t->y), k.text, textOrNull(t->text), k.type, integer(t->type));
        }));
  if (hasEntries(polys))
    add(k.polys, listOf(*polys, [&](const PolygonRef& poly, size_t) {
          return listOf(*poly, [&](const nme::PointRef& v, size_t) {
            return record(k.x, num(v->x), k.y, num(v->y));
          });
        }));
  if (hasEntries(circles))
    add(k.circles, listOf(*circles, [&](const CircleRef& c, size_t) {
          return record(k.x0, num(c->x0), k.x1, num(c->x1), k.y0, num(c->y0), k.y1, num(c->y1));
        }));
  if (imageName) add(k.imageName, hostrt::makeString(*imageName));
  if (imageClass) add(k.imageClass, hostrt::makeString(*imageClass));
  // Entry i belongs to entry i of polys; the reader pairs the two lists by position alone, so
  // their order must match.
  if (hasEntries(polyTypes)) add(k.polyTypes, listOf(*polyTypes, [](int t, size_t) { return integer(t); }));
  if (depth0 != 0) add(k.depth0, num(depth0));
  if (depth1 != 0) add(k.depth1, num(depth1));
  if (trayId) add(k.trayId, hostrt::makeString(*trayId));
  return corvane::json::stringify(out, corvane::json::labelFileOptions());
}

bool Data::save(const std::string& path, std::optional<int> newStatus, const ErrorCallback& onError) {
  // Set before anything can fail, so the record keeps the new status even when the save returns
  // false.
  if (newStatus) status = *newStatus;
  try {
    // The text is complete before the disk is touched, so a failure in toJson leaves the existing
    // file as it was.
    const std::string text = toJson();
    // Keep the file the reader could not take before replacing it, whichever
    // record replaces it.
    if ((damagedFile && *damagedFile == path) || damagedfiles::contains(path)) {
      std::error_code ec;
      // A damaged file that has since disappeared needs no copy, but its marks are still cleared.
      if (std::filesystem::exists(path, ec))
        corvane::io::trace("Kept the unreadable label file as " + corvane::io::keepCopy(path));
      // The marks go only after the copy step: if keepCopy throws, the file is not replaced and
      // the next save tries the copy again.
      damagedFile.reset();
      damagedfiles::forget(path);
    }
    corvane::io::replaceFile(path, text);
  } catch (const std::exception& e) {
    if (onError) onError(std::string("Could not save : ") + e.what());
    return false;
  }
  return true;
}

}  // namespace pnd
