// Shared by the text-reading tests: marks and cores made by hand.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pnd/TextDet.h"
#include "pnd/geom/Core.h"

namespace texttest {

inline pnd::TextDet mark(pnd::TextType type, const std::string& text, double position,
                         std::vector<std::string> alternates = {}) {
  pnd::TextDet m;
  m.type = type;
  m.text = text;
  m.depth = text.empty() ? -1.0 : std::stod(text);
  m.core = position;
  if (!alternates.empty()) m.alternate = std::make_shared<std::vector<std::string>>(std::move(alternates));
  return m;
}

// n cores lying side by side, each `length` long and 20 high, in one row.
inline std::vector<pnd::Core> coreRow(int n, double length = 100) {
  std::vector<pnd::Core> cores;
  for (int i = 0; i < n; ++i) {
    const double x0 = i * length, x1 = x0 + length;
    cores.emplace_back(pnd::Polygon{nme::Point::make(x0, 100), nme::Point::make(x1, 100),
                                    nme::Point::make(x1, 120), nme::Point::make(x0, 120)});
  }
  return cores;
}

}  // namespace texttest
