// The selection lists and the adoption of offered polygons: clearSelection,
// getIds, findPoly, trySetPoly and the candidate stack.
#include <cmath>
#include <limits>

#include "tests/pnd/view/InputFixture.h"

namespace pnd::testing {
namespace {

// Checks how the view keeps its selection flags and takes in offered polygons, either directly
// through trySetPoly or by way of the candidate stack. Setup starts from a fitted view with the
// core source unset, and the helpers write polygons and the current category straight into the
// project and the shell. Types, step names and redraws are compared as whole lists, which is why a
// case that needs a clean history calls fittedView() again.
class SelectionTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    fittedView();
    // The core settings are static and outlive a test. With -1 here trySetPoly adds the offered
    // polygon alone, which the type lists below rely on.
    View::autoCoreSrc = -1;
  }
  void TearDown() override {
    // Reset here as well because a failed ASSERT leaves a test before its own last lines.
    View::autoCoreSrc = View::autoCoreDest = -1;
    ViewTest::TearDown();
  }
  // Looked up afresh at each call, so it follows the project when fittedView() is called again. It
  // dereferences the project and must not be used after setProject(nullptr).
  Data& data() { return *view->project->data; }
  gm2d::Ado& ado() { return *view->project->ado; }
  // Stores without recording a step, so stepNames() is still empty when a test starts to edit.
  void setPolys(const std::vector<Points>& polys, const IntList& types) { storePolys(data(), polys, types); }
  void category(int id) { app.labelInfo = LabelInfo::make("c" + std::to_string(id), LabelType::LabelPoly, 0xff, id); }
  std::vector<std::string> stepNames() {
    std::vector<std::string> names;
    for (const auto& e : ado().edits) names.push_back(e.name);
    return names;
  }
};

const Points kTri{{1, 1}, {5, 1}, {3, 4}};
const Points kLine{{10, 10}, {20, 10}};

