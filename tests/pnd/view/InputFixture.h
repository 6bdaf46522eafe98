/*
 * Wires a view, a recording shell and an edit session together so that a test can send mouse
 * events through the host and then read what they caused. Building the view ends by drawing one
 * frame and emptying the redraw and shell logs, so that these hold only what the test itself
 * triggers. Labels live in the session, and polygons put there directly can be pressed only after
 * the polygon layer has been rebuilt. The view is created with the shell and the shell points back
 * at it weakly, so the shell is the one that has to live longer.
 */
#pragma once
// The view over an 800 by 600 image filling the 800 by 600 stage (scale 1,
// so stage and image coordinates agree), driven through the host.  The shell
// records its calls and, like the real shell, calls the view's setMode back;
// the polygon layer draws one filled PolySprite per polygon so presses on
// polygons reach the view with a PolySprite as their target.

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/nme/Graphics.h"
#include "pnd/PolySprite.h"
#include "pnd/geom/TextPoint.h"
#include "tests/pnd/view/ViewFixture.h"

namespace pnd::testing {

class ModeShell : public pndtest::RecordingApp {
 public:
  // Weak, so that the shell does not keep a view alive after the fixture lets go of it; a mode set
  // after that is only recorded.
  std::weak_ptr<View> view;
  void setMode(const std::string& mode) override {
    // Recorded before the view is told, so anything the view calls on the shell while switching is
    // logged after this entry.
    RecordingApp::setMode(mode);
    if (auto v = view.lock()) v->setMode(mode);
  }
};

// The rebuild overrides log and still draw, whereas the key and eraser overrides only log, so the
// view's own handling of those two does not run here.
class InputView : public View {
 public:
  using View::View;
  std::vector<std::string> redraws;
  std::vector<std::tuple<double, bool>> erases;  // size, finish
  std::vector<int> keys;                           // key codes that reached the view
  void onKeyDown(nme::KeyboardEvent& e) override { keys.push_back(e.keyCode); }
  void rebuildPolys() override {
    redraws.push_back("polys");
    // Sprites of the previous drawing go first, or presses could hit ones whose index no longer
    // matches the list.
    polyDisplay->removeChildren();
    if (!project || !project->data->polys) return;
    const PolyList& polys = *project->data->polys;
    for (size_t i = 0; i < polys.size(); ++i) {
      // The sprite carries the polygon's index in the list, which is how a press is traced back to
      // its data.
      auto sprite = PolySprite::create(int(i), project->data->polyType(i));
      nme::Graphics& g = sprite->graphics;
      g.beginFill(0xff00ff, 0.5);
      const Polygon& poly = *polys[i];
      // The outline starts at vertex 0, so a stored polygon needs at least one vertex.
      g.moveTo(poly[0]->x, poly[0]->y);
      for (size_t k = 1; k < poly.size(); ++k) g.lineTo(poly[k]->x, poly[k]->y);
      g.endFill();
      polyDisplay->addChild(sprite);
    }
  }
  void rebuildPoints() override {
    redraws.push_back("points");
    View::rebuildPoints();
  }
  void rebuildTextPoints() override {
    redraws.push_back("textPoints");
    View::rebuildTextPoints();
  }
  void rebuildDigi() override {
    redraws.push_back("digi");
    View::rebuildDigi();
  }
  void eraseByPoint(nme::MouseEvent&, double size, bool finish) override { erases.emplace_back(size, finish); }
};

// Categories by id: 0 point, 1 polygon, 2 another polygon, 3 text, 4 depth,
// 5 quad, 6 rectangle by corners, 7 direction box, 8 line segment.
inline LabelInfoList inputCategories() {
  // The last number of each entry is its id and equals its position in the list.
  return {LabelInfo::make("point", LabelType::LabelPoint, 0xff0000, 0),
          LabelInfo::make("poly", LabelType::LabelPoly, 0x00ff00, 1),
          LabelInfo::make("poly2", LabelType::LabelPoly, 0x0000ff, 2),
          LabelInfo::make("text", LabelType::LabelTextPoint, 0xffff00, 3),
          LabelInfo::make("depth", LabelType::LabelDepthReg, 0x00ffff, 4),
          LabelInfo::make("quad", LabelType::LabelQuad, 0xff8000, 5),
          LabelInfo::make("qrect", LabelType::LabelQRect, 0x8000ff, 6),
          LabelInfo::make("aabb", LabelType::LabelAABBDir, 0x808080, 7),
          LabelInfo::make("line", LabelType::LabelLineSeg, 0x008080, 8)};
}

using Points = std::vector<nme::Point>;
using XY = std::vector<std::pair<double, double>>;

// Number pairs compare by value in EXPECT_EQ, where the shared vertices of a polygon would compare
// by pointer.
inline XY xy(const Points& points) {
  XY out;
  for (const nme::Point& p : points) out.emplace_back(p.x, p.y);
  return out;
}
inline XY xy(const Polygon& poly) {
  XY out;
  for (const nme::PointRef& p : poly) out.emplace_back(p->x, p->y);
  return out;
}

// An absent point stays absent, so a test can tell it from (0, 0).
inline std::optional<std::pair<double, double>> xy(const std::optional<nme::Point>& p) {
  if (!p) return std::nullopt;
  return std::make_pair(p->x, p->y);
}

// Stores polygons with their types, without a step.
inline void storePolys(Data& data, const std::vector<Points>& polys, const IntList& types) {
  // New lists and new vertex objects are made, so a later edit of a vertex cannot reach the
  // caller's points.
  auto list = std::make_shared<PolyList>();
  for (const Points& poly : polys) {
    auto p = std::make_shared<Polygon>();
    for (const nme::Point& v : poly) p->push_back(nme::Point::make(v.x, v.y));
    list->push_back(p);
  }
  data.polys = list;
  data.polyTypes = std::make_shared<IntList>(types);
}

class InputTest : public gm2d::testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // These switches are static and outlast a test, so they are set before each view is made.
    View::allowSelect = true;
    View::showSegs = View::showDepth = View::invertY = false;
    makeInput();
  }
  void TearDown() override {
    view.reset();
    session.reset();
    View::showSegs = false;
    FrameTest::TearDown();
  }
  // A fresh view bound to a fresh 800 by 600 image, its first frame drawn.
  void makeInput() {
    // A test may call this again; the earlier view has to leave the stage or it would remain there
    // beside the new one.
    if (view) nme::Lib::current()->removeChild(view);
    view = View::create<InputView>(shell, inputCategories());
    shell.view = view;
    nme::Lib::current()->addChild(view);
    view->setSize(800, 600);
    session = imageSession();
    view->setProject(session);
    host->step();
    view->redraws.clear();
    shell.calls.clear();
  }
  static ProjectRef imageSession() {
    auto image = nme::BitmapData::create(800, 600, false, kImageGrey);
    image->setPixel32(400, 300, kMarked);
    return std::make_shared<Project>(nullptr, image);
  }
  // The id indexes the view's table, and at() throws for one outside it. The shell's field is set
  // directly, so no call is recorded.
  void category(int id) { shell.labelInfo = view->idTable.at(size_t(id)); }
  Data& data() { return *session->data; }
  gm2d::Ado& ado() { return *session->ado; }
  std::vector<std::string> steps() {
    std::vector<std::string> names;
    for (const auto& e : ado().edits) names.push_back(e.name);
    return names;
  }
  void setPolys(const std::vector<Points>& polys, const IntList& types) {
    // Storing alone draws nothing: the rebuild makes the sprites that presses hit, and its log
    // entry is then dropped.
    storePolys(data(), polys, types);
    view->rebuildPolys();
    view->redraws.clear();
  }
  void clickAt(double x, double y, nme::KeyModifiers mods = {}) {
    host->mouse("mouseDown", x, y, mods);
    host->mouse("mouseUp", x, y, mods);
  }
  // The path must not be empty. Three points give a press at the first, moves to the second and
  // third, and a release at the third.
  void dragAlong(const Points& path, nme::KeyModifiers mods = {}) {
    host->mouse("mouseDown", path.front().x, path.front().y, mods);
    for (size_t i = 1; i < path.size(); ++i) host->mouse("mouseMove", path[i].x, path[i].y, mods);
    host->mouse("mouseUp", path.back().x, path.back().y, mods);
  }
  uint32_t framePixel(int x, int y) const { return host->pixels()->getPixel32(x, y); }
  // Matches the whole recorded text, not a part of it.
  int count(const std::string& call) const { return int(std::count(shell.calls.begin(), shell.calls.end(), call)); }

  ModeShell shell;
  std::shared_ptr<InputView> view;
  ProjectRef session;
};

}  // namespace pnd::testing
