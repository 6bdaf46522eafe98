// Automatic cores: the newest source polygon grows a destination box beside
// it or becomes a new one, as part of the step that added it.
#include <gtest/gtest.h>

#include "tests/pnd/view/InputFixture.h"
#include "tests/pnd/view/PolyFixture.h"

namespace pnd::testing {
namespace {

constexpr int kSrc = 2, kDest = 5;

class AutoCoreTest : public PolyLayerTest {
 protected:
  void SetUp() override {
    PolyLayerTest::SetUp();
    View::autoCoreSrc = kSrc;
    View::autoCoreDest = kDest;
    makeLayered();
    setPolys({}, IntList{});
  }
  void TearDown() override {
    View::autoCoreSrc = View::autoCoreDest = -1;
    PolyLayerTest::TearDown();
  }
  static Polygon box(double x0, double y0, double x1, double y1) {
    return {nme::Point::make(x0, y0), nme::Point::make(x1, y0), nme::Point::make(x1, y1), nme::Point::make(x0, y1)};
  }
  // Polygons added as steps of their own, as the label tools add them.
  void add(const Polygon& poly, int type) { session->addPoly(poly, type); }
  // The source polygon added, then its automatic core.
  void addSource(const Polygon& poly, std::optional<nme::Point> pos = std::nullopt) {
    add(poly, kSrc);
    layered->updateAutoCores(pos);
  }
  // Vertices as "x y" texts.
  using Vertices = std::vector<std::string>;
  Vertices vertices(size_t i) const {
    Vertices out;
    for (const auto& p : *(*session->data->polys)[i]) out.push_back(num(p->x) + " " + num(p->y));
    return out;
  }
  static Vertices corners(double x0, double y0, double x1, double y1) {
    auto v = [](double x, double y) { return num(x) + " " + num(y); };
    return {v(x0, y0), v(x1, y0), v(x1, y1), v(x0, y1)};
  }
  size_t polyCount() const { return session->data->polys->size(); }
};

TEST_F(AutoCoreTest, SourceInsideADestinationChangesNothing) {
  add(box(0, 0, 100, 100), kDest);
  const size_t steps = session->ado->stepCount();
  addSource(box(10, 10, 20, 20));
  EXPECT_EQ(polyCount(), 2u);
  EXPECT_EQ(vertices(0), corners(0, 0, 100, 100));
  EXPECT_EQ(session->ado->stepCount(), steps + 1);  // the source's own step only
}

TEST_F(AutoCoreTest, TheDestinationOverlappingMostIsExtended) {
  add(box(200, 0, 300, 50), kDest);    // overlaps the source by 10
  add(box(200, 30, 300, 100), kDest);  // by 50
  addSource(box(0, 40, 50, 90));
  ASSERT_EQ(polyCount(), 3u);
  EXPECT_EQ(vertices(0), corners(200, 0, 300, 50));
  EXPECT_EQ(vertices(1), corners(0, 30, 300, 100));
}

TEST_F(AutoCoreTest, ThePositionChoosesTheDestinationWhoseSpanHoldsIt) {
  const struct {
    double posY;
    size_t grown;
  } cases[] = {{20, 0}, {45, 1}, {95, 1}, {120, 1}};  // in the first only, in both, second only, neither
  for (const auto& c : cases) {
    setPolys({}, IntList{});
    add(box(200, 0, 300, 50), kDest);
    add(box(200, 30, 300, 100), kDest);
    addSource(box(0, 40, 50, 90), nme::Point(25, c.posY));
    const Vertices grownBox = c.grown == 0 ? corners(0, 0, 300, 90) : corners(0, 30, 300, 100);
    EXPECT_EQ(vertices(c.grown), grownBox) << c.posY;
    EXPECT_EQ(vertices(1 - c.grown), c.grown == 0 ? corners(200, 30, 300, 100) : corners(200, 0, 300, 50))
        << c.posY;
  }
}

TEST_F(AutoCoreTest, EqualOverlapsGoToTheEarlierDestination) {
  add(box(200, 0, 300, 50), kDest);
  add(box(200, 40, 300, 100), kDest);
  addSource(box(0, 30, 50, 60));  // 20 each
  EXPECT_EQ(vertices(0), corners(0, 0, 300, 60));
  EXPECT_EQ(vertices(1), corners(200, 40, 300, 100));
}

TEST_F(AutoCoreTest, WithoutAnOverlappingDestinationANewBoxIsAdded) {
  add(box(0, 200, 100, 300), kDest);  // below: no vertical overlap
  add(box(0, 0, 100, 10), kSrc);      // an older source: not the one used
  addSource({nme::Point::make(10, 20), nme::Point::make(40, 25), nme::Point::make(30, 60)});
  ASSERT_EQ(polyCount(), 4u);
  EXPECT_EQ(vertices(3), corners(10, 20, 40, 60));
  EXPECT_EQ(session->data->polyType(3), kDest);
}

TEST_F(AutoCoreTest, OneUndoTakesBackTheSourceAndItsCore) {
  add(box(200, 0, 300, 50), kDest);
  const size_t steps = session->ado->stepCount();
  addSource(box(0, 20, 50, 40));  // grows the destination
  EXPECT_EQ(session->ado->stepCount(), steps + 1);
  EXPECT_EQ(vertices(0), corners(0, 0, 300, 50));
  session->ado->undo();
  EXPECT_EQ(polyCount(), 1u);
  EXPECT_EQ(vertices(0), corners(200, 0, 300, 50));

  addSource(box(0, 400, 50, 440));  // adds a destination
  EXPECT_EQ(polyCount(), 3u);
  session->ado->undo();
  EXPECT_EQ(polyCount(), 1u);
}

TEST_F(AutoCoreTest, NothingWithoutBothCategories) {
  const struct {
    int src, dest;
  } cases[] = {{-1, -1}, {kSrc, -1}, {-1, kDest}};
  for (const auto& c : cases) {
    View::autoCoreSrc = c.src;
    View::autoCoreDest = c.dest;
    setPolys({}, IntList{});
    add(box(0, 0, 10, 10), -1);  // a polygon of type −1 from a file is no source
    add(box(0, 0, 10, 10), kSrc);
    const size_t steps = session->ado->stepCount();
    layered->updateAutoCores(std::nullopt);
    EXPECT_EQ(polyCount(), 2u) << c.src << "," << c.dest;
    EXPECT_EQ(session->ado->stepCount(), steps);
  }
  View::autoCoreSrc = kSrc;
  View::autoCoreDest = kDest;
  setPolys({}, IntList{});
  layered->updateAutoCores(std::nullopt);  // no source at all
  EXPECT_EQ(polyCount(), 0u);
  layered->setProject(nullptr);
  layered->updateAutoCores(std::nullopt);
}

TEST_F(AutoCoreTest, SetAutoCoreOnlyStoresTheSwitch) {
  layered->setAutoCore(false);
  EXPECT_FALSE(layered->autoCore);
  layered->setAutoCore(true);
  EXPECT_TRUE(layered->autoCore);
}

}  // namespace
}  // namespace pnd::testing