// The result and the redraws depend on the length of each list, not on its flags: {false, false}
// counts, and an empty list causes no redraw. Without redraw the lists are emptied all the same.
TEST_F(SelectionTest, ClearSelectionCountsAnyNonEmptyList) {
  struct Case {
    const char* what;
    std::vector<bool> polys, texts;
    bool redraw, result;
    std::vector<std::string> redraws;
  };
  const Case cases[] = {
      {"nothing", {}, {}, true, false, {}},
      {"polygon flags, none set", {false, false}, {}, true, true, {"polys"}},
      {"text flag set", {}, {false, true}, true, true, {"textPoints"}},
      {"both, redraw", {true}, {true}, true, true, {"polys", "textPoints"}},
      {"both, no redraw", {true}, {true}, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view->polySelection = c.polys;
    view->textSelection = c.texts;
    view->redraws.clear();
    EXPECT_EQ(view->clearSelection(c.redraw), c.result);
    EXPECT_TRUE(view->polySelection.empty());
    EXPECT_TRUE(view->textSelection.empty());
    EXPECT_EQ(view->redraws, c.redraws);
  }
}

TEST_F(SelectionTest, IdsAreTheSetFlagsAscending) {
  EXPECT_EQ(View::getIds({}), std::vector<int>{});
  EXPECT_EQ(View::getIds({false, true, false, true, true}), (std::vector<int>{1, 3, 4}));
  view->polySelection = {true, false, true};
  view->textSelection = {false, false, false, true};
  EXPECT_EQ(view->getSelectedPids(), (std::vector<int>{0, 2}));
  EXPECT_EQ(view->getSelectedTids(), std::vector<int>{3});
}

TEST_F(SelectionTest, FindPolyMatchesExactlyInOrder) {
  EXPECT_EQ(view->findPoly(kTri), -1);  // no polygon list
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The polygon with NaN sits at index 3, so the search for it below fails because NaN differs
  // from itself and not because it is absent.
  setPolys({kLine, kTri, kTri, {{nan, 0}, {1, 1}}}, {0, 0, 1, 0});
  EXPECT_EQ(view->findPoly(kTri), 1);  // the first of two equal ones
  EXPECT_EQ(view->findPoly(kLine), 0);
  EXPECT_EQ(view->findPoly({{3, 4}, {1, 1}, {5, 1}}), -1);      // same ring, another start
  EXPECT_EQ(view->findPoly({{1, 1}, {5, 1}}), -1);              // a prefix
  EXPECT_EQ(view->findPoly({{1, 1}, {5, 1}, {3, 4.000001}}), -1);
  EXPECT_EQ(view->findPoly({{nan, 0}, {1, 1}}), -1);            // NaN never matches
  view->setProject(nullptr);
  EXPECT_EQ(view->findPoly(kTri), -1);
}

// An equal polygon is not stored twice: offered under category 2 it is relabelled, and the type
// list goes from {1} to {2}, while under its own category it is refused. A new one appends its
// category, {1} to {1, 1}. A refusal returns false and records no step.
TEST_F(SelectionTest, TrySetPolyAddsRelabelsOrRefuses) {
  struct Case {
    const char* what;
    Points vertices;
    std::optional<int> category;  // none: the shell has no current category
    bool result;
    std::vector<std::string> steps;
    IntList types;  // polygon types afterwards
  };
  const Case cases[] = {
      {"equal polygon, same category", kTri, 1, false, {}, {1}},
      {"equal polygon, other category", kTri, 2, true, {"Set Polygon Type"}, {2}},
      {"two vertices", kLine, 1, true, {"Add Polygon"}, {1, 1}},
      {"one vertex", {{3, 3}}, 1, false, {}, {1}},
      {"no vertex", {}, 1, false, {}, {1}},
      {"no current category", kLine, std::nullopt, false, {}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fittedView();
    setPolys({kTri}, {1});
    // Cleared first, so that the case without a category does not inherit one from the case
    // before.
    app.labelInfo = nullptr;
    if (c.category) category(*c.category);
    EXPECT_EQ(view->trySetPoly(c.vertices, false, std::nullopt), c.result);
    EXPECT_EQ(stepNames(), c.steps);
    EXPECT_EQ(*data().polyTypes, c.types);
  }
  // The added polygon holds the offered vertices; undo takes it away.
  fittedView();
  category(3);
  ASSERT_TRUE(view->trySetPoly(kTri, false, nme::Point(2, 2)));
  ASSERT_EQ(data().polys->size(), 1u);
  EXPECT_EQ(xy(View::vertexValues(*data().polys->at(0))), xy(kTri));
  EXPECT_EQ(view->findPoly(kTri), 0);
  // Offered again it is not stored twice.
  EXPECT_FALSE(view->trySetPoly(kTri, false, nme::Point(2, 2)));
  EXPECT_EQ(ado().undo(), "Add Polygon");
  EXPECT_TRUE(data().polys->empty());
}

TEST_F(SelectionTest, TrySetPolyMergeJoinsThePreviousStep) {
  category(1);
  ASSERT_TRUE(view->trySetPoly(kTri, false, std::nullopt));
  // The second argument joins the edit to the step before it. The triangle offered last equals
  // polygon 0, so that call relabels it to 2; the single step keeps its first name, and its undo
  // takes back both additions and the relabel.
  ASSERT_TRUE(view->trySetPoly(kLine, true, std::nullopt));
  category(2);
  ASSERT_TRUE(view->trySetPoly(kTri, true, std::nullopt));
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Add Polygon"});
  EXPECT_EQ(*data().polyTypes, (IntList{2, 1}));
  EXPECT_EQ(ado().undo(), "Add Polygon");
  EXPECT_TRUE(data().polys->empty());
}

// A new polygon of the core source category grows or makes a core box of
// the destination category, in the same step; a relabel does not.
TEST_F(SelectionTest, ANewPolygonOfTheCoreSourceUpdatesTheCores) {
  View::autoCoreSrc = 4;
  View::autoCoreDest = 5;
  category(4);
  // One call stores two polygons, the triangle with type 4 and the box with type 5, under a single
  // step.
  ASSERT_TRUE(view->trySetPoly(kTri, false, nme::Point(3, 2)));
  ASSERT_EQ(data().polys->size(), 2u);
  EXPECT_EQ(*data().polyTypes, (IntList{4, 5}));
  EXPECT_EQ(stepNames(), std::vector<std::string>{"Add Polygon"});
  // Another category, or the switch off: the polygon alone.
  category(6);
  ASSERT_TRUE(view->trySetPoly(kLine, false, std::nullopt));
  EXPECT_EQ(data().polys->size(), 3u);
  category(4);
  // Switches the cores off for this view while the static categories stay set. The triangle
  // offered next is a new one, so that it is added and not refused as a duplicate.
  view->autoCore = false;
  ASSERT_TRUE(view->trySetPoly({{40, 40}, {60, 40}, {50, 70}}, false, std::nullopt));
  EXPECT_EQ(data().polys->size(), 4u);
  View::autoCoreSrc = View::autoCoreDest = -1;
}

TEST_F(SelectionTest, PolyStackOffersAndWithdraws) {
  // Without a stack at position 0, clearing redraws nothing.
  view->clearPolyStack();
  EXPECT_TRUE(view->redraws.empty());
  view->setPolyStack(std::vector<Points>{kTri, kLine}, 1, std::vector<int>{7, 8}, nme::Point(3, 3));
  EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});
  ASSERT_TRUE(view->polyStack);
  EXPECT_EQ(view->polyStack->size(), 2u);
  EXPECT_EQ(view->polyStackPos, 1);
  EXPECT_EQ(view->polySegs, (std::vector<int>{7, 8}));
  EXPECT_EQ(xy(view->polyStackMouse), std::make_pair(3.0, 3.0));
  view->clearPolyStack();
  EXPECT_FALSE(view->polyStack);
  EXPECT_FALSE(view->polySegs);
  EXPECT_FALSE(view->polyStackMouse);
  EXPECT_EQ(view->polyStackPos, 0);
  EXPECT_EQ(view->redraws.size(), 2u);
  // An empty candidate list withdraws rather than offers.
  view->setPolyStack(std::vector<Points>{kTri}, 0, std::vector<int>{1}, nme::Point(0, 0));
  view->setPolyStack(std::vector<Points>{}, 0, std::vector<int>{}, nme::Point(0, 0));
  EXPECT_FALSE(view->polyStack);
  EXPECT_FALSE(view->polySegs);
}

