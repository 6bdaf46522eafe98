// A Data from and to the COCO annotation records of one image.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "platform/nme/Number.h"
#include "pnd/labels/Data.h"
#include "pnd/labels/JsonValues.h"
#include "pnd/labels/PolygonBounds.h"

namespace pnd {

using hostrt::Dyn;
namespace jv = jsonvalues;

namespace {

struct Keys {
  jv::Key segmentation{"segmentation"}, categoryId{"category_id"}, bbox{"bbox"}, imageId{"image_id"}, id{"id"},
      size{"size"};
};

const Keys& keys() {
  static const Keys k;
  return k;
}

// The vertices of one ring of flat numbers, closed back to its first vertex;
// nothing for a ring of fewer than 5 numbers.
void appendRing(Polygon& vertices, hostrt::ArrayValue& ring) {
  const int n = ring.length();
  if (n < 5) return;
  std::vector<double> v(size_t(n) + 1, 0.0);  // a value past the end reads 0
  for (int k = 0; k < n; ++k) v[size_t(k)] = jv::number(ring.at(k), "a ring value");
  for (int k = 0; k < n; k += 2) vertices.push_back(nme::Point::make(v[size_t(k)], v[size_t(k) + 1]));
  if (v[0] != v[size_t(n) - 2] || v[1] != v[size_t(n) - 1]) vertices.push_back(nme::Point::make(v[0], v[1]));
}

Dyn integers(std::initializer_list<int> values) {
  Dyn out = hostrt::makeArray();
  auto& list = *hostrt::as<hostrt::ValueArray>(out);
  for (int v : values) list.items.push_back(hostrt::makeInt(v));
  return out;
}

// The rings of a polygon as flat integer lists: a vertex back within 0.01 of
// the ring's start closes the ring; rings of fewer than 3 vertices are left
// out.
std::vector<std::vector<int>> ringsOf(const Polygon& poly) {
  std::vector<std::vector<int>> rings;
  std::vector<int> open;
  const nme::Point* start = nullptr;
  for (const auto& v : poly) {
    if (!start) {
      start = v.get();
      open = {nme::saturatingInt(v->x), nme::saturatingInt(v->y)};
      continue;
    }
    const double dx = v->x - start->x, dy = v->y - start->y;
    if (dx * dx + dy * dy < 1e-4) {
      if (open.size() > 4) rings.push_back(std::move(open));
      open.clear();
      start = nullptr;
      continue;
    }
    open.push_back(nme::saturatingInt(v->x));
    open.push_back(nme::saturatingInt(v->y));
  }
  if (start && open.size() >= 5) rings.push_back(std::move(open));
  return rings;
}

}  // namespace

Dyn Data::keptAnnotationCopy(const Dyn& kept, int imageId, int id) {
  const Keys& k = keys();
  Dyn out = hostrt::makeObject();
  auto& o = *hostrt::as<hostrt::ObjectValue>(out);
  if (auto* original = hostrt::as<hostrt::ObjectValue>(kept)) o.fields = original->fields;
  o.set(k.imageId.id, hostrt::makeInt(imageId));
  o.set(k.id.id, hostrt::makeInt(id));
  return out;
}

DataRef Data::fromCoco(const std::vector<Dyn>& annotations) {
  const Keys& k = keys();
  auto d = Data::make();
  for (const Dyn& annotation : annotations) {
    const auto& a = jv::object(annotation, "an annotation");
    Dyn segmentation = jv::member(a, k.segmentation);
    auto* rings = hostrt::as<hostrt::ArrayValue>(segmentation);
    if (rings && rings->length() > 0) {
      auto vertices = std::make_shared<Polygon>();
      for (int r = 0; r < rings->length(); ++r) appendRing(*vertices, jv::list(rings->at(r), "a ring"));
      // A polygon that gives no ring back when written (none long enough,
      // or every vertex back at its ring's start) is not written: keep the
      // record.
      const bool writtenBack = !ringsOf(*vertices).empty();
      if (!d->polys) d->polys = std::make_shared<PolyList>();
      if (!d->polyTypes) d->polyTypes = std::make_shared<IntList>();
      d->polys->push_back(vertices);
      d->polyTypes->push_back(jv::integerOr(a, k.categoryId, 0));
      if (!writtenBack) {
        d->keptAnnotations.push_back(annotation);
        d->keptPolygons.push_back(std::move(vertices));
      }
      continue;
    }
    Dyn bbox = jv::member(a, k.bbox);
    auto* box = hostrt::as<hostrt::ArrayValue>(bbox);
    if (box && box->length() == 4) {
      if (!d->rects) d->rects = std::make_shared<RectList>();
      d->rects->push_back(std::make_shared<nme::Rectangle>(jv::number(box->at(0), "a bbox value"),
                                                           jv::number(box->at(1), "a bbox value"),
                                                           jv::number(box->at(2), "a bbox value"),
                                                           jv::number(box->at(3), "a bbox value")));
    }
    // A box, a run-length mask or nothing usable: the polygons cannot say
    // it, so the record is written back as it was read.
    d->keptAnnotations.push_back(annotation);
    d->keptPolygons.push_back(nullptr);
  }
  return d;
}

DataRef Data::fromCoco(const Dyn& annotationList) {
  auto& list = jv::list(annotationList, "the annotations");
  std::vector<Dyn> annotations;
  annotations.reserve(size_t(list.length()));
  for (int i = 0; i < list.length(); ++i) annotations.push_back(list.at(i));
  return fromCoco(annotations);
}

void Data::getAnnotations(const Dyn& target, const AnnotationSource& source) const {
  const Keys& k = keys();
  auto* list = hostrt::as<hostrt::ValueArray>(target);
  if (!list) throw std::invalid_argument("getAnnotations - the target is not a list of values");
  auto& out = *list;
  const int imageId = source.sourceId();
  if (polys) {
    for (size_t i = 0; i < polys->size(); ++i) {
      const Polygon& poly = *(*polys)[i];
      if (poly.empty()) continue;
      auto rings = ringsOf(poly);
      if (rings.empty()) continue;
      const Envelope box = polygonBounds(poly);
      Dyn segmentation = hostrt::makeArray();
      auto& ringList = *hostrt::as<hostrt::ValueArray>(segmentation);
      for (const auto& ring : rings) {
        Dyn r = hostrt::makeArray();
        auto& values = *hostrt::as<hostrt::ValueArray>(r);
        values.items.reserve(ring.size());
        for (int v : ring) values.items.push_back(hostrt::makeInt(v));
        ringList.items.push_back(std::move(r));
      }
      Dyn rec = hostrt::makeObject();
      auto& o = *hostrt::as<hostrt::ObjectValue>(rec);
      o.fields.emplace_back(k.imageId.id, hostrt::makeInt(imageId));
      o.fields.emplace_back(k.segmentation.id, segmentation);
      o.fields.emplace_back(k.categoryId.id, hostrt::makeInt(polyType(i)));
      o.fields.emplace_back(k.id.id, hostrt::makeInt(out.length()));
      o.fields.emplace_back(k.bbox.id, integers({nme::saturatingInt(box.xMin), nme::saturatingInt(box.yMin),
                                                 nme::saturatingInt(box.width()), nme::saturatingInt(box.height())}));
      o.fields.emplace_back(k.size.id, integers({source.sourceWidth(), source.sourceHeight()}));
      out.push(rec);
    }
  }
  // A record kept for a polygon stands for it while the polygon is there and
  // still writes nothing itself, under the polygon's category.
  std::unordered_map<const Polygon*, size_t> present;
  if (polys)
    for (size_t i = 0; i < polys->size(); ++i) present.emplace((*polys)[i].get(), i);
  for (size_t i = 0; i < keptAnnotations.size(); ++i) {
    const Polygon* from = i < keptPolygons.size() ? keptPolygons[i].get() : nullptr;
    if (!from) {
      out.push(keptAnnotationCopy(keptAnnotations[i], imageId, out.length()));
      continue;
    }
    auto at = present.find(from);
    if (at == present.end() || !ringsOf(*from).empty()) continue;
    Dyn copy = keptAnnotationCopy(keptAnnotations[i], imageId, out.length());
    auto& record = *hostrt::as<hostrt::ObjectValue>(copy);
    const int type = polyType(at->second);
    if (jv::integerOr(record, k.categoryId, 0) != type) record.set(k.categoryId.id, hostrt::makeInt(type));
    out.push(copy);
  }
}

}  // namespace pnd
