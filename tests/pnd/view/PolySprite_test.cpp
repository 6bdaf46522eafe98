// The polygon sprite: its identity and what a press on it reaches.
#include "pnd/PolySprite.h"

#include <gtest/gtest.h>

#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Lib.h"
#include "tests/pnd/view/PolyFixture.h"

namespace pnd::testing {
namespace {

class PolySpriteTest : public gm2d::testing::FrameTest {};

TEST_F(PolySpriteTest, CarriesItsIndexTypeAndName) {
  auto sprite = PolySprite::create(7, 2);
  EXPECT_EQ(sprite->polyId, 7);
  EXPECT_EQ(sprite->type, 2);
  EXPECT_EQ(sprite->name, "SelectedPoly(7)");
  EXPECT_EQ(PolySprite::create(0, 0)->name, "SelectedPoly(0)");
}

// A fill of alpha 0 still takes presses, and so does the text on it: the
// press target is the polygon's sprite, whose index the handler reads.
TEST_F(PolySpriteTest, PressOnTransparentBodyOrLabelReachesTheSprite) {
  auto sprite = PolySprite::create(3, 1);
  sprite->graphics.beginFill(0xff0000, 0);
  sprite->graphics.drawRect(100, 100, 200, 100);
  sprite->graphics.endFill();
  sprite->setLabel("cell", 0x00ff00, 25, nme::Point(120, 120));
  nme::Lib::current()->addChild(sprite);

  EXPECT_EQ(pressedPolyId(*host, *sprite, 200, 180), 3);  // the body
  EXPECT_EQ(pressedPolyId(*host, *sprite, 125, 125), 3);  // the text
  EXPECT_EQ(pressedPolyId(*host, *host->stage(), 50, 50), -1);  // beside it
}

TEST_F(PolySpriteTest, LabelSizeIsTruncatedOverTheSkinScale) {
  gm2d::Skin::getSkin().setScale(2);
  auto sprite = PolySprite::create(0, 0);
  sprite->setLabel("core", 0x123456, 25, nme::Point(4.5, 6.5));
  ASSERT_EQ(sprite->numChildren(), 1);
  auto label = std::dynamic_pointer_cast<gm2d::TextLabel>(sprite->getChildAt(0));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->getText(), "core");
  EXPECT_EQ(label->x, 4.5);
  EXPECT_EQ(label->y, 6.5);
  EXPECT_EQ(label->field()->defaultTextFormat().color, 0x123456u);
  // trunc(25 / 2) = 12 skin units, 24 pixels at scale 2.
  EXPECT_EQ(label->field()->defaultTextFormat().size, 24.0);
  EXPECT_FALSE(label->mouseEnabled);
  gm2d::Skin::getSkin().setScale(1);
}

}  // namespace
}  // namespace pnd::testing
