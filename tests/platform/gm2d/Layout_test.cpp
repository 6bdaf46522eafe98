/*
 * Checks the arithmetic of the grid layouts: how spare or lacking room is shared by weight, how
 * minimum and best sizes combine, and where a cell puts its content. The grid tests build small
 * rows and columns from fixed-size cells, give the outer layout a rectangle with setRect and read
 * back the sizes it dealt out. They set the spacing themselves, so the expected numbers follow
 * from the cells alone.
 */
#include <gtest/gtest.h>

#include "support/ToolkitFixture.h"
#include "platform/gm2d/GridLayout.h"
#include "platform/nme/Bitmap.h"

namespace gm2d {
namespace {

using testing::ToolkitTest;

LayoutRef fixed(double w, double h, bool stretch = false) {
  auto l = Layout::create();
  l->setMinSize(w, h);
  if (stretch) l->stretch();
  return l;
}

TEST_F(ToolkitTest, ColumnWeightsShareTheExtraWidth) {
  struct Case {
    std::vector<double> weights;
    std::vector<double> widths;  // at 200 wide: 4 columns of 10, spacing 0
  } cases[] = {
      {{0, 0, 0, 1}, {10, 10, 10, 170}},
      {{}, {50, 50, 50, 50}},
      {{1, 0}, {170, 10, 10, 10}},
      {{0, 0, 0, 0}, {10, 10, 10, 10}},
      {{1, 0, 0, 3}, {50, 10, 10, 130}},
  };
  for (auto& c : cases) {
    // The four cells need 40, which leaves 160 to share. Weights {1, 0, 0, 3} make 40 a unit: 10 +
    // 40 and 10 + 120. With no weights the columns share equally; in a list that is too short, the
    // missing ones count as 0.
    auto row = HorizontalLayout(c.weights);
    row->setSpacing(0, 0);
    std::vector<LayoutRef> cells;
    for (int i = 0; i < 4; ++i) row->add(cells.emplace_back(fixed(10, 8, true)));
    row->setRect(0, 0, 200, 8);
    EXPECT_EQ(row->columnWidths(), c.widths);
    double x = 0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(cells[i]->rect(), (Rect{x, 0, c.widths[i], 8}));
      x += c.widths[i];
    }
  }
}

TEST_F(ToolkitTest, RowWeightsGiveTheFirstRowAllExtraHeight) {
  auto col = VerticalLayout({1, 0});
  col->setSpacing(0, 3);
  auto list = fixed(50, 100, true), buttons = fixed(30, 20);
  col->add(list).add(buttons);
  EXPECT_EQ(col->getBestSize(), (Size{50, 123}));
  // 300 less the best height of 123 leaves 177, all for the list: 100 + 177. The buttons follow at
  // 277 + 3.
  col->setRect(0, 0, 80, 300);
  EXPECT_EQ(list->rect(), (Rect{0, 0, 80, 277}));
  // Not stretched: its own size, vertically centred in its 20-pixel row.
  EXPECT_EQ(buttons->rect(), (Rect{0, 280, 30, 20}));
}

// Given less than its best height, a column overflows unless it shrinks;
// then the rows with weight give the room, the largest first.
TEST_F(ToolkitTest, AShrinkingColumnTakesTheRoomFromItsLargestWeightedRows) {
  struct Case {
    const char* what;
    std::vector<double> heights, weights;
    bool shrinks;
    double given;
    std::vector<double> expected;
  } cases[] = {
      {"overflows by default", {240, 24, 24}, {}, false, 200, {240, 24, 24}},
      {"the list gives it all", {240, 24, 24}, {}, true, 200, {152, 24, 24}},
      {"cut to one level", {100, 80, 20}, {}, true, 140, {60, 60, 20}},
      {"weight 0 gives nothing", {100, 30}, {1, 0}, true, 60, {30, 30}},
      {"not enough room: weighted rows to 0", {50, 30}, {1, 0}, true, 20, {0, 30}},
      {"more room is shared as before", {40, 30}, {}, true, 100, {55, 45}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Heights {100, 80, 20} at 140 must lose 60: the two tallest are cut to a common 60, and the
    // 20 is already below that level.
    auto column = VerticalLayout(c.weights);
    column->setSpacing(0, 0);
    column->setShrink(c.shrinks);
    for (double h : c.heights) column->add(fixed(10, h));
    column->setRect(0, 0, 10, c.given);
    EXPECT_EQ(column->rowHeights(), c.expected);
  }
}

TEST_F(ToolkitTest, MinimumAndBestSizesHold) {
  auto row = HorizontalLayout({0, 1});
  row->setSpacing(5, 0);
  row->add(fixed(10, 4)).add(fixed(20, 9));
  EXPECT_EQ(row->getMinSize(), (Size{35, 9}));
  // The larger value wins on each axis: 100 over the cells' 10 + 5 + 20, but their height of 9
  // over 2.
  row->setMinSize(100, 2);
  EXPECT_EQ(row->getMinSize(), (Size{100, 9}));
  row->setBestSize(60, 40);
  EXPECT_EQ(row->getBestSize(), (Size{100, 40}));  // never below the minimum
  int calls = 0;
  Rect got;
  row->onRect = [&](double x, double y, double w, double h) { ++calls, got = {x, y, w, h}; };
  row->setRect(1, 2, 3, 4);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(got, (Rect{1, 2, 3, 4}));
  row->relayout();
  EXPECT_EQ(calls, 2);
}

TEST_F(ToolkitTest, DisplayLayoutKeepsTheObjectsOwnSize) {
  auto bmp = nme::Bitmap::create(nme::BitmapData::create(12, 6));
  auto cell = DisplayLayout::create(bmp);
  EXPECT_EQ(cell->getBestSize(), (Size{12, 6}));
  // The 6-pixel bitmap is centred in the height of 16: 10 + (16 - 6) / 2 = 15.
  cell->setRect(5, 10, 40, 16);
  EXPECT_EQ(bmp->x, 5);
  EXPECT_EQ(bmp->y, 15);
  bmp->scaleX = bmp->scaleY = 0.5;
  EXPECT_EQ(cell->getBestSize(), (Size{6, 3}));
}

}  // namespace
}  // namespace gm2d
