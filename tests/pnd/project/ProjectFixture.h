// An edit session on a real image source whose label file lies in a private
// folder, with its refresh calls recorded.  `Snapshot` is the label data as
// object identities and values, to tell "the same objects at the same
// indices".
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pnd/Project.h"
#include "pnd/dataset/DatasetFixture.h"

namespace projecttest {

using namespace pnd;

inline PolygonRef poly(std::initializer_list<std::pair<double, double>> corners) {
  auto p = std::make_shared<Polygon>();
  for (auto [x, y] : corners) p->push_back(nme::Point::make(x, y));
  return p;
}

// The label data as identities (list handles and the objects in them) and values.
struct Snapshot {
  const void* pointList = nullptr;
  const void* polyList = nullptr;
  const void* textList = nullptr;
  const void* pointTypeList = nullptr;
  const void* polyTypeList = nullptr;
  std::vector<const void*> points, polys, texts;
  std::vector<std::vector<const void*>> vertices;
  std::vector<int> pointTypes, polyTypes;
  std::vector<std::pair<double, double>> textPositions;
  double scale0 = 0, scale1 = 0;
  std::optional<std::string> imageClass;
  std::string json;

  explicit Snapshot(const Data& d)
      : pointList(d.points.get()),
        polyList(d.polys.get()),
        textList(d.textPoints.get()),
        pointTypeList(d.pointTypes.get()),
        polyTypeList(d.polyTypes.get()),
        scale0(d.scale0),
        scale1(d.scale1),
        imageClass(d.imageClass),
        json(d.toJson()) {
    if (d.points)
      for (auto& p : *d.points) points.push_back(p.get());
    if (d.pointTypes) pointTypes = *d.pointTypes;
    if (d.polys)
      for (auto& p : *d.polys) {
        polys.push_back(p.get());
        vertices.emplace_back();
        for (auto& v : *p) vertices.back().push_back(v.get());
      }
    if (d.polyTypes) polyTypes = *d.polyTypes;
    if (d.textPoints)
      for (auto& t : *d.textPoints) {
        texts.push_back(t.get());
        textPositions.emplace_back(t->x, t->y);
      }
  }
  bool operator==(const Snapshot&) const = default;
};
inline void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << s.json << " (points " << s.pointList << ", polygons " << s.polyList << ", texts " << s.textList << ")";
}

// The dataset model's clean fixture (settings reset, queues recorded,
// traces captured, a private folder) with a session on top.
class ProjectTest : public datasettest::DatasetTest {
 protected:
  // Six typed points, three polygons (a quadrilateral typed 0, a triangle
  // typed 2, a quadrilateral typed 1), two text points.
  static DataRef sample() {
    auto d = Data::make();
    d->points = std::make_shared<PointList>();
    d->pointTypes = std::make_shared<IntList>();
    for (int i = 0; i < 6; ++i) {
      d->points->push_back(nme::Point::make(10 * i, 5));
      d->pointTypes->push_back(i % 3);
    }
    d->polys = std::make_shared<PolyList>(PolyList{poly({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
                                                   poly({{20, 0}, {30, 0}, {25, 8}}),
                                                   poly({{40, 0}, {50, 0}, {50, 10}, {40, 10}})});
    d->polyTypes = std::make_shared<IntList>(IntList{0, 2, 1});
    d->textPoints = std::make_shared<TextPointList>(
        TextPointList{TextPoint::make(5, 20, "12"), TextPoint::make(45, 20, "13.5", 1)});
    d->imageClass = "a";
    return d;
  }

  // A source whose label file holds `data`, and a project on it that
  // records its refresh calls.
  ProjectRef open(const DataRef& data, const std::string& name = "img.pndi") {
    const std::string file = path(name);
    if (data) { EXPECT_TRUE(data->save(file)); }
    source = SourceInfo::fromDataPath(file);
    refreshes.clear();
    auto p = std::make_shared<Project>(source, nullptr, [this](bool flag) { refreshes.push_back(flag); });
    refreshes.clear();
    return p;
  }

  SourceRef source;
  std::vector<bool> refreshes;
};

}  // namespace projecttest
