#include <gtest/gtest.h>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MessageBox.h"
#include "platform/gm2d/TextLabel.h"
#include "support/ToolkitFixture.h"
#include "platform/nme/BitmapData.h"

namespace gm2d {
namespace {

using testing::ToolkitTest;

// The label icons: a square of the contrast colour with the text in the
// category colour, drawn into a bitmap.
TEST_F(ToolkitTest, TextLabelDrawsIntoABitmapWithItsBackground) {
  Attribs a;
  a.textFormat = nme::TextFormat(std::nullopt, std::nullopt, 0xFF0000);
  a.fill = FillSolid(0x00FFFF, 1.0);
  a.shape = ShapeRect;
  auto label = TextLabel::create("T..", a);
  int s = Skin::getSkin().toPixels(24);
  label->getLayout()->setRect(0, 0, s, s);
  auto bmp = nme::BitmapData::create(s, s, true, 0);
  bmp->draw(*label);
  EXPECT_EQ(bmp->getPixel32(0, 0), 0xFF00FFFFu);
  EXPECT_EQ(bmp->getPixel32(s - 1, s - 1), 0xFF00FFFFu);
  int red = 0;
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x) {
      uint32_t p = bmp->getPixel32(x, y);
      red += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 80;
    }
  EXPECT_GT(red, 5);  // the text
}

// A shown dialog is centred on the stage and painted: title bar on top of
// the panel colour.
TEST_F(ToolkitTest, DialogIsCentredAndPainted) {
  auto d = messageBox("Note", "Saved 12 images");
  Rect r = d->frame()->getLayout()->rect();
  EXPECT_NEAR(r.x + r.width / 2, stage->stageWidth() / 2.0, 1);
  EXPECT_NEAR(r.y + r.height / 2, stage->stageHeight() / 2.0, 1);
  auto bmp = nme::BitmapData::create(stage->stageWidth(), stage->stageHeight(), false, 0xFF000000);
  bmp->draw(*stage);
  const Skin& skin = Skin::getSkin();
  EXPECT_EQ(bmp->getPixel32(int(r.x) + 2, int(r.y) + 2) & 0xFFFFFF, skin.titleColour);
  EXPECT_EQ(bmp->getPixel32(int(r.x) + 2, int(r.y + r.height) - 3) & 0xFFFFFF, skin.panelColour);
  EXPECT_EQ(bmp->getPixel32(1, 1), 0xFF000000u);  // the cover is invisible
  closeAllDialogs();
}

}  // namespace
}  // namespace gm2d

