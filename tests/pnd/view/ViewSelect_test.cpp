// Selection commands and deletions of the view: the next polygon, the
// polygons of other categories, delete and delete by category.
#include <cmath>

#include "tests/pnd/view/EditFixture.h"

namespace pnd::testing {
namespace {

// Runs the view's selection and deletion commands and compares what they leave behind: the flag
// lists, the polygon and text data, the recorded step names and the layers redrawn. polySelection
// and textSelection hold one flag per index, and flags() and setIds() turn index lists into flags
// and back. The deletion tables call makeEditView() for each case because their step lists are
// compared whole, so leftovers of an earlier case would fail the next.
TEST_F(EditTest, SelectNextPolygonStepsFromTheFirstSelectedAndWraps) {
  struct Case {
    std::vector<int> selected;
    int step;
    std::vector<int> expected;
  } cases[] = {
      {{}, 1, {0}},         // none selected: the first, not the one after it
      {{}, -1, {0}},
      {{4}, 1, {0}},        // wraps forward
      {{0}, -1, {4}},       // and backward
      {{1, 3}, 1, {2}},     // from the first selected, alone
      {{2}, 7, {4}},
      {{9}, 1, {0}},        // a stale flag past the end still lands on a polygon
  };
  // One view serves all cases, so the loop sets the flags and empties the redraw record before
  // each call. The step counts from the first selected index modulo the five polygons: from 2 by 7
  // gives 9, which wraps to 4, and the stale 9 by 1 gives 10, which wraps to 0.
  makeEditView();
  setPolys({0, 1, 2, 3, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.selected) + " step " + std::to_string(c.step));
    view->polySelection = flags(c.selected);
    view->textSelection = {true};
    view->redraws.clear();
    view->selectNextPolygon(c.step);
    EXPECT_EQ(setIds(view->polySelection), c.expected);
    EXPECT_EQ(view->textSelection, std::vector<bool>{true});
    EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});
  }
  // Without polygons, or without an image, nothing happens.
  data().polys = nullptr;
  view->polySelection = {false, true};
  view->redraws.clear();
  view->selectNextPolygon(1);
  EXPECT_EQ(setIds(view->polySelection), std::vector<int>{1});
  view->setProject(nullptr);
  // Unbinding the project redraws layers itself, so the record is emptied again before the call
  // under test.
  view->redraws.clear();
  view->selectNextPolygon(1);
  EXPECT_TRUE(view->redraws.empty());
}

TEST_F(EditTest, SelectAllButSelectsOtherCategoriesAndKeepsTheTextSelection) {
  makeEditView();
  // Type 7 has no category, -1 neither: both count as differing.
  setPolys({0, 1, 0, 7, 2, -1});
  // Shorter than the six polygons and with polygon 2, a "Core" one, flagged: the command leaves a
  // list of full length and does not add to this one.
  view->polySelection = {true, false, true};
  view->textSelection = {false, true};
  view->selectAllBut("Core");
  EXPECT_EQ(setIds(view->polySelection), (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(view->polySelection.size(), 6u);
  EXPECT_EQ(view->textSelection, (std::vector<bool>{false, true}));
  EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});

  // Every polygon of the named category: nothing selected, but the flag
  // list is not empty, so clearing it still counts and redraws.
  setPolys({0, 0});
  view->selectAllBut("Core");
  EXPECT_EQ(view->polySelection, (std::vector<bool>{false, false}));
  view->textSelection.clear();
  view->redraws.clear();
  EXPECT_TRUE(view->clearSelection(true));
  EXPECT_TRUE(view->polySelection.empty());
  EXPECT_EQ(view->redraws, std::vector<std::string>{"polys"});
}

