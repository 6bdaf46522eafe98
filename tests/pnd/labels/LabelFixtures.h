#pragma once
// Small builders and comparisons for label records in tests.

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "pnd/labels/Data.h"

namespace labels_test {

inline pnd::Polygon poly(std::initializer_list<std::pair<double, double>> xy) {
  pnd::Polygon p;
  for (auto [x, y] : xy) p.push_back(nme::Point::make(x, y));
  return p;
}

inline pnd::PolygonRef polyRef(std::initializer_list<std::pair<double, double>> xy) {
  return std::make_shared<pnd::Polygon>(poly(xy));
}

inline std::vector<std::pair<double, double>> coords(const pnd::Polygon& p) {
  std::vector<std::pair<double, double>> out;
  for (const auto& v : p) out.emplace_back(v->x, v->y);
  return out;
}

// Everything a record holds, by identity: each list handle, each stored
// object, each polygon's vertex objects, and the values of the scalar fields
// and type lists.  Two snapshots are equal when nothing changed.
struct Snapshot {
  std::vector<const void*> lists, objects;
  std::vector<double> values;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot snapshot(const pnd::Data& d) {
  Snapshot s;
  auto list = [&](const auto& l) {
    s.lists.push_back(l.get());
    s.values.push_back(l ? double(l->size()) : -1.0);
  };
  list(d.rects);
  list(d.points);
  list(d.pointTypes);
  list(d.polys);
  list(d.polyTypes);
  list(d.textPoints);
  list(d.circles);
  if (d.rects)
    for (auto& r : *d.rects) s.objects.push_back(r.get()), s.values.insert(s.values.end(), {r->x, r->y, r->width, r->height});
  if (d.points)
    for (auto& p : *d.points) s.objects.push_back(p.get()), s.values.insert(s.values.end(), {p->x, p->y});
  if (d.polys)
    for (auto& poly : *d.polys) {
      s.objects.push_back(poly.get());
      s.values.push_back(double(poly->size()));
      for (auto& v : *poly) s.objects.push_back(v.get()), s.values.insert(s.values.end(), {v->x, v->y});
    }
  if (d.textPoints)
    for (auto& t : *d.textPoints) s.objects.push_back(t.get()), s.values.insert(s.values.end(), {t->x, t->y, double(t->type)});
  if (d.circles)
    for (auto& c : *d.circles) s.objects.push_back(c.get()), s.values.insert(s.values.end(), {c->x0, c->y0, c->x1, c->y1});
  for (auto* types : {d.pointTypes.get(), d.polyTypes.get()})
    if (types)
      for (int t : *types) s.values.push_back(t);
  s.values.insert(s.values.end(), {double(d.status), double(d.use), double(d.srcWidth), double(d.srcHeight),
                                   d.scale0, d.scale1, d.depth0, d.depth1});
  return s;
}

// A record with five of everything: points 0..4 (types 10..14), polygons
// 0..4 of 4 vertices (types 20..24), text points 0..4 (types 0..4).
inline pnd::DataRef fiveOfEach() {
  auto d = pnd::Data::make();
  d->points = std::make_shared<pnd::PointList>();
  d->pointTypes = std::make_shared<pnd::IntList>();
  for (int i = 0; i < 5; ++i) {
    d->points->push_back(nme::Point::make(i, i * 10));
    d->pointTypes->push_back(10 + i);
    d->addPoly(poly({{double(i), 0}, {double(i), 1}, {double(i) + 1, 1}, {double(i) + 1, 0}}), 20 + i);
    d->addText(pnd::TextPoint::make(i, -i, "t" + std::to_string(i), i));
  }
  return d;
}

}  // namespace labels_test
