#pragma once
// A plain view at zoom 1 (an 800 by 600 image in an 800 by 600 view, so
// M = 10, h = 5 and the line width 4.95 image pixels) over a session whose
// polygons the test sets, and the recorded drawing of a layer as text.

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/nme/Graphics.h"
#include "platform/nme/Number.h"
#include "pnd/PolySprite.h"
#include "platform/nme/Event.h"
#include "platform/nme/HeadlessHost.h"
#include "tests/pnd/view/LayerFixture.h"

namespace pnd::testing {

using Pts = std::vector<nme::Point>;

// Categories by index: the polygon kinds the layer tells apart.
enum PolyCategory { kPoly, kBox, kTickSeg, kQuad, kClearPoly, kZeroTickSeg, kPlainSeg, kCategoryCount };

inline LabelInfoList polyCategories() {
  return {LabelInfo::make("cell", LabelType::LabelPoly, 0xff0000, 0, 1.0),
          LabelInfo::make("box", LabelType::LabelAABBDir, 0x00ff00, 1, 0.5),
          LabelInfo::make("ticked", LabelType::LabelLineSeg, 0x0000ff, 2, 1.0, Export::ExpTSeg(2)),
          LabelInfo::make("quad", LabelType::LabelQuad, 0xff00ff, 3, 0.2),
          LabelInfo::make("clear", LabelType::LabelPoly, 0x00ffff, 4, 0.0),
          LabelInfo::make("zeroTick", LabelType::LabelLineSeg, 0x804000, 5, 1.0, Export::ExpTSeg(0)),
          LabelInfo::make("plainSeg", LabelType::LabelLineSeg, 0x408000, 6, 1.0, Export::ExpBinary)};
}

// One command per string: "line 4.95 ff0000", "fill ff0000 0.7", "end",
// "M 0 0", "L 10 0", "C 0 0 5"; numbers to 9 decimals, "%.15g".
inline std::string num(double v) { return nme::formatNumber(std::round(v * 1e9) / 1e9 + 0.0); }
inline std::string hex(uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", c);
  return buf;
}
inline std::vector<std::string> describe(const nme::Graphics& g) {
  std::vector<std::string> out;
  for (const nme::GraphicsCommand& c : g.commands()) {
    if (auto* s = std::get_if<nme::gfx::LineStyle>(&c))
      out.push_back("line " + num(s->thickness) + " " + hex(s->colour));
    else if (auto* f = std::get_if<nme::gfx::BeginFill>(&c))
      out.push_back("fill " + hex(f->colour) + " " + num(f->alpha));
    else if (std::get_if<nme::gfx::EndFill>(&c))
      out.push_back("end");
    else if (auto* m = std::get_if<nme::gfx::MoveTo>(&c))
      out.push_back("M " + num(m->x) + " " + num(m->y));
    else if (auto* l = std::get_if<nme::gfx::LineTo>(&c))
      out.push_back("L " + num(l->x) + " " + num(l->y));
    else if (auto* ci = std::get_if<nme::gfx::DrawCircle>(&c))
      out.push_back("C " + num(ci->x) + " " + num(ci->y) + " " + num(ci->radius));
    else
      out.push_back("other");
  }
  return out;
}

// The layer tests' view with the polygon categories, at zoom 1 unless told
// otherwise.
// Presses (and releases) the stage at (x, y): the index of the polygon
// sprite the press reached `watched` from, or -1.
inline int pressedPolyId(nme::HeadlessHost& host, nme::DisplayObject& watched, double x, double y) {
  int hit = -1;
  auto listener = watched.addEventListener(nme::MouseEvent::MOUSE_DOWN, [&](nme::Event& e) {
    if (auto* s = dynamic_cast<PolySprite*>(e.target)) hit = s->polyId;
  });
  host.mouse("mouseDown", x, y);
  host.mouse("mouseUp", x, y);
  return hit;
}

class PolyLayerTest : public LayerTest {
 protected:
  void TearDown() override {
    session.reset();
    View::showLabels = false;
    LayerTest::TearDown();
  }
  LabelInfoList categories() const override { return polyCategories(); }
  void makeLayered(int w = 800, int h = 600, int imageW = 800, int imageH = 600) {
    LayerTest::makeLayered(w, h, imageW, imageH);
  }
  static PolygonRef polygon(const std::vector<nme::Point>& vertices) {
    auto poly = std::make_shared<Polygon>();
    for (const nme::Point& p : vertices) poly->push_back(nme::Point::make(p.x, p.y));
    return poly;
  }
  void setPolys(const std::vector<std::vector<nme::Point>>& polys, std::optional<IntList> types) {
    auto list = std::make_shared<PolyList>();
    for (const auto& p : polys) list->push_back(polygon(p));
    data().polys = list;
    data().polyTypes = types ? std::make_shared<IntList>(*types) : nullptr;
  }
  // The polygon sprites in display order.
  std::vector<std::shared_ptr<PolySprite>> sprites() const {
    std::vector<std::shared_ptr<PolySprite>> out;
    for (const auto& child : layered->polyDisplay->children())
      if (auto s = std::dynamic_pointer_cast<PolySprite>(child)) out.push_back(s);
    return out;
  }
  std::vector<int> spriteIds() const {
    std::vector<int> ids;
    for (const auto& s : sprites()) ids.push_back(s->polyId);
    return ids;
  }
};

}  // namespace pnd::testing
