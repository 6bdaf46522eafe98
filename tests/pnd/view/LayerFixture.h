#pragma once
// A plain view (its layers drawing for real) over a session whose labels the
// test fills in, with the categories circle red, small circle green and
// square blue.

#include <memory>
#include <vector>

#include "platform/nme/Graphics.h"
#include "pnd/geom/Circle.h"
#include "pnd/geom/TextPoint.h"
#include "tests/pnd/view/ViewFixture.h"

namespace pnd::testing {

inline LabelInfoList threeCategories() {
  return {LabelInfo::make("round", LabelType::LabelPoint, 0xff0000, 0, 1.0, std::nullopt, LabelShape::CircleLabel),
          LabelInfo::make("small", LabelType::LabelPoint, 0x00c000, 1, 1.0, std::nullopt,
                          LabelShape::SmallCircleLabel),
          LabelInfo::make("square", LabelType::LabelPoint, 0x4060ff, 2, 1.0, std::nullopt, LabelShape::SquareLabel)};
}

class LayerTest : public ViewTest {
 protected:
  void TearDown() override {
    layered.reset();
    ViewTest::TearDown();
  }
  // The categories the view is made with.
  virtual LabelInfoList categories() const { return threeCategories(); }
  // The view on the stage, w by h, bound to a session on an image of
  // imageW by imageH (none when imageW is 0).
  void makeLayered(int w = 800, int h = 600, int imageW = 1000, int imageH = 500) {
    layered = View::create<View>(app, categories());
    nme::Lib::current()->addChild(layered);
    layered->setSize(w, h);
    if (imageW > 0) {
      session = imageProject(imageW, imageH);
      layered->setProject(session);
    }
    app.calls.clear();
  }
  Data& data() { return *session->data; }
  void setPoints(const std::vector<nme::Point>& points, std::optional<IntList> types = std::nullopt) {
    auto list = std::make_shared<PointList>();
    for (const nme::Point& p : points) list->push_back(nme::Point::make(p.x, p.y));
    data().points = list;
    data().pointTypes = types ? std::make_shared<IntList>(*types) : nullptr;
  }
  // The one tile drawing of a layer; fails the test unless there is exactly one.
  static const nme::gfx::DrawTiles* tilesOf(const nme::Graphics& g) {
    const nme::gfx::DrawTiles* found = nullptr;
    int count = 0;
    for (const auto& c : g.commands())
      if (const auto* t = std::get_if<nme::gfx::DrawTiles>(&c)) {
        found = t;
        ++count;
      }
    EXPECT_EQ(count, 1);
    return found;
  }
  // Every third number of the recorded triples: the tile ids drawn.
  static std::vector<int> idsOf(const nme::gfx::DrawTiles& t) {
    std::vector<int> ids;
    for (size_t i = 2; i < t.data.size(); i += 3) ids.push_back(int(t.data[i]));
    return ids;
  }
  int pointsChanged() const { return int(std::count(app.calls.begin(), app.calls.end(), "onPointsChange")); }

  std::shared_ptr<View> layered;
  ProjectRef session;
};

}  // namespace pnd::testing
