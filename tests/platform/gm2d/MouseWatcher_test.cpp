/*
 * Drives a MouseWatcher through simulated presses, moves and releases and compares what its three
 * callbacks report. The fixture puts a 100 by 100 square at the stage's corner, and each callback
 * appends a line with the stage position to one shared log. The tests then check that log together
 * with the watcher's own flags, clearing it where a new round of input must be judged alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ToolkitFixture.h"
#include "platform/gm2d/MouseWatcher.h"

namespace gm2d {
namespace {

class MouseWatcherTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    target = nme::Sprite::create();
    target->graphics.beginFill(0x808080);
    target->graphics.drawRect(0, 0, 100, 100);
    stage->addChild(target);
    watcher = MouseWatcher::create(
        target, [this](nme::MouseEvent& e) { log.push_back("down " + pos(e)); },
        [this](nme::MouseEvent& e) { log.push_back("drag " + pos(e)); },
        [this](nme::MouseEvent& e) { log.push_back("up " + pos(e)); });
  }
  // "%g" drops trailing zeros, so 50.0 logs as "50" and 59.9 as "59.9"; the expected strings rely
  // on this.
  static std::string pos(const nme::MouseEvent& e) {
    char b[40];
    snprintf(b, sizeof b, "%g,%g", e.stageX, e.stageY);
    return b;
  }
  std::shared_ptr<nme::Sprite> target;
  std::shared_ptr<MouseWatcher> watcher;
  std::vector<std::string> log;
};

TEST_F(MouseWatcherTest, DragStartsAtTheMinimumDistanceThenEveryMoveCounts) {
  struct Case {
    double minDrag;
    std::vector<std::pair<double, double>> moves;
    std::vector<std::string> expected;
    bool dragged;
  } cases[] = {
      {10, {{59.9, 50}}, {"down 50,50", "up 59.9,50"}, false},
      {10, {{60, 50}, {51, 50}}, {"down 50,50", "drag 60,50", "drag 51,50", "up 51,50"}, true},
      {10, {{56, 58}}, {"down 50,50", "drag 56,58", "up 56,58"}, true},  // 10 along the diagonal
      {0, {{50, 50}, {50.5, 50}}, {"down 50,50", "drag 50,50", "drag 50.5,50", "up 50.5,50"}, true},
      // Off the target and off to the far side of the stage, until the release.
      {10, {{250, 250}, {390, 10}}, {"down 50,50", "drag 250,250", "drag 390,10", "up 390,10"}, true},
  };
  for (auto& c : cases) {
    log.clear();
    watcher->minDragDistance = c.minDrag;
    mouse->press(50, 50);
    for (auto [x, y] : c.moves) mouse->move(x, y);
    // Each case needs at least one move, because its last position is also where the button is
    // released.
    auto [lx, ly] = c.moves.back();
    mouse->release(lx, ly);
    EXPECT_EQ(log, c.expected) << c.minDrag;
    EXPECT_EQ(watcher->wasDragged, c.dragged);
    // After the release nothing more is reported.
    log.clear();
    mouse->move(70, 70);
    EXPECT_TRUE(log.empty());
  }
}

TEST_F(MouseWatcherTest, WasDraggedIsPerPress) {
  watcher->minDragDistance = 0;
  mouse->press(50, 50);
  mouse->move(60, 60);
  mouse->release(60, 60);
  EXPECT_TRUE(watcher->wasDragged);
  mouse->press(50, 50);
  // A new press clears the flag, while a release leaves it readable, as the check before this
  // press shows.
  EXPECT_FALSE(watcher->wasDragged);
  mouse->release(50, 50);
  EXPECT_FALSE(watcher->wasDragged);
}

TEST_F(MouseWatcherTest, PressOutsideTheTargetIsNotWatched) {
  mouse->press(200, 200);
  mouse->move(260, 200);
  mouse->release(260, 200);
  EXPECT_TRUE(log.empty());
}

TEST_F(MouseWatcherTest, PressEndsWhenTheTargetLeavesTheStageOrDies) {
  mouse->press(50, 50);
  stage->removeChild(target);
  mouse->move(80, 80);
  mouse->release(80, 80);
  EXPECT_EQ(log, std::vector<std::string>{"down 50,50"});
  // Removal ends the press without an "up" line, even though the button is released later.
  EXPECT_FALSE(watcher->isDown());

  stage->addChild(target);
  log.clear();
  mouse->press(50, 50);
  stage->removeChild(target);
  target.reset();  // the watcher holds it weakly: it goes
  mouse->move(80, 80);
  mouse->release(80, 80);
  EXPECT_EQ(log, std::vector<std::string>{"down 50,50"});
}

}  // namespace
}  // namespace gm2d
