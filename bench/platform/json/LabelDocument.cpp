/*
 * Builds one synthetic label document and its text as shared input for the JSON benchmarks.
 * Coordinates come from a generator with a fixed seed, and both results stay in function-local
 * statics, so only the first call pays for the work. The text is written from the document, so
 * asking for it first builds both.
 */
#include "LabelDocument.h"

#include <cmath>
#include <random>

#include "platform/json/Json.h"

namespace benchjson {

using hostrt::Dyn;

namespace {

void push(const Dyn& list, const Dyn& v) { hostrt::as<hostrt::ArrayValue>(list)->push(v); }

// Shifts each centre coordinate by up to 40 and rounds to four decimals: 12.345678 scales to
// 123456.78, rounds to 123457 and gives 12.3457. Near an edge the result can leave the picture: 10
// shifted by -30 is -20.
Dyn vertex(std::mt19937& rng, double cx, double cy) {
  std::uniform_real_distribution<double> d(-40, 40);
  Dyn p = hostrt::makeObject();
  hostrt::setField(p, "x", hostrt::makeFloat(std::round((cx + d(rng)) * 1e4) / 1e4));
  hostrt::setField(p, "y", hostrt::makeFloat(std::round((cy + d(rng)) * 1e4) / 1e4));
  return p;
}

Dyn build() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 4000), y(0, 3000);
  Dyn doc = hostrt::makeObject();
  hostrt::setField(doc, "status", hostrt::makeInt(2));
  hostrt::setField(doc, "use", hostrt::makeInt(1));
  hostrt::setField(doc, "srcWidth", hostrt::makeInt(4000));
  hostrt::setField(doc, "srcHeight", hostrt::makeInt(3000));
  Dyn points = hostrt::makeArray();
  for (int i = 0; i < 5000; ++i) {
    Dyn p = vertex(rng, x(rng), y(rng));
    Dyn typed = hostrt::makeObject();
    hostrt::setField(typed, "t", hostrt::makeInt(i % 4));
    hostrt::setField(typed, "x", hostrt::getField(p, "x"));
    hostrt::setField(typed, "y", hostrt::getField(p, "y"));
    push(points, typed);
  }
  hostrt::setField(doc, "points", points);
  Dyn polys = hostrt::makeArray(), types = hostrt::makeArray();
  for (int i = 0; i < 200; ++i) {
    Dyn poly = hostrt::makeArray();
    const double cx = x(rng), cy = y(rng);
    // Vertices scatter independently around one centre, so outlines may cross themselves.
    for (int k = 0; k < 24; ++k) push(poly, vertex(rng, cx, cy));
    push(polys, poly);
    // Pairs with polys by index: polygon 4 gets type 1.
    push(types, hostrt::makeInt(i % 3));
  }
  hostrt::setField(doc, "polys", polys);
  hostrt::setField(doc, "imageName", hostrt::makeString("frames/2026-06-01/hive07_frame3.jpg"));
  hostrt::setField(doc, "polyTypes", types);
  return doc;
}

}  // namespace

Dyn labelDocument() {
  static const Dyn doc = build();
  return doc;
}

const std::string& labelText() {
  static const std::string text = corvane::json::stringify(labelDocument(), corvane::json::labelFileOptions());
  return text;
}

}  // namespace benchjson