TEST_F(SelectionTest, RejectsAreTheCandidatesPassedOver) {
  category(1);
  const std::vector<Points> three{kTri, kLine, kTri};
  view->setPolyStack(three, 0, std::vector<int>{5, 6, 7}, std::nullopt);
  view->polyStackRejects();
  EXPECT_FALSE(view->polyRejectMaps);  // the first taken: nothing recorded
  // With the last candidate taken, the others are at 0 and 1, and their segments 5 and 6 are to be
  // recorded.
  view->setPolyStack(three, 2, std::vector<int>{5, 6, 7}, std::nullopt);
  app.labelInfo = nullptr;
  view->polyStackRejects();
  EXPECT_FALSE(view->polyRejectMaps);  // no current category
  category(1);
  view->polyStackRejects();
  ASSERT_TRUE(view->polyRejectMaps);
  EXPECT_EQ(*view->polyRejectMaps, (std::map<int, bool>{{5, true}, {6, true}}));
  // Two candidates of one segment: taking one above 0 records that segment.
  view->setPolyStack(three, 1, std::vector<int>{9, 9, 4}, std::nullopt);
  view->polyStackRejects();
  // Rejects add to those already recorded, so 5 and 6 stay. The candidates other than position 1
  // belong to segments 9 and 4: 4 is recorded although it lies behind the one taken, and 9
  // although the one taken shares it.
  EXPECT_EQ(*view->polyRejectMaps, (std::map<int, bool>{{4, true}, {5, true}, {6, true}, {9, true}}));
}

}  // namespace
}  // namespace pnd::testing
