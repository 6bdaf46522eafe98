/*
 * Builds small trees of sprites and checks the links between parent and child, the order of
 * children, lookup by path, and how positions and colours combine along the chain of ancestors. A
 * container holds its children strongly, while a child refers back to its parent without keeping
 * it alive. Operations that would break the tree are expected to throw and leave it as it was. The
 * last test creates sprites on several threads to check that their default names do not collide.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Stage.h"

namespace nme {
namespace {

std::vector<std::string> names(const DisplayObjectContainer& c) {
  std::vector<std::string> r;
  for (const auto& ch : c.children()) r.push_back(ch->name);
  return r;
}

// Returns the base type, so a test that wants to add children to the result has to cast it back to
// Sprite.
DisplayObjectRef named(const std::string& n) {
  auto s = Sprite::create();
  s->name = n;
  return s;
}

TEST(DisplayList, AddKeepsOrderAndReAddingMovesToTop) {
  auto root = Sprite::create();
  auto a = named("a"), b = named("b"), c = named("c");
  root->addChild(a);
  root->addChild(b);
  root->addChild(c);
  EXPECT_EQ(names(*root), (std::vector<std::string>{"a", "b", "c"}));
  // The sprite is already a child here: it moves to the end of the list and is not entered twice,
  // so the count stays 3.
  root->addChild(a);
  EXPECT_EQ(names(*root), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(root->numChildren(), 3);
  EXPECT_EQ(root->getChildAt(2), a);
  EXPECT_EQ(a->parent(), root.get());
}

TEST(DisplayList, AddingToAnotherContainerLeavesTheFirst) {
  auto one = Sprite::create(), two = Sprite::create();
  auto a = named("a");
  one->addChild(a);
  two->addChild(a);
  EXPECT_EQ(one->numChildren(), 0);
  EXPECT_EQ(two->numChildren(), 1);
  EXPECT_EQ(a->parent(), two.get());
}

TEST(DisplayList, RemovingClearsParentAndChecksArguments) {
  auto root = Sprite::create();
  auto a = named("a"), b = named("b"), c = named("c");
  for (auto& o : {a, b, c}) root->addChild(o);
  EXPECT_EQ(root->removeChild(b), b);
  EXPECT_EQ(b->parent(), nullptr);
  EXPECT_THROW(root->removeChild(b), std::invalid_argument);
  // Two children remain after b has gone, so index 2 is one past the end.
  EXPECT_THROW(root->getChildAt(2), std::out_of_range);
  EXPECT_THROW(root->getChildAt(-1), std::out_of_range);
  root->removeChildren();
  EXPECT_EQ(root->numChildren(), 0);
  EXPECT_EQ(a->parent(), nullptr);
  EXPECT_EQ(c->parent(), nullptr);
  root->removeChildren();  // empty: nothing to do
}

TEST(DisplayList, RefusesCycles) {
  auto outer = Sprite::create();
  auto inner = Sprite::create();
  outer->addChild(inner);
  // The outer sprite is already the parent of inner, so this would close a loop, and walking up
  // the parents would not end.
  EXPECT_THROW(inner->addChild(outer), std::invalid_argument);
  EXPECT_THROW(outer->addChild(outer), std::invalid_argument);
  EXPECT_THROW(outer->addChild(nullptr), std::invalid_argument);
  // The refused calls must not have touched the links: outer still has no parent and inner keeps
  // its own.
  EXPECT_EQ(outer->parent(), nullptr);
  EXPECT_EQ(inner->parent(), outer.get());
}

TEST(DisplayList, ParentIsHeldWeakly) {
  auto child = named("c");
  {
    auto root = Sprite::create();
    root->addChild(child);
  }
  // The container went out of scope at the brace above, so the child must answer null and not a
  // pointer to a destroyed parent.
  EXPECT_EQ(child->parent(), nullptr);
}

TEST(DisplayList, StageAndFindByNames) {
  auto stage = Stage::create(800, 600);
  auto layer = named("layer");
  auto marks = named("marks");
  std::static_pointer_cast<Sprite>(layer)->addChild(marks);
  // The stage is found through the ancestors, so a layer that is not yet attached gives null.
  // Attaching the layer afterwards is enough for its child to reach the stage.
  EXPECT_EQ(marks->stage(), nullptr);
  stage->addChild(layer);
  EXPECT_EQ(marks->stage(), stage.get());
  EXPECT_EQ(stage->find("layer/marks"), marks);
  EXPECT_EQ(stage->find("layer"), layer);
  EXPECT_EQ(stage->find("layer/none"), nullptr);
  // Each part of a path names a direct child. "marks" lies one level deeper, below "layer", so its
  // bare name finds nothing from the stage.
  EXPECT_EQ(stage->find("marks"), nullptr);
  EXPECT_EQ(marks->find("x"), nullptr);
  EXPECT_EQ(stage->stageWidth(), 800);
  EXPECT_EQ(stage->stageHeight(), 600);
}

TEST(DisplayList, StageResizeSendsResizeOnlyOnChange) {
  auto stage = Stage::create(800, 600);
  int resizes = 0;
  auto h = stage->addEventListener(Event::RESIZE, [&](Event&) { ++resizes; });
  // The same size again must be silent, or a listener that reacts by resizing could keep itself
  // going.
  stage->resize(800, 600);
  EXPECT_EQ(resizes, 0);
  stage->resize(1024, 700);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(stage->stageWidth(), 1024);
  EXPECT_EQ(stage->stageHeight(), 700);
  EXPECT_THROW(Sprite::create()->addChild(stage), std::invalid_argument);
}

// The view's layers: a container at (x0, y0) scaled by s holds a mirrored
// layer (scale s, -s at (x0, y1)) and an untransformed one at whole-pixel
// offsets.
TEST(DisplayList, ConversionsThroughNestedMirroredContainers) {
  auto stage = Stage::create(800, 600);
  auto view = Sprite::create();
  view->x = 30;
  view->y = 40;
  stage->addChild(view);

  auto mirrored = Sprite::create();
  const double s = 2, x0 = -100, y1 = 550;
  mirrored->scaleX = s;
  mirrored->scaleY = -s;
  mirrored->x = x0;
  mirrored->y = y1;
  view->addChild(mirrored);

  Point g = mirrored->localToGlobal(Point(10, 5));
  // With the numbers put in, x is 30 - 100 + 20 = -50 and y is 40 + 550 - 10 = 580; the negative
  // scaleY makes a larger local y land higher up.
  EXPECT_DOUBLE_EQ(g.x, 30 + x0 + s * 10);
  EXPECT_DOUBLE_EQ(g.y, 40 + y1 - s * 5);
  Point back = mirrored->globalToLocal(g);
  // The way back goes through an inverse and may round, so a small tolerance is allowed.
  EXPECT_NEAR(back.x, 10, 1e-12);
  EXPECT_NEAR(back.y, 5, 1e-12);

  auto untransformed = Sprite::create();
  // trunc cuts towards zero, so -10.7 becomes -10, where floor would give -11.
  untransformed->x = std::trunc(-10.7);
  untransformed->y = std::trunc(20.9);
  view->addChild(untransformed);
  Point u = untransformed->localToGlobal(Point(0, 0));
  EXPECT_DOUBLE_EQ(u.x, 30 - 10);
  EXPECT_DOUBLE_EQ(u.y, 40 + 20);

  // A child inside the mirrored layer, scaled again.
  auto inner = Sprite::create();
  inner->scaleX = inner->scaleY = 0.5;
  inner->x = 4;
  mirrored->addChild(inner);
  Point gi = inner->localToGlobal(Point(8, 8));
  // The child's own scale and offset apply first, then the parent's: 4 + 0.5 * 8 = 8, doubled to
  // 16, gives 30 - 100 + 16 = -54.
  EXPECT_DOUBLE_EQ(gi.x, 30 + x0 + s * (4 + 0.5 * 8));
  EXPECT_DOUBLE_EQ(gi.y, 40 + y1 - s * (0.5 * 8));
  Point bi = inner->globalToLocal(gi);
  EXPECT_NEAR(bi.x, 8, 1e-12);
  EXPECT_NEAR(bi.y, 8, 1e-12);
}

TEST(DisplayList, UnusablePlacementsConvertToNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double x, scaleX, scaleY;
  } cases[] = {{"scale 0", 0, 0, 1}, {"scaleY 0", 0, 1, 0}, {"NaN x", nan, 1, 1},
               {"infinite scale", 0, inf, 1}, {"NaN scale", 0, nan, 1}};
  for (const auto& c : cases) {
    auto parent = Sprite::create();
    auto child = Sprite::create();
    // The bad placement sits on the parent and the point is converted through the child, so the
    // failure has to carry down the chain.
    parent->addChild(child);
    parent->x = c.x;
    parent->scaleX = c.scaleX;
    parent->scaleY = c.scaleY;
    Point p = child->globalToLocal(Point(1, 1));
    // Both coordinates must be NaN even where one axis alone is unusable, as with scaleY 0, so a
    // caller cannot pick up half a valid point.
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y)) << c.what;
    EXPECT_FALSE(parent->hasUsablePlacement()) << c.what;
    // This asks about the object's own placement alone; an unusable parent does not count against
    // the child.
    EXPECT_TRUE(child->hasUsablePlacement()) << c.what;
  }
}

TEST(DisplayList, ColourTransformsIncludeAncestors) {
  auto parent = Sprite::create();
  auto child = Sprite::create();
  parent->addChild(child);
  parent->transform.colorTransform = ColorTransform(0.5, 1, 1, 0.5);
  child->transform.colorTransform = ColorTransform(1, 0.25, 1, 0.5);
  // Multipliers combine channel by channel: alpha is 0.5 * 0.5 = 0.25, and green is 1 * 0.25.
  ColorTransform c = child->concatenatedColorTransform();
  EXPECT_DOUBLE_EQ(c.redMultiplier, 0.5);
  EXPECT_DOUBLE_EQ(c.greenMultiplier, 0.25);
  EXPECT_DOUBLE_EQ(c.blueMultiplier, 1);
  EXPECT_DOUBLE_EQ(c.alphaMultiplier, 0.25);
}

TEST(DisplayList, NamesAreUniqueAcrossThreads) {
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&made, t] {
      // Each thread appends to its own inner vector, and the outer one already has its full size,
      // so the lists need no lock; the naming of sprites is what the threads share.
      for (int i = 0; i < kEach; ++i) made[t].push_back(Sprite::create()->name);
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (auto& v : made) all.insert(v.begin(), v.end());
  // A set drops duplicates, so one repeated name would leave fewer than 4 * 500 = 2000 entries.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // rfind with position 0 can match at the start only, which makes it a prefix test.
  EXPECT_EQ(all.begin()->rfind("instance", 0), 0u);
}

}  // namespace
}  // namespace nme