// After deleting a lone polygon in select mode the same index is selected again, which now holds
// the next polygon: with 2 gone from five, index 2 is type 13. When the last one goes, index 4 is
// past the remaining four and nothing is selected. The types 10 to 14 differ so that the survivors
// identify themselves.
TEST_F(EditTest, DeleteRemovesTheSelectionAsOneStepAndWalksOn) {
  struct Case {
    const char* what;
    MouseMode::Case mode;
    std::vector<int> polys, texts;      // selected
    std::vector<std::string> steps;     // recorded
    std::vector<int> typesLeft;         // polygon types afterwards
    size_t textsLeft;
    std::vector<int> selectedAfter;
  } cases[] = {
      {"polygon 2 of 5", MouseMode::mmSelect, {2}, {}, {"Delete Polygons"}, {10, 11, 13, 14}, 2, {2}},
      {"the last polygon", MouseMode::mmSelect, {4}, {}, {"Delete Polygons"}, {10, 11, 12, 13}, 2, {}},
      {"two polygons", MouseMode::mmDigitize, {0, 3}, {}, {"Delete Polygons"}, {11, 12, 14}, 2, {}},
      {"a polygon and a text point", MouseMode::mmSelect, {1}, {0}, {"Delete"}, {10, 12, 13, 14}, 1, {}},
      {"a text point", MouseMode::mmSelect, {}, {1}, {"Delete Text"}, {10, 11, 12, 13, 14}, 1, {}},
      {"nothing", MouseMode::mmSelect, {}, {}, {}, {10, 11, 12, 13, 14}, 2, {}},
      {"stale flags only", MouseMode::mmSelect, {7}, {5}, {}, {10, 11, 12, 13, 14}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    setPolys({10, 11, 12, 13, 14});
    setTexts({{5, 5}, {6, 6}});
    view->set_mouseMode({c.mode});
    view->polySelection = flags(c.polys);
    view->textSelection = flags(c.texts);
    view->onDelete();
    EXPECT_EQ(stepNames(), c.steps);
    EXPECT_EQ(*data().polyTypes, c.typesLeft);
    EXPECT_EQ(data().polys->size(), c.typesLeft.size());
    EXPECT_EQ(data().textPoints->size(), c.textsLeft);
    EXPECT_EQ(setIds(view->polySelection), c.selectedAfter);
    EXPECT_TRUE(setIds(view->textSelection).empty());
    // A case without a step has nothing to undo. Otherwise one undo must bring back polygons and
    // text points together.
    if (c.steps.empty()) continue;
    ado().undo();
    EXPECT_EQ(*data().polyTypes, (std::vector<int>{10, 11, 12, 13, 14}));
    EXPECT_EQ(data().textPoints->size(), 2u);
  }
}

TEST_F(EditTest, RepeatedDeletesWalkThroughThePolygons) {
  makeEditView();
  setPolys({0, 1, 2, 3});
  view->polySelection = flags({1});
  // The types go from {0, 1, 2, 3} to {0, 2, 3}, {0, 3} and {0}, as index 1 stays selected while a
  // polygon is there to take it.
  for (int i = 0; i < 3; ++i) view->onDelete();
  EXPECT_EQ(*data().polyTypes, std::vector<int>{0});
  EXPECT_TRUE(setIds(view->polySelection).empty());
  EXPECT_EQ(stepNames(), std::vector<std::string>(3, "Delete Polygons"));
}

TEST_F(EditTest, DeleteInAProcessingModeRemovesOnlyTheProcessingArea) {
  makeEditView();
  setPolys({0, 1});
  view->polySelection = flags({0});
  view->set_mouseMode({MouseMode::mmDigitizeRect});
  view->onDelete();  // no rectangle: no step
  EXPECT_TRUE(stepNames().empty());
  session->setProcessRect(std::make_shared<nme::Rectangle>(1, 2, 30, 40));
  session->setProcessCircle(std::make_shared<Circle>(10, 10, 20, 20));
  // A polygon is flagged in the processing mode too, so the count of two below shows that the
  // delete passed it by.
  view->polySelection = flags({0});
  view->onDelete();
  EXPECT_EQ(session->get_processRect(), nullptr);
  ASSERT_NE(session->get_processCircle(), nullptr);
  EXPECT_EQ(data().polys->size(), 2u);
  EXPECT_EQ(stepNames().back(), "Set processing rect");

  view->set_mouseMode({MouseMode::mmDigitizeCircle});
  view->onDelete();
  EXPECT_EQ(session->get_processCircle(), nullptr);
  EXPECT_EQ(stepNames().back(), "Set processing circle");
  // With the circle already gone a further delete must record nothing, so the undo below still
  // reaches the step that removed it.
  const size_t steps = stepNames().size();
  view->onDelete();
  EXPECT_EQ(stepNames().size(), steps);
  ado().undo();
  ASSERT_NE(session->get_processCircle(), nullptr);
  EXPECT_DOUBLE_EQ(session->get_processCircle()->x1, 20);
}

// The categories come from the selected polygons, and the shell's current one counts when none is
// selected. Polygon 0 has type 1, so polygon 2 goes with it although the current category is 3;
// selecting 1 and 3 removes types 2 and 3 and leaves {1, 1}.
TEST_F(EditTest, DeleteByLabelRemovesEveryPolygonOfTheCategoriesInOneStep) {
  struct Case {
    const char* what;
    std::vector<int> selected;
    int current;  // the shell's category; -1: none
    std::vector<std::string> steps;
    std::vector<int> typesLeft;
  } cases[] = {
      {"polygon 0 selected", {0}, 3, {"Delete Polygons"}, {2, 3}},
      {"nothing selected, current 3", {}, 3, {"Delete Polygons"}, {1, 2, 1}},
      {"two categories selected", {1, 3}, 1, {"Delete Polygons"}, {1, 1}},
      {"no polygon of the current category", {}, 0, {"Delete Text"}, {1, 2, 1, 3}},
      {"no current category", {}, -1, {}, {1, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeEditView();
    setPolys({1, 2, 1, 3});
    // -1 must not reach the table as an index: as size_t it would be a huge number.
    app.labelInfo = c.current < 0 ? nullptr : view->idTable[size_t(c.current)];
    view->polySelection = flags(c.selected);
    view->onDeleteByLabel();
    EXPECT_EQ(stepNames(), c.steps);
    EXPECT_EQ(*data().polyTypes, c.typesLeft);
    EXPECT_TRUE(view->polySelection.empty());
    if (c.steps.empty()) continue;
    ado().undo();
    EXPECT_EQ(*data().polyTypes, (std::vector<int>{1, 2, 1, 3}));
  }
}

}  // namespace
}  // namespace pnd::testing
