#pragma once
// The started application's window driven as a user drives it: clicks on
// the tools, the navigation pane and the image, keys and drags go through
// the headless stage, and what the window shows is read back.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/StatusBar.h"
#include "platform/gm2d/ToolBar.h"
#include "pnd/View.h"
#include "tests/app/DetectorFixture.h"
#include "tests/app/WindowDriving.h"

namespace apptest {

// The dialog on top as the user reads it.
struct Shown {
  std::string title;
  std::vector<std::string> rows, buttons;
  bool operator==(const Shown&) const = default;
  friend void PrintTo(const Shown& d, std::ostream* out) {
    *out << '"' << d.title << "\" rows " << ::testing::PrintToString(d.rows) << " buttons "
         << ::testing::PrintToString(d.buttons);
  }
};
inline Shown shown() {
  return {gm2d::testing::currentTitle(), gm2d::testing::currentRows(), gm2d::testing::currentButtons()};
}

class WindowTest : public DetectorTest {
 protected:
  std::string status() const { return app->statusBar()->getText(); }
  gm2d::MenuItemRef item(const std::string& path) { return bar().findItem(path); }

  // Three photographs, shown and drawn, the first of them open.
  void openThree() {
    showPhotos({{.name = "first"}, {.name = "second"}, {.name = "third"}});
    ASSERT_TRUE(open(0));
    host->step();
  }

  nme::Point onImage(double x, double y) const { return app->view->trans->projectToGlobal(nme::Point(x, y)); }
  void click(nme::Point at, nme::KeyModifiers mods = {}) { clickAt(*host, at, mods); }
  void drag(nme::Point from, nme::Point to, nme::KeyModifiers mods = {}) {
    host->mouse("mouseDown", from.x, from.y, mods);
    host->mouse("mouseMove", (from.x + to.x) / 2, (from.y + to.y) / 2, mods);
    host->mouse("mouseMove", to.x, to.y, mods);
    host->mouse("mouseUp", to.x, to.y, mods);
    host->step();
  }
  void press(int keyCode, nme::KeyModifiers mods = {}) {
    host->key(keyCode, true, mods);
    host->key(keyCode, false, mods);
    host->step();
  }
  std::shared_ptr<gm2d::Widget> tool(const std::string& name) const { return toolNamed(*app->toolbar, name); }
  void clickTool(const std::string& name) {
    auto t = tool(name);
    ASSERT_TRUE(t) << name;
    click(t->localToGlobal(nme::Point(16, 16)));
  }
  nme::Point navButton(const std::string& icon) const {
    auto pane = std::static_pointer_cast<nme::Sprite>(app->navPane);
    for (int i = 0; i < pane->numChildren(); ++i) {
      auto child = pane->getChildAt(i);
      if (child->name == icon) return child->localToGlobal(nme::Point(16, 16));
    }
    ADD_FAILURE() << "no button " << icon;
    return {};
  }
  size_t pointCount() const {
    const auto& points = app->project->data->points;
    return points ? points->size() : 0;
  }
};

}  // namespace apptest
