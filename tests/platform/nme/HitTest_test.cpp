/*
 * Checks which display object a stage point hits, and which mouse events follow from it. The
 * fixture builds one scene on a 400 x 300 stage, with its pieces side by side so that a single
 * coordinate exercises a single rule. The first tests query mouseTarget and hitTestPoint directly,
 * adding their own objects last so that these lie on top. The later ones drive a MouseInput over
 * the same scene and look at what listeners receive.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/nme/Bitmap.h"
#include "platform/nme/HitTest.h"
#include "platform/nme/MouseInput.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Stage.h"
#include "platform/nme/Tilesheet.h"

namespace nme {
namespace {

template <class T>
std::shared_ptr<T> named(const std::string& name) {
  auto o = T::create();
  o->name = name;
  return o;
}

// A scene of every rule; each case names the object expected as target.
class HitScene : public ::testing::Test {
 protected:
  void SetUp() override {
    stage = Stage::create(400, 300);
    // (0..20): a sprite with an alpha-0 fill.
    auto ghost = named<Sprite>("ghost");
    ghost->graphics.beginFill(0xFF0000, 0);
    ghost->graphics.drawRect(0, 0, 20, 20);
    stage->addChild(ghost);
    // (30..50): a sprite holding a shape; (30..50, 60..80) a bitmap in it.
    auto holder = named<Sprite>("holder");
    holder->x = 30;
    auto shape = named<Shape>("shape");
    shape->graphics.beginFill(0x00FF00);
    shape->graphics.drawRect(0, 0, 20, 20);
    holder->addChild(shape);
    auto bitmap = Bitmap::create(BitmapData::create(20, 20));
    bitmap->y = 60;
    holder->addChild(bitmap);
    stage->addChild(holder);
    // (100..140): a tile with a label on it; the label is off for the mouse.
    auto tile = named<Sprite>("tile");
    tile->x = 100;
    tile->graphics.beginFill(0xEEEEEE);
    tile->graphics.drawRect(0, 0, 40, 40);
    auto label = named<Sprite>("label");
    label->mouseEnabled = false;
    label->mouseChildren = false;
    auto text = named<Sprite>("text");
    text->graphics.beginFill(0);
    // On the stage this covers (105..115, 5..15), so (110, 10) lands on the text while (102, 2)
    // meets only the tile's own fill.
    text->graphics.drawRect(5, 5, 10, 10);
    label->addChild(text);
    tile->addChild(label);
    stage->addChild(tile);
    // (150..190): a group whose children do not take hits themselves.
    auto group = named<Sprite>("group");
    group->x = 150;
    group->mouseChildren = false;
    auto inner = named<Sprite>("inner");
    inner->graphics.beginFill(0);
    inner->graphics.drawRect(0, 0, 40, 40);
    group->addChild(inner);
    stage->addChild(group);
    // (200..240): invisible over a visible one.
    auto under = named<Sprite>("under");
    under->x = 200;
    under->graphics.beginFill(0);
    under->graphics.drawRect(0, 0, 40, 40);
    stage->addChild(under);
    // Added after "under" and covering the same area, so it would win the hit if visibility were
    // not considered.
    auto hidden = named<Sprite>("hidden");
    hidden->x = 200;
    hidden->visible = false;
    hidden->graphics.beginFill(0);
    hidden->graphics.drawRect(0, 0, 40, 40);
    stage->addChild(hidden);
    // (250..290): a ring (a hole in the middle) with a hairline.
    auto ring = named<Sprite>("ring");
    ring->x = 250;
    ring->graphics.lineStyle(0, 0);
    ring->graphics.beginFill(0);
    ring->graphics.drawRect(0, 0, 40, 40);
    // Inside the first rectangle and in the same fill, this cuts the hole: (260..280, 10..30) on
    // the stage.
    ring->graphics.drawRect(10, 10, 20, 20);
    ring->graphics.endFill();
    ring->graphics.moveTo(0, 60);
    ring->graphics.lineTo(40, 60);
    stage->addChild(ring);
    // A mirrored layer at (300, 200) scaled 2 with mouse-enabled tiles, and a
    // plain tile layer that does not take hits.
    auto sheet = Tilesheet::create(BitmapData::create(10, 10));
    // The point (5, 5) centres the 10 x 10 tile on its position, so a tile drawn at (10, 10)
    // covers 5..15 on both local axes.
    sheet->addTileRect(Rectangle(0, 0, 10, 10), Point(5, 5));
    auto points = named<Sprite>("points");
    points->x = 300, points->y = 200;
    points->scaleX = 2, points->scaleY = -2;
    points->graphics.drawTiles(sheet, {10, 10, 0}, true, TILE_MOUSE_ENABLE);   // stage (320, 180), 20 wide
    // At a fixed size the tile spans 355..365 across the stage. Scaled by 2 it would reach 370,
    // and the miss expected at x = 367 would be a hit.
    points->graphics.drawTiles(sheet, {30, 10, 0}, true, TILE_MOUSE_ENABLE | TILE_FIXED_SIZE);  // (360, 180), 10
    auto plain = named<Sprite>("plainTiles");
    plain->graphics.drawTiles(sheet, {300, 280, 0});
    stage->addChild(points);
    stage->addChild(plain);
  }
  // SetUp builds a new scene for each test, so objects added or flags changed in one test do not
  // reach another.
  std::shared_ptr<Stage> stage;
};

// Points are in stage coordinates. Where no object takes the hit the target is the stage itself,
// not null, and its name is expected to be "stage" although the fixture never sets it.
TEST_F(HitScene, TargetsFollowTheRules) {
  struct Case {
    double x, y;
    const char* target;
    const char* why;
  } cases[] = {
      {10, 10, "ghost", "an alpha-0 fill takes hits"},
      {25, 10, "stage", "nothing there"},
      {40, 10, "holder", "a shape passes the hit to its sprite"},
      {40, 70, "holder", "a bitmap passes the hit to its sprite"},
      {110, 110, "stage", "below the tile"},
      {110, 10, "tile", "a label with mouse off passes the hit to its parent"},
      {102, 2, "tile", "the tile's own fill"},
      {160, 10, "group", "mouseChildren off: the group takes its children's hits"},
      {210, 10, "under", "invisible objects are never hit"},
      {255, 5, "ring", "the ring"},
      {270, 20, "stage", "the hole of two rings in one fill"},
      {270, 60.4, "ring", "on the hairline"},
      {270, 61, "stage", "beside the hairline"},
      {315, 175, "points", "a mouse-enabled tile in a mirrored scaled layer"},
      {338, 180, "stage", "past the scaled tile"},
      {362, 183, "points", "a fixed-size tile at its transformed position"},
      {367, 180, "stage", "past the fixed-size tile"},
      {301, 281, "stage", "tiles without TILE_MOUSE_ENABLE take no hits"},
  };
  for (const Case& c : cases) {
    DisplayObjectRef t = mouseTarget(stage, c.x, c.y);
    ASSERT_TRUE(t) << c.why;
    EXPECT_EQ(t->name, c.target) << c.why << " at (" << c.x << ", " << c.y << ")";
  }
}

TEST_F(HitScene, UnusablePlacementsAreNeverHit) {
  auto bad = named<Sprite>("bad");
  // A zero scale has no inverse, so a stage point cannot be mapped into the object. The fill would
  // otherwise cover the stage and, being on top, take the hit from "ghost".
  bad->scaleX = 0;
  bad->graphics.beginFill(0);
  bad->graphics.drawRect(0, 0, 400, 300);
  stage->addChild(bad);
  EXPECT_EQ(mouseTarget(stage, 10, 10)->name, "ghost");
  // NaN compares unequal to everything, zero included, so a test for a zero scale alone would let
  // it through.
  bad->scaleX = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(mouseTarget(stage, 10, 10)->name, "ghost");
  EXPECT_FALSE(hitTestPoint(*bad, 10, 10));
}

TEST_F(HitScene, AClipCutsTheHitsOfTheObjectAndItsChildren) {
  auto window = named<Sprite>("window");
  window->x = window->y = 200;
  auto row = named<Sprite>("row");
  row->graphics.beginFill(0);
  row->graphics.drawRect(0, 0, 60, 60);
  // The row now spans (200..260, 180..240) on the stage, and the window's clip leaves (200..240,
  // 200..240) of it.
  row->y = -20;  // scrolled: its top lies above the window
  window->addChild(row);
  window->clip = Rectangle(0, 0, 40, 40);
  stage->addChild(window);
  EXPECT_EQ(mouseTarget(stage, 210, 210)->name, "row");
  EXPECT_EQ(mouseTarget(stage, 239, 239)->name, "row");
  // The points lie above the clip but on the row, right of the clip but on the row, and on the
  // bottom edge at y = 240, which counts as outside.
  for (auto [x, y] : {std::pair{210.0, 190.0}, {245.0, 210.0}, {210.0, 240.0}})
    EXPECT_EQ(mouseTarget(stage, x, y)->name, "stage") << x << "," << y;
  EXPECT_TRUE(hitTestPoint(*row, 210, 210));
  EXPECT_FALSE(hitTestPoint(*row, 210, 190)) << "the window's clip cuts a test on the row itself";
}

// Logs each event as type@listener<-target, so one string shows both where the event was heard and
// where it started. The listeners capture this object's address, so it has to stay in place while
// they can still be called.
struct Recorder {
  std::vector<std::string> seen;
  std::vector<ListenerHandle> handles;
  void listen(const DisplayObjectRef& o, const char* type) {
    handles.push_back(o->addEventListener(type, [this, o](Event& e) {
      // The cast gives null for a target that is no display object, which is logged as "?".
      auto* target = dynamic_cast<DisplayObject*>(e.target);
      seen.push_back(e.type + "@" + o->name + "<-" + (target ? target->name : "?"));
    }));
  }
};

TEST_F(HitScene, ClickNeedsPressAndReleaseOnOneObjectAndBubbles) {
  auto tile = stage->getChildByName("tile");
  auto label = tile->find("label");
  ASSERT_TRUE(label);
  // mouseChildren stays false, so a hit on the text inside stops at the label.
  label->mouseEnabled = true;  // the label is the target now; the click bubbles to the tile
  Recorder r;
  r.listen(tile, MouseEvent::CLICK);
  r.listen(tile, MouseEvent::MOUSE_DOWN);
  r.listen(stage, MouseEvent::CLICK);
  MouseInput input(stage);
  input.press(110, 10);
  // One pixel away but still on the label: a click needs the same object, not the same point.
  input.release(111, 11);
  // The order matters: the press comes before the click, and the click reaches the tile before the
  // stage. The stage does not listen for mouseDown, so that appears once.
  EXPECT_EQ(r.seen, (std::vector<std::string>{"mouseDown@tile<-label", "click@tile<-label", "click@stage<-label"}));
  r.seen.clear();
  input.press(110, 10);
  input.release(160, 10);  // released on another object: no click
  EXPECT_EQ(r.seen, (std::vector<std::string>{"mouseDown@tile<-label"}));
  r.seen.clear();
  input.press(110, 10, MouseButton::Right);
  input.release(110, 10, MouseButton::Right);
  EXPECT_EQ(r.seen, std::vector<std::string>{}) << "a right click is a \"rightClick\"";
}

TEST_F(HitScene, MouseEventsCarryPositionsModifiersAndDelta) {
  auto points = stage->getChildByName("points");
  MouseEvent last("none");
  // The event is copied out so that its fields can be read after the dispatch has ended.
  auto h = points->addEventListener(MouseEvent::MOUSE_WHEEL, [&](Event& e) { last = static_cast<MouseEvent&>(e); });
  MouseInput input(stage);
  input.wheel(315, 175, 3, KeyModifiers{true, true, false});
  EXPECT_EQ(last.type, "mouseWheel");
  EXPECT_EQ(last.delta, 3);
  EXPECT_TRUE(last.shiftKey && last.ctrlKey && !last.altKey);
  EXPECT_EQ(last.stageX, 315);
  // Undoes the layer's position and scale: (315 - 300) / 2 = 7.5 and (175 - 200) / -2 = 12.5. The
  // mirrored y axis makes the second one positive.
  EXPECT_DOUBLE_EQ(last.localX, 7.5);
  EXPECT_DOUBLE_EQ(last.localY, 12.5);
}

}  // namespace
}  // namespace nme
