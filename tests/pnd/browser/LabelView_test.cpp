// The label category panel: which row it selects and reports, the rows it
// remembers across mode switches and new lists, a click through the host,
// the icons and the menu of categories.

#include "pnd/browser/LabelView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gm2d/Dock.h"
#include "platform/gm2d/MenuTesting.h"
#include "platform/gm2d/Skin.h"
#include "support/ToolkitFixture.h"
#include "tests/platform/nme/RenderTestSupport.h"

namespace browsertest {
namespace {

using pnd::LabelInfo;
using pnd::LabelInfoList;
using pnd::LabelType;

// The id comes before the colour here, the reverse of LabelInfo::make, so a test can number its
// categories without naming a colour. Left out, the id is 0 for every category, and several tests
// below use such lists: what they select and remember is therefore the row index, not the id.
pnd::LabelInfoRef cat(const std::string& name, LabelType type, int id = 0, int colour = 0x00FF00) {
  return LabelInfo::make(name, type, colour, id);
}

class LabelViewTest : public gm2d::testing::ToolkitTest {
 protected:
  LabelViewTest() { hostWidth = 300, hostHeight = 300; }
  // The record is emptied before the panel is built, because building it already reports a
  // category; what a test finds in it right after this call is that first report. The callback
  // writes into the fixture, so panels made one after another in a test share the record.
  std::shared_ptr<pnd::LabelView> make(const LabelInfoList& list) {
    chosen.clear();
    return pnd::LabelView::create(list, [this](const pnd::LabelInfoRef& c) { chosen.push_back(c->name); });
  }
  std::vector<std::string> chosen;
};

// Rows are indexes into the list, and -1 stands for no row of that kind, or for no selection when
// the list is empty.
struct StartCase {
  const char* what;
  LabelInfoList list;
  int selected;
  std::vector<std::string> reported;
  int lastText, lastNonText;
};

// Both remembered rows are set at construction, though one alone is selected and reported. For t,
// a, r the first row that is not text is 1, so "a" is reported, while text row 0 is remembered
// without a report. LabelTextPoint and LabelDepthReg both count as text: with only those two, row
// 0 is selected and no non-text row is remembered.
TEST_F(LabelViewTest, ConstructionSelectsAndReportsTheFirstNonTextRowOnce) {
  const auto t = cat("t", LabelType::LabelTextPoint), d = cat("d", LabelType::LabelDepthReg);
  const auto a = cat("a", LabelType::LabelPoint), r = cat("r", LabelType::LabelRect);
  const std::vector<StartCase> cases = {
      {"non-text first", {a, t}, 0, {"a"}, 1, 0},
      {"text first", {t, a, r}, 1, {"a"}, 0, 1},
      {"only text", {t, d}, 0, {"t"}, 0, -1},
      {"no text", {a, r}, 0, {"a"}, -1, 0},
      {"empty", {}, -1, {}, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = make(c.list);
    EXPECT_EQ(view->list()->getSelected(), c.selected);
    EXPECT_EQ(chosen, c.reported);
    EXPECT_EQ(view->lastTextId(), c.lastText);
    EXPECT_EQ(view->lastNonTextId(), c.lastNonText);
    EXPECT_EQ(view->list()->rowCount(), int(c.list.size()));
  }
}

TEST_F(LabelViewTest, ModeSwitchesBringBackTheRememberedRowOfTheirKind) {
  auto view = make({cat("t", LabelType::LabelTextPoint), cat("a", LabelType::LabelPoint),
                    cat("b", LabelType::LabelPoint)});
  chosen.clear();
  // Construction selected row 1; this moves the remembered non-text row to 2, which is why the
  // later switch to "digitize" reports "b" and not "a".
  view->setLabel(2, false);
  EXPECT_EQ(view->list()->getSelected(), 2);
  EXPECT_EQ(view->lastNonTextId(), 2);
  EXPECT_TRUE(chosen.empty()) << "no report without notify";

  view->setMode("digitizeText");
  view->setMode("digitizeText");  // already selected: nothing
  // The text row 0 is selected at this point, so the switch returns to row 2. "eraser" counts as a
  // non-text mode and finds that row already selected, which leaves two reports for four switches.
  view->setMode("digitize");
  view->setMode("eraser");  // already selected: nothing
  EXPECT_EQ(chosen, (std::vector<std::string>{"t", "b"}));
  EXPECT_EQ(view->list()->getSelected(), 2);

  view->setLabel(7);  // no such row: nothing
  EXPECT_EQ(view->list()->getSelected(), 2);

  auto plain = make({cat("a", LabelType::LabelPoint)});
  chosen.clear();
  plain->setMode("digitizeText");
  EXPECT_TRUE(chosen.empty()) << "no text category to go back to";
}

TEST_F(LabelViewTest, ANewListTakesRememberedRowsAfreshWhenTheyNoLongerFit) {
  auto view = make({cat("a", LabelType::LabelPoint), cat("b", LabelType::LabelPoint), cat("c", LabelType::LabelPoint),
                    cat("t", LabelType::LabelTextPoint)});
  // Remembered before the new list arrives: non-text row 2 and text row 3.
  view->setLabel(2);
  chosen.clear();
  // Row 2 is now a text category and row 3 is gone.
  view->setLabelInfo({cat("x", LabelType::LabelPoint), cat("y", LabelType::LabelRect),
                      cat("u", LabelType::LabelTextPoint)});
  // Each remembered row must exist in the new list and still be of its own kind. Row 2 fails on
  // kind and falls back to the first non-text row, 0; row 3 fails on range and falls back to the
  // first text row, 2.
  EXPECT_EQ(view->lastNonTextId(), 0);
  EXPECT_EQ(view->lastTextId(), 2);
  EXPECT_EQ(view->list()->getSelected(), 0);
  EXPECT_EQ(chosen, std::vector<std::string>{"x"});

  // A remembered row that still fits stays.
  view->setLabel(1);
  chosen.clear();
  view->setLabelInfo({cat("p", LabelType::LabelPoint), cat("q", LabelType::LabelPoint)});
  EXPECT_EQ(view->list()->getSelected(), 1);
  // The index stays 1, yet the category behind it is a new one, so it is reported again.
  EXPECT_EQ(chosen, std::vector<std::string>{"q"});
  EXPECT_EQ(view->lastTextId(), -1);

  chosen.clear();
  view->setLabelInfo({});
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(view->list()->rowCount(), 0);
}

TEST_F(LabelViewTest, AClickOnTheThirdRowReportsCategoryTwoOnce) {
  auto view = make({cat("a", LabelType::LabelPoint, 0), cat("b", LabelType::LabelRect, 1),
                    cat("c", LabelType::LabelPoly, 2), cat("d", LabelType::LabelCircle, 3)});
  stage->addChild(view);
  view->getLayout()->setRect(0, 0, 300, 300);
  host->step();
  // The row height follows the skin's scale, so the click is placed from it and not from a fixed
  // pixel count. At a height of 32 the click lands at 2 * 32 + 16 = 80, the middle of the row with
  // index 2.
  const double row = gm2d::Skin::getSkin().toPixels(32);
  EXPECT_EQ(view->list()->itemHeight(), row);
  chosen.clear();
  const nme::Point at = view->list()->localToGlobal(nme::Point(40, 2 * row + row / 2));
  host->mouse("mouseDown", at.x, at.y);
  host->mouse("mouseUp", at.x, at.y);
  EXPECT_EQ(chosen, std::vector<std::string>{"c"});
  EXPECT_EQ(view->list()->getSelected(), 2);
  EXPECT_EQ(view->lastNonTextId(), 2);
}

// With more categories than the panel shows, a row chosen from outside the
// list (the shell's choice, a mode switch, a new list) is scrolled into
// view: the panel shows the current category highlighted, not a list whose
// highlight lies out of sight.  Read from the frame: the tinted band at the
// panel's right edge.
TEST_F(LabelViewTest, ARowChosenFromOutsideIsScrolledIntoView) {
  LabelInfoList many;
  // Row 27 is the one text category, far below the first window, so a switch of mode has to travel
  // in either direction.
  for (int i = 0; i < 30; ++i)
    many.push_back(cat("c" + std::to_string(i), i == 27 ? LabelType::LabelTextPoint : LabelType::LabelPoint, i));
  auto view = make(many);
  stage->addChild(view);
  view->getLayout()->setRect(0, 0, 300, 300);  // nine rows and a part
  host->step();
  const int row = gm2d::Skin::getSkin().toPixels(32);
  // Taken while row 0 is selected, so row 3 shows the plain background. Any other colour at the
  // same x later counts as a highlight.
  const uint32_t unselected = host->pixels()->getPixel32(290, 3 * row + row / 2);
  // The rows whose band is tinted in the next frame (a row counts when its
  // middle is shown).
  auto highlighted = [&] {
    stage->invalidate();
    host->step();
    std::vector<int> rows;
    for (int r = 0; r < 30; ++r) {
      // The middle of the row in the list's window, with the scroll already taken off. At a row
      // height of 32, row 25 has its middle at 816 in the content; a scroll of 532 would put it at
      // 284.
      const double y = r * row + row / 2 - view->list()->scrollY();
      const nme::Point at = view->list()->localToGlobal(nme::Point(290, y));
      // A selected row that is out of sight is skipped, so the result comes back empty and the
      // comparison with the expected row fails.
      if (y < 0 || y >= view->list()->windowHeight()) continue;
      if (host->pixels()->getPixel32(int(at.x), int(at.y)) != unselected) rows.push_back(r);
    }
    return rows;
  };
  ASSERT_EQ(highlighted(), std::vector<int>{0});

  struct Case {
    const char* what;
    std::function<void()> act;
    int selected;
  };
  // The cases run in order on one panel, each from the selection and scroll the one before left.
  // The return to row 2 by "digitize" depends on the second case having remembered it, so
  // reordering changes the expected rows.
  const std::vector<Case> cases = {
      {"the shell chooses a row below the window", [&] { view->setLabel(25); }, 25},
      {"a row above the window", [&] { view->setLabel(2, false); }, 2},
      {"a mode switch brings back a text row below", [&] { view->setMode("digitizeText"); }, 27},
      {"and the other row above", [&] { view->setMode("digitize"); }, 2},
      {"a row already shown does not scroll", [&] { view->setLabel(4); }, 4},
      {"a new list keeps a remembered row out of sight", [&] {
         // Row 22 is still a non-text row in the same list, so it stays remembered, and the panel
         // has to show it again after taking the list.
         view->setLabel(22);
         view->setLabelInfo(many);
       }, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double before = view->list()->scrollY();
    c.act();
    EXPECT_EQ(view->list()->getSelected(), c.selected);
    // Equality with a single row checks two things at once: the selected row is in view, and no
    // other visible row is tinted.
    EXPECT_EQ(highlighted(), std::vector<int>{c.selected});
    if (c.selected == 4) {
      EXPECT_EQ(view->list()->scrollY(), before);
    }
  }
}

TEST_F(LabelViewTest, ThePaneIsLabelsKeptWhenUndockedWithoutAFill) {
  auto view = make({cat("a", LabelType::LabelPoint)});
  auto pane = view->getPane();
  // A second call hands back the same pane instead of making another.
  EXPECT_EQ(pane, view->getPane());
  EXPECT_EQ(pane->title, "Labels");
  EXPECT_EQ(pane->flags, gm2d::Dock::DONT_DESTROY);
  EXPECT_EQ(pane->frameAttribs.fill, gm2d::Fill(gm2d::FillNone{}));
}

// The RGB of the most opaque pixel.
uint32_t strongestColour(const nme::BitmapData& b) {
  // Starting from zero means a fully transparent bitmap gives 0, the same answer as a black
  // outline. A caller that must tell them apart has to look at a pixel's alpha as well.
  uint32_t best = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if ((b.getPixel32(x, y) >> 24) > (best >> 24)) best = b.getPixel32(x, y);
  return best & 0xFFFFFF;
}

TEST_F(LabelViewTest, IconsOutlineInTheContrastColour) {
  // The two greys sit on either side of the switch: 0x808080 still gets a black outline, and one
  // step less red, 0x7F8080, already gets a white one.
  const std::vector<std::pair<int, uint32_t>> cases = {{0xFFFF00, 0x000000}, {0x0000FF, 0xFFFFFF},
                                                       {0x808080, 0x000000}, {0x7F8080, 0xFFFFFF}};
  for (auto [colour, contrast] : cases) {
    SCOPED_TRACE(colour);
    auto icon = pnd::LabelView::createBitmap(*cat("c", LabelType::LabelCircle, 0, colour));
    EXPECT_EQ(icon->width(), 24);
    EXPECT_EQ(strongestColour(*icon), contrast) << "a circle is its outline alone";
  }
  auto none = pnd::LabelView::createBitmap(*cat("n", LabelType::LabelNone));
  EXPECT_EQ(strongestColour(*none), 0u);
  EXPECT_EQ(none->getPixel32(12, 12), 0u) << "fully transparent";
}

TEST_F(LabelViewTest, EveryTypesIconAsReviewed) {
  // One row of icons, in the order of the types.
  const std::vector<LabelType> types = {
      LabelType::LabelNone,  LabelType::LabelPoint,    LabelType::LabelQuad,   LabelType::LabelRect,
      LabelType::LabelTextPoint, LabelType::LabelQRect, LabelType::LabelDepthReg, LabelType::LabelAABBDir,
      LabelType::LabelCircle, LabelType::LabelPoly,    LabelType::LabelLineSeg};
  // Eleven icons of 24 pixels make a sheet 264 wide, transparent at the start so that an empty
  // icon leaves its cell empty.
  auto sheet = nme::BitmapData::create(int(types.size()) * 24, 24, true, 0);
  for (size_t i = 0; i < types.size(); ++i) {
    auto icon = pnd::LabelView::createBitmap(*cat("c", types[i], 0, 0x3070E0));
    // A plain shift to the icon's cell: the fourth type, at index 3, starts at x = 72. The order
    // of the types is thus part of the golden image, and adding or moving one changes it.
    nme::Matrix at(1, 0, 0, 1, double(i) * 24, 0);
    sheet->draw(*icon, &at);
  }
  nme::testing::expectMatchesGoldenIn(BROWSER_GOLDEN_DIR, *sheet, "label_icons", 8);
}

TEST_F(LabelViewTest, TheMenuOfCategoriesHasDigitShortcutsForIdsZeroToNine) {
  auto menu = gm2d::MenuItem::create("Labels");
  std::vector<std::string> picked;
  // The ids lie inside the digit range, just above it and just below it. The shortcut comes from
  // the id and not the position: "three" is the first entry and still gets 3.
  pnd::LabelView::addMenuItems(menu, {cat("three", LabelType::LabelPoint, 3), cat("ten", LabelType::LabelRect, 10),
                                      cat("none", LabelType::LabelPoint, -1)},
                               [&](const pnd::LabelInfoRef& c) { picked.push_back(c->name); });
  EXPECT_EQ(gm2d::describeMenu(*menu),
            "Labels\n"
            "  three  [3]  icon 24x24  #three\n"
            "  ten  icon 24x24  #ten\n"
            "  none  icon 24x24  #none\n");
  // An entry without a shortcut still reports its own category when chosen.
  menu->child("ten")->choose();
  EXPECT_EQ(picked, std::vector<std::string>{"ten"});
}

}  // namespace
}  // namespace browsertest
