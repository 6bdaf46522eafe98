#pragma once
// Small graphs for the polygon engine's tests.

#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "pnd/paint/Geom.h"
#include "pnd/paint/GraphStore.h"
#include "support/TraceCapture.h"

namespace paint_test {

using namespace pnd::paint;

// Nodes and segments made by hand, owned by one store.
struct Parts {
  GraphStore store;
  int nextOid = 0;
  Node* node(double x, double y) { return make(x, y, false); }
  Node* ctrl(double x, double y) { return make(x, y, true); }
  Segment* seg(Node* a, Node* b, Node* c = nullptr, int flags = Segment::POLY_A0) {
    return Segment::create(store, a, b, c, flags);
  }

 private:
  Node* make(double x, double y, bool control) {
    Node* n = store.makeNode({x, y}, nextOid, nextOid, control);
    ++nextOid;
    return n;
  }
};

inline std::vector<nme::PointRef> points(std::initializer_list<std::pair<double, double>> xy) {
  std::vector<nme::PointRef> pts;
  for (auto [x, y] : xy) pts.push_back(nme::Point::make(x, y));
  return pts;
}

// Captures trace lines while alive; `has` finds a text in any of them.
struct TraceCapture : testsupport::TraceCapture {
  bool has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Mutes trace lines while alive.
struct QuietTrace {
  corvane::io::TraceSink old = corvane::io::setTraceSink([](const std::string&) {});
  ~QuietTrace() { corvane::io::setTraceSink(old); }
};

}  // namespace paint_test
