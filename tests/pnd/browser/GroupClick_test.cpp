// The group row's expander glyph and folder icon, clicked through the host:
// the glyph toggles its group alone and leaves the scroll position, the icon
// opens its group alone (every other group closed, its ancestors open) and
// scrolls its row into view; both end a multi-selection.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "BrowserFixture.h"

namespace browsertest {
namespace {

// Rows: 0 A, 1 a0, 2 a1, 3 B, 4 b0, 5 C (collapsed, holds c0), 6 b1, 7 D, 8 d0;
// a window of two and a half rows.
class GroupClickTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    auto a = tree->group(nullptr, "A");
    tree->source(a, "a0");
    tree->source(a, "a1");
    auto b = tree->group(nullptr, "B");
    tree->source(b, "b0");
    auto c = tree->group(b, "C", false);
    tree->source(c, "c0");
    tree->source(b, "b1");
    auto d = tree->group(nullptr, "D");
    tree->source(d, "d0");
    makeBrowser(300, 120);
    host->step();
    ASSERT_EQ(view->rows()->size(), 9u);
  }
  std::vector<std::string> rowNames() const {
    std::vector<std::string> out;
    for (auto& item : *view->rows()) out.push_back((item->asGroup() ? "g:" : "") + item->name().value_or(""));
    return out;
  }
  pnd::GroupRef group(const std::string& name) const {
    pnd::GroupRef found;
    tree->ds->foreach(nullptr, [&](const pnd::GroupRef& g) {
      if (g->name() == name) found = g;
    });
    return found;
  }
  std::string expanded() const {
    std::string out;
    tree->ds->foreach(nullptr, [&](const pnd::GroupRef& g) {
      if (g->get_isExpanded()) out += g->name().value_or("?");
    });
    return out;
  }
  // A click on the glyph or the icon of the group's row, as shown now.
  void clickGroup(const std::string& name, bool onIcon) {
    const pnd::GroupRef g = group(name);
    auto tile = view->active().at(g->slot)->asGroupTile();
    ASSERT_TRUE(tile) << name;
    const auto& shown = onIcon ? static_cast<nme::DisplayObject&>(*tile->icon)
                               : static_cast<nme::DisplayObject&>(*tile->plus);
    const nme::Point at = shown.localToGlobal(nme::Point(gm2d::displaySize(shown).width / 2, 10));
    host->mouse("mouseDown", at.x, at.y);
    host->mouse("mouseUp", at.x, at.y);
    host->step();
  }
};

struct GroupClickCase {
  const char* what;
  double scrollBefore;
  std::vector<std::pair<const char*, bool>> clicks;  // group, on its icon
  std::string expanded;                               // the expanded groups, in tree order
  std::vector<std::string> rows;
  double scrollAfter;
};

TEST_F(GroupClickTest, TheGlyphTogglesOneGroupTheIconOpensItAloneAndShowsIt) {
  const std::vector<GroupClickCase> cases = {
      {"glyph: that group alone, no scroll", 4 * 48, {{"C", false}}, "ABCD",
       {"g:A", "a0", "a1", "g:B", "b0", "g:C", "c0", "b1", "g:D", "d0"}, 4 * 48},
      {"glyph twice: back as it was", 4 * 48, {{"C", false}, {"C", false}}, "ABD",
       {"g:A", "a0", "a1", "g:B", "b0", "g:C", "b1", "g:D", "d0"}, 4 * 48},
      {"icon: the others close, the ancestors stay open, the row scrolls into view", 4 * 48, {{"C", true}},
       "BC", {"g:A", "g:B", "b0", "g:C", "c0", "b1", "g:D"}, 3 * 48},
      {"icon again: closes it, the others stay closed", 4 * 48, {{"C", true}, {"C", true}}, "B",
       {"g:A", "g:B", "b0", "g:C", "b1", "g:D"}, 3 * 48},
      {"icon of an open group: closes it alone", 0, {{"A", true}}, "BD",
       {"g:A", "g:B", "b0", "g:C", "b1", "g:D", "d0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* g : {"A", "B", "D"}) group(g)->set_isExpanded(true);
    group("C")->set_isExpanded(false);
    view->setRange();
    view->setScrollY(c.scrollBefore);
    view->setSelection(std::set<int>{group("A")->id()});
    for (auto [g, onIcon] : c.clicks) clickGroup(g, onIcon);
    EXPECT_EQ(expanded(), c.expanded);
    EXPECT_EQ(rowNames(), c.rows);
    EXPECT_EQ(view->scrollY(), c.scrollAfter);
    EXPECT_FALSE(view->selection()) << "a click on the glyph or the icon ends the multi-selection";
    for (auto& [row, tile] : view->active()) EXPECT_EQ(tile->getState(), gm2d::NORMAL) << row;
  }
}

}  // namespace
}  // namespace browsertest
