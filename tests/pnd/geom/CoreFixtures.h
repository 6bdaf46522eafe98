#pragma once
// Small polygons for the core-tray tests.

#include <initializer_list>
#include <memory>
#include <utility>

#include "pnd/geom/Polygon.h"

namespace coretest {

inline pnd::PolygonRef poly(std::initializer_list<std::pair<double, double>> pts) {
  auto p = std::make_shared<pnd::Polygon>();
  for (const auto& [x, y] : pts) p->push_back(nme::Point::make(x, y));
  return p;
}

// The corners top-left, top-right, bottom-right, bottom-left of the box.
inline pnd::PolygonRef box(double x0, double y0, double x1, double y1) {
  return poly({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

}  // namespace coretest
