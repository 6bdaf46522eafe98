#pragma once
// The polygon and text lists of one image's labels, taken and put back
// whole.  A command over many images changes the open image's lists outside
// its history, and the steps before it then undo by position onto other
// polygons (an "Add Polygon" undone removed the last polygon left, whichever
// it was): the command works on copies, and the change becomes one step
// that puts the lists in and takes them out again.

#include <memory>

#include "pnd/labels/Data.h"

namespace pnd {

struct LabelLists {
  PolyListRef polys;
  IntListRef polyTypes;
  TextPointListRef textPoints;

  static LabelLists of(const Data& labels) { return {labels.polys, labels.polyTypes, labels.textPoints}; }
  void putInto(Data& labels) const {
    labels.polys = polys;
    labels.polyTypes = polyTypes;
    labels.textPoints = textPoints;
  }
  // Lists and polygons of their own (the vertices stay shared: no command
  // moves a vertex in place), so a change leaves these lists as they were.
  LabelLists copies() const {
    LabelLists out;
    if (polys) {
      out.polys = std::make_shared<PolyList>();
      for (const PolygonRef& p : *polys) out.polys->push_back(p ? std::make_shared<Polygon>(*p) : nullptr);
    }
    if (polyTypes) out.polyTypes = std::make_shared<IntList>(*polyTypes);
    if (textPoints) out.textPoints = std::make_shared<TextPointList>(*textPoints);
    return out;
  }
  bool sameAs(const LabelLists& other) const {
    auto samePolygon = [](const PolygonRef& a, const PolygonRef& b) {
      if (!a || !b) return a == b;
      if (a->size() != b->size()) return false;
      for (size_t i = 0; i < a->size(); ++i) {
        const nme::PointRef &p = (*a)[i], &q = (*b)[i];
        if (p != q && (!p || !q || p->x != q->x || p->y != q->y)) return false;
      }
      return true;
    };
    auto sameList = [](const auto& a, const auto& b, auto sameItem) {
      if (!a || !b) return !a && !b;
      if (a->size() != b->size()) return false;
      for (size_t i = 0; i < a->size(); ++i)
        if (!sameItem((*a)[i], (*b)[i])) return false;
      return true;
    };
    auto equal = [](const auto& x, const auto& y) { return x == y; };
    return sameList(polys, other.polys, samePolygon) && sameList(polyTypes, other.polyTypes, equal) &&
           sameList(textPoints, other.textPoints, equal);
  }
};

}  // namespace pnd
