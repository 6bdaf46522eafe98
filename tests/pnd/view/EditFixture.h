#pragma once
// The view over an edit session whose refresh does what the shell's does
// (clear the selection without a redraw, then redraw every layer), with
// polygon categories for selecting, deleting and erasing.

#include <memory>
#include <vector>

#include "pnd/geom/TextPoint.h"
#include "tests/pnd/view/InputFixture.h"

namespace pnd::testing {

// 0 "Core", 1 "Cell" and 3 "Outline" are free polygons, 2 "Quad" is a
// quadrilateral, 4 "Mark" a point category.
inline LabelInfoList editCategories() {
  return {LabelInfo::make("Core", LabelType::LabelPoly, 0x00ff00, 0),
          LabelInfo::make("Cell", LabelType::LabelPoly, 0xff0000, 1),
          LabelInfo::make("Quad", LabelType::LabelQuad, 0x0000ff, 2),
          LabelInfo::make("Outline", LabelType::LabelPoly, 0xffff00, 3),
          LabelInfo::make("Mark", LabelType::LabelPoint, 0xff00ff, 4)};
}

// The input view (polygon sprites, recorded redraws) with the real eraser
// and keys in place of its recording stand-ins.
class EditView : public InputView {
 public:
  using InputView::InputView;
  void eraseByPoint(nme::MouseEvent& event, double size, bool finish) override {
    View::eraseByPoint(event, size, finish);
  }
  void onKeyDown(nme::KeyboardEvent& event) override { View::onKeyDown(event); }
};

// The view fixture's switches and recording shell (`app`), with the edit
// view in place of its probe.
class EditTest : public ViewTest {
 protected:
  void TearDown() override {
    view.reset();
    session.reset();
    ViewTest::TearDown();
  }
  // The view filling the stage, bound to an image of w by h: 400 by 300
  // gives zoom 2 at offset 0, so image (x, y) is stage (2x, 2y).
  void makeEditView(int w = 400, int h = 300) {
    if (view) nme::Lib::current()->removeChild(view);
    view = View::create<EditView>(app, editCategories());
    nme::Lib::current()->addChild(view);
    view->setSize(800, 600);
    auto image = nme::BitmapData::create(w, h, false, kImageGrey);
    std::weak_ptr<EditView> weak = view;
    session = std::make_shared<Project>(nullptr, image, [weak](bool clear) {
      auto v = weak.lock();
      if (!v) return;
      if (clear) v->clearSelection(false);
      v->rebuild();
    });
    view->setProject(session);
    host->step();
    view->redraws.clear();
    app.calls.clear();
  }
  Data& data() { return *session->data; }
  gm2d::Ado& ado() { return *session->ado; }
  std::vector<std::string> stepNames() const {
    std::vector<std::string> names;
    for (const auto& e : session->ado->edits) names.push_back(e.name);
    return names;
  }
  // Polygons of the given types: polygon i is a pentagon around (40i + 20, 20).
  void setPolys(const std::vector<int>& types) {
    data().polys = std::make_shared<PolyList>();
    for (size_t i = 0; i < types.size(); ++i) data().polys->push_back(pentagon(40.0 * double(i) + 20, 20, 10));
    data().polyTypes = std::make_shared<IntList>(types);
  }
  // Five vertices at radius r around (cx, cy), the first straight above.
  static PolygonRef pentagon(double cx, double cy, double r) {
    auto poly = std::make_shared<Polygon>();
    for (int k = 0; k < 5; ++k) {
      const double a = -M_PI / 2 + 2 * M_PI * k / 5;
      poly->push_back(nme::Point::make(cx + r * std::cos(a), cy + r * std::sin(a)));
    }
    return poly;
  }
  void setPoints(const std::vector<nme::Point>& points, const IntList& types) {
    data().points = std::make_shared<PointList>();
    for (const nme::Point& p : points) data().points->push_back(nme::Point::make(p.x, p.y));
    data().pointTypes = std::make_shared<IntList>(types);
  }
  void setTexts(const std::vector<nme::Point>& points) {
    data().textPoints = std::make_shared<TextPointList>();
    int n = 0;
    for (const nme::Point& p : points) data().textPoints->push_back(TextPoint::make(p.x, p.y, std::to_string(n++), 4));
  }
  static std::vector<int> setIds(const std::vector<bool>& flags) {
    std::vector<int> ids;
    for (size_t i = 0; i < flags.size(); ++i)
      if (flags[i]) ids.push_back(int(i));
    return ids;
  }
  static std::vector<bool> flags(const std::vector<int>& ids) {
    std::vector<bool> out;
    for (int i : ids) {
      if (size_t(i) >= out.size()) out.resize(size_t(i) + 1, false);
      out[size_t(i)] = true;
    }
    return out;
  }

  // Press, moves and release through the host, at image points (stage
  // points are twice these at the fixture's zoom).
  void stroke(const std::vector<nme::Point>& path, nme::KeyModifiers mods = {}) {
    host->mouse("mouseDown", 2 * path.front().x, 2 * path.front().y, mods);
    for (size_t i = 1; i < path.size(); ++i) host->mouse("mouseMove", 2 * path[i].x, 2 * path[i].y, mods);
    host->mouse("mouseUp", 2 * path.back().x, 2 * path.back().y, mods);
  }

  std::shared_ptr<EditView> view;  // hides the probe view of ViewTest
  ProjectRef session;
};

}  // namespace pnd::testing
