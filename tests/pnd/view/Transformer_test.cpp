// Placement of the four kinds of layer, conversions through every
// container, and hiding all layers but the image.
#include "pnd/Transformer.h"

#include <gtest/gtest.h>

#include "platform/nme/DisplayObject.h"
#include "tests/support/TraceCapture.h"

namespace pnd {
namespace {

// One sprite of each kind, added in a fixed order, so they are children 0 to 3 of the transformer.
struct Layers {
  std::shared_ptr<Transformer> t = Transformer::create();
  nme::DisplayObjectRef plain = nme::Sprite::create(), segs = nme::Sprite::create(),
                        mirrored = nme::Sprite::create(), whole = nme::Sprite::create();
  Layers() {
    t->addTransformed(plain);
    t->addSegTransformed(segs);
    t->addTransformedInvert(mirrored);
    t->addUntransformed(whole);
  }
};

// The layer's name is added to a failure, since one test checks several layers through the same
// helper.
void expectAt(const nme::DisplayObject& o, double x, double y) {
  EXPECT_DOUBLE_EQ(o.x, x) << o.name;
  EXPECT_DOUBLE_EQ(o.y, y) << o.name;
}

void expectScale(const nme::DisplayObject& o, double sx, double sy) {
  EXPECT_DOUBLE_EQ(o.scaleX, sx) << o.name;
  EXPECT_DOUBLE_EQ(o.scaleY, sy) << o.name;
}

// The third argument is the height that a mirrored layer is shifted down by, because it draws
// upwards: 50 + 500 = 550, which is also y1.
TEST(Transformer, OffsetPlacesEachKindOfLayer) {
  Layers l;
  l.t->setOffset(-100, 50, 500);
  expectAt(*l.plain, -100, 50);
  expectAt(*l.segs, -100, 50);
  expectAt(*l.mirrored, -100, 550);
  expectAt(*l.whole, -100, 50);
  EXPECT_DOUBLE_EQ(l.t->y1, 550);
  // Untransformed layers sit at whole pixels, truncated toward zero.
  l.t->setOffset(-10.7, 20.9, 0);
  expectAt(*l.whole, -10, 20);
  expectAt(*l.plain, -10.7, 20.9);
  // With height 0 the mirrored layer has the same position as the plain one, fraction included.
  expectAt(*l.mirrored, -10.7, 20.9);
}

TEST(Transformer, ScaleReachesEveryScaledLayerAndLaterAdditions) {
  Layers l;
  l.t->setSegScale(3, 4);
  l.t->setScale(2);
  expectScale(*l.plain, 2, 2);
  // The segment scale multiplies the common one on each axis: 2 * 3 = 6 and 2 * 4 = 8.
  expectScale(*l.segs, 6, 8);
  expectScale(*l.mirrored, 2, -2);
  expectScale(*l.whole, 1, 1);
  // A layer added later takes the present transform.
  l.t->setOffset(5, 6, 10);
  auto late = nme::Sprite::create();
  l.t->addTransformedInvert(late);
  expectScale(*late, 2, -2);
  // The mirrored position is 6 + 10 = 16, and the index is 4 because four layers came before.
  expectAt(*late, 5, 16);
  EXPECT_EQ(l.t->getChildAt(4), late);
}

// A mask at half the image's resolution needs segment scale 2. Image point (20, 20) lands at 20 *
// 0.5 + 7 = 17 and 20 * 0.5 + 9 = 19, and mask pixel (10, 10) at scale 0.5 * 2 = 1 lands on the
// same (17, 19).
TEST(Transformer, SegmentLayerShowsMaskPixelsAtTheirImagePoint) {
  Layers l;
  l.t->setScale(0.5);
  l.t->setOffset(7, 9, 100);
  l.t->setSegScale(2, 2);
  expectScale(*l.segs, 1, 1);
  const nme::Point stagePoint = l.plain->localToGlobal(nme::Point(20, 20));
  const nme::Point maskShown = l.segs->localToGlobal(nme::Point(10, 10));
  EXPECT_DOUBLE_EQ(maskShown.x, stagePoint.x);
  EXPECT_DOUBLE_EQ(maskShown.y, stagePoint.y);
  const nme::Point mask = l.t->globalToSegs(stagePoint);
  EXPECT_DOUBLE_EQ(mask.x, 10);
  EXPECT_DOUBLE_EQ(mask.y, 10);
}

// The view's position, the offset and the scaled point add up: 500 * 0.8 = 400 and 250 * 0.8 =
// 200, giving (610, 330).
TEST(Transformer, ConversionsIncludeEveryEnclosingContainerAndNeverMirror) {
  auto parent = nme::Sprite::create();
  auto view = nme::Sprite::create();
  parent->addChild(view);
  view->x = 200;
  view->y = 30;
  Layers l;
  view->addChild(l.t);
  l.t->setScale(0.8);
  l.t->setOffset(10, 100, 400);
  const nme::Point shown = l.t->projectToGlobal(nme::Point(500, 250));
  EXPECT_DOUBLE_EQ(shown.x, 200 + 10 + 400);
  EXPECT_DOUBLE_EQ(shown.y, 30 + 100 + 200);
  const nme::Point back = l.t->globalToProject(shown);
  EXPECT_DOUBLE_EQ(back.x, 500);
  EXPECT_DOUBLE_EQ(back.y, 250);
}

// With no layer added there is nothing to convert through, so the call throws instead of returning
// a point.
TEST(Transformer, ConversionsNeedTheReferenceLayer) {
  auto t = Transformer::create();
  EXPECT_THROW(t->globalToProject(nme::Point(1, 1)), std::logic_error);
}

// The first hide records each layer's visibility. If the second recorded again, the mirrored layer
// would be noted as hidden and stay so after the restore.
TEST(Transformer, OverlaysHideOnceAndRestoreEachLayersVisibility) {
  Layers l;
  l.whole->visible = false;  // hidden before: stays hidden
  testsupport::TraceCapture trace;
  l.t->showOverlays(l.plain, false);
  l.segs->visible = true;  // a second press changes nothing
  l.t->showOverlays(l.plain, false);
  EXPECT_TRUE(l.plain->visible);
  EXPECT_TRUE(l.segs->visible);
  EXPECT_FALSE(l.mirrored->visible);
  l.t->showOverlays(l.plain, true);
  EXPECT_TRUE(l.plain->visible);
  EXPECT_TRUE(l.segs->visible);
  EXPECT_TRUE(l.mirrored->visible);
  EXPECT_FALSE(l.whole->visible);
  EXPECT_TRUE(trace.messages().empty());
  // The record is gone after a restore, so the next show has no hide to match and only leaves a
  // trace.
  EXPECT_FALSE(l.t->wasVisible);

  l.t->showOverlays(l.plain, true);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Show without hide"});
  EXPECT_TRUE(l.mirrored->visible);
}

// Visibility is remembered by name, so of two layers sharing one only the first is hidden; the
// second is reported and stays visible.
TEST(Transformer, OverlaysTraceNamesThatAreNotTheirOwn) {
  Layers l;
  l.segs->name = l.mirrored->name = "twin";
  testsupport::TraceCapture trace;
  l.t->showOverlays(l.plain, false);
  EXPECT_EQ(trace.messages(), std::vector<std::string>{"Warning:duplicate visible for twin"});
  EXPECT_FALSE(l.segs->visible);
  EXPECT_TRUE(l.mirrored->visible);
}

}  // namespace
}  // namespace pnd