namespace pnd::testing {
namespace {

// Through the view's adoption of a polygon (as from segments, the brush or a
// candidate) with the shell's current category.
class AutoCoreAdoptionTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    View::autoCoreSrc = 1;  // "poly"
    View::autoCoreDest = 2;  // "poly2"
    setPolys({{{300, 0}, {400, 0}, {400, 100}, {300, 100}}}, {2});
    category(1);
  }
  void TearDown() override {
    View::autoCoreSrc = View::autoCoreDest = -1;
    InputTest::TearDown();
  }
};

TEST_F(AutoCoreAdoptionTest, AdoptedSourceAndItsCoreAreOneStep) {
  ASSERT_TRUE(view->trySetPoly({{0, 20}, {50, 20}, {50, 60}}, false, nme::Point(25, 40)));
  ASSERT_EQ(data().polys->size(), 2u);
  EXPECT_EQ(xy(*(*data().polys)[0]), (XY{{0, 0}, {400, 0}, {400, 100}, {0, 100}}));
  EXPECT_EQ(steps(), (std::vector<std::string>{"Add Polygon"}));
  ado().undo();
  ASSERT_EQ(data().polys->size(), 1u);
  EXPECT_EQ(xy(*(*data().polys)[0]), (XY{{300, 0}, {400, 0}, {400, 100}, {300, 100}}));
}

TEST_F(AutoCoreAdoptionTest, SwitchedOffOrOtherCategoryMakesNoCore) {
  view->setAutoCore(false);
  ASSERT_TRUE(view->trySetPoly({{0, 20}, {50, 20}, {50, 60}}, false, std::nullopt));
  EXPECT_EQ(xy(*(*data().polys)[0]), (XY{{300, 0}, {400, 0}, {400, 100}, {300, 100}}));
  view->setAutoCore(true);
  category(5);
  ASSERT_TRUE(view->trySetPoly({{0, 30}, {50, 30}, {50, 70}}, false, std::nullopt));
  EXPECT_EQ(data().polys->size(), 3u);
  EXPECT_EQ(xy(*(*data().polys)[0]), (XY{{300, 0}, {400, 0}, {400, 100}, {300, 100}}));
}

}  // namespace
}  // namespace pnd::testing
