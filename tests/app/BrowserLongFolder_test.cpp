// The started application's browser over a folder of many photographs, each
// of its own colour (strips and tall ones among them): the tiles are reused
// as the list scrolls, and each shown tile must show its own photograph once
// the image cache has read it, at the top, at the end and back again; the
// window's resizes keep the rows abutting and the last row at the bottom.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "pnd/browser/SourceTile.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

constexpr int kPhotos = 120;
constexpr int kRow = 48;

// A colour of its own per photograph (the red channel alone tells them apart).
uint32_t colourOf(int i) { return 0xFF000000u | uint32_t(10 + 2 * i) << 16 | uint32_t(255 - 2 * i) << 8 | uint32_t(7 * i % 256); }

class BrowserLongFolderTest : public DetectorTest {
 protected:
  void SetUp() override {
    DetectorTest::SetUp();
    images = std::make_unique<pndtest::TempFolder>();
    std::vector<std::string> paths;
    for (int i = 0; i < kPhotos; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/c%03d.png", i);
      paths.push_back(images->path() + name);
      // Every third a wide strip, every third after it a tall one.
      const int w = i % 3 == 0 ? 400 : 16, h = i % 3 == 1 ? 400 : 12;
      nme::BitmapData::create(w, h, false, colourOf(i))->save(paths.back(), "png");
    }
    showPaths(paths);
    host->step();
  }

  pnd::SourceView& browser() const { return *app->srcView; }
  double windowTop() const { return browser().localToGlobal(nme::Point(0, 0)).y; }

  // Waits for the shown thumbnails, then names every fully shown row whose
  // picture is not its own photograph's; also counts the rows checked.
  std::vector<std::string> wrongPictures(int& checked) {
    pumpUntil(
        [&] {
          host->step();
          for (const auto& [row, tile] : browser().active())
            if (!tile->asSourceTile()->source()->thumb()->isFilled()) return false;
          return true;
        },
        30);
    host->step();
    std::vector<std::string> wrong;
    checked = 0;
    const double top = windowTop(), bottom = top + browser().windowHeight();
    for (const auto& [row, tile] : browser().active()) {
      auto* shown = tile->asSourceTile();
      const double y = tile->localToGlobal(nme::Point(0, 0)).y;
      if (y < top || y + kRow > bottom) continue;
      const std::string name = shown->source()->name().value_or("?");
      const nme::Point centre = shown->bitmap->localToGlobal(nme::Point(26, 20));
      const uint32_t pixel = host->pixels()->getPixel32(int(centre.x), int(centre.y));
      ++checked;
      if (pixel != colourOf(std::stoi(name.substr(1)))) wrong.push_back(name + " on row " + std::to_string(row));
    }
    return wrong;
  }
  // Wheel notches over the list until it moves no further.
  void wheelToTheEnd(int delta) {
    const nme::Point over = browser().localToGlobal(nme::Point(100, browser().windowHeight() / 2));
    for (double before = -1; before != browser().scrollY();) {
      before = browser().scrollY();
      host->wheel(over.x, over.y, delta);
    }
    host->step();
  }
  // The shown rows' tiles abut in row order, each at its row's place and
  // as wide as the list gives (never less than a tile).
  void expectRowsAbut() {
    const auto& active = browser().active();
    ASSERT_FALSE(active.empty());
    int previous = -1;
    for (const auto& [row, tile] : active) {
      if (previous >= 0) {
        EXPECT_EQ(row, previous + 1);
      }
      EXPECT_DOUBLE_EQ(tile->y, double(row) * kRow - browser().scrollY()) << row;
      EXPECT_EQ(tile->getLayout()->rect().width, std::max(300.0, std::floor(browser().windowWidth()))) << row;
      previous = row;
    }
  }
  // ... and the last listed row ends at the window's bottom edge.
  void expectLastRowAtTheBottom() {
    expectRowsAbut();
    const auto& active = browser().active();
    ASSERT_FALSE(active.empty());
    EXPECT_EQ(active.rbegin()->first, kPhotos - 1);
    EXPECT_DOUBLE_EQ(active.rbegin()->second->y + kRow, browser().windowHeight());
  }
};

TEST_F(BrowserLongFolderTest, EachShownTileShowsItsOwnPhotographAfterScrollingToTheEndAndBack) {
  int checked = 0;
  EXPECT_EQ(wrongPictures(checked), std::vector<std::string>{}) << "at the top";
  EXPECT_GE(checked, 10);

  wheelToTheEnd(-1);
  EXPECT_DOUBLE_EQ(browser().scrollY(), kPhotos * kRow - browser().windowHeight());
  expectLastRowAtTheBottom();
  EXPECT_EQ(wrongPictures(checked), std::vector<std::string>{}) << "at the end";
  EXPECT_GE(checked, 10);

  // Half way up: rows entering from both pools' last released tiles.
  const nme::Point over = browser().localToGlobal(nme::Point(100, 200));
  for (int notch = 0; notch < 60; ++notch) host->wheel(over.x, over.y, 1);
  EXPECT_EQ(wrongPictures(checked), std::vector<std::string>{}) << "in the middle";

  wheelToTheEnd(1);
  EXPECT_EQ(browser().scrollY(), 0);
  EXPECT_EQ(browser().active().begin()->first, 0);
  EXPECT_EQ(wrongPictures(checked), std::vector<std::string>{}) << "at the top again";
  EXPECT_GE(checked, 10);
}

TEST_F(BrowserLongFolderTest, ResizingTheWindowAtTheEndKeepsTheRowsInPlace) {
  struct Step {
    int width, height;
    bool toTheEnd;  // scrolled to the end first
    bool atTheBottom;  // the last row then ends at the window's bottom
  };
  // Taller at the end: the position is pulled back, nothing shows below the
  // last row.  Narrower than a tile and lower: the rows keep their place and
  // their width.  Taller again from the end.
  for (const Step step : {Step{1200, 900, true, true}, Step{250, 300, false, false}, Step{800, 600, true, true}}) {
    SCOPED_TRACE(std::to_string(step.width) + " by " + std::to_string(step.height));
    if (step.toTheEnd) wheelToTheEnd(-1);
    host->resize(step.width, step.height);
    host->step();
    if (step.atTheBottom) {
      expectLastRowAtTheBottom();
    } else {
      expectRowsAbut();
    }
    int checked = 0;
    EXPECT_EQ(wrongPictures(checked), std::vector<std::string>{});
    EXPECT_GE(checked, 2);
  }
}

}  // namespace
}  // namespace apptest
