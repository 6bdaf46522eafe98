#include <gtest/gtest.h>

#include "platform/gm2d/ToolkitFixture.h"
#include "platform/gm2d/TextLabel.h"
#include "platform/gm2d/Widget.h"
#include "platform/nme/BitmapData.h"

namespace gm2d {
namespace {

using testing::ScaleScope;
using testing::ToolkitTest;

TEST(SkinTest, ToPixelsTruncatesTheScaledSize) {
  struct Case {
    double scale, units;
    int pixels;
  } cases[] = {{1, 51.6, 51}, {1.25, 16, 20}, {1.25, 10, 12}, {2, 51.6, 103}, {1, 430 * 0.12, 51},
               {2, 430 * 0.12, 103}, {1, 0, 0}, {2.3, 100, 230}};
  for (auto c : cases) {
    ScaleScope scope(c.scale);
    EXPECT_EQ(Skin::getSkin().toPixels(c.units), c.pixels) << c.scale << " x " << c.units;
    EXPECT_EQ(Skin::getSkin().dpiScale(), c.scale);
    EXPECT_EQ(Skin::getSkin().uiScale(), c.scale);
  }
}

TEST(SkinTest, ClassSetsMergeInLineageOrderAndStatesOnTop) {
  Skin& skin = Skin::getSkin();
  skin.resetAttribs();
  Attribs tool;
  tool.minSize = Size{32, 32};
  tool.fill = FillSolid(0xA0A0A0, 0);
  tool.line = LineNone{};
  skin.addAttribs("ToolButton", tool);
  Attribs down;
  down.stateDown().fill = FillSolid(0xA0A0A0, 1);
  skin.addAttribs("ToolButton", down);
  Attribs bitmap;
  bitmap.fill = FillSolid(0x123456, 1);
  skin.addAttribs("BitmapButton", bitmap);

  Attribs a = skin.attribsFor({"ToolButton", "BitmapButton"});
  EXPECT_EQ(a.fill, Fill(FillSolid(0x123456, 1)));  // the later class wins
  EXPECT_EQ(a.minSize, (Size{32, 32}));
  EXPECT_EQ(a.inState(DOWN).fill, Fill(FillSolid(0xA0A0A0, 1)));  // state overrides the classes
  EXPECT_EQ(skin.attribsFor({"ToolButton"}).inState(NORMAL).fill, Fill(FillSolid(0xA0A0A0, 0)));
  skin.resetAttribs();
}

// The tile's attributes: selected paints the solid light yellow, normal the
// skin's light fill; a state change repaints.
TEST_F(ToolkitTest, SelectedStatePaintsItsOwnFill) {
  Attribs a;
  a.shape = ShapeUnderlineRect;
  a.line = LineHighlight{};
  a.fill = FillLight{};
  a.stateSelected().fill = FillSolid(0xffffe0, 1.0);
  auto w = Widget::create({}, a);
  w->getLayout()->setMinSize(40, 20);
  w->getLayout()->setRect(0, 0, 40, 20);
  auto pixel = [&] {
    auto bmp = nme::BitmapData::create(40, 20, true, 0);
    bmp->draw(*w);
    return bmp->getPixel32(20, 5);
  };
  EXPECT_EQ(pixel(), 0xFF000000u | Skin::getSkin().lightColour);
  w->setState(SELECTED);
  EXPECT_EQ(pixel(), 0xFFFFFFE0u);
  w->setState(NORMAL);
  EXPECT_EQ(pixel(), 0xFF000000u | Skin::getSkin().lightColour);
  // The underline: the bottom row carries the highlight colour.
  auto bmp = nme::BitmapData::create(40, 20, true, 0);
  bmp->draw(*w);
  EXPECT_EQ(bmp->getPixel32(20, 19) & 0xFFFFFF, Skin::getSkin().highlightColour);
}

TEST_F(ToolkitTest, LabelFontSizeIsInSkinUnits) {
  ScaleScope scope(2);
  Attribs a;
  a.fontSize = 10;
  auto label = TextLabel::create("Hive", a);
  EXPECT_EQ(label->field()->defaultTextFormat().size, 20);
  EXPECT_FALSE(label->mouseEnabled);
  EXPECT_GT(label->textWidth(), 0);
  double w = label->textWidth();
  label->setText("Hive frame");
  EXPECT_GT(label->textWidth(), w);
  EXPECT_GE(label->getLayout()->getBestSize().width, label->textWidth());
}

TEST_F(ToolkitTest, CreateBitmapDataIsSizedInSkinUnits) {
  ScaleScope scope(1.25);
  auto b = Skin::getSkin().createBitmapData("missing-icon", 16);
  EXPECT_EQ(b->width(), 20);
  EXPECT_EQ(b->height(), 20);
  auto half = Skin::scaleBitmap(*b, 0.5);
  EXPECT_EQ(half->width(), 10);
  auto folder = Folder::toBitmap(2);
  EXPECT_EQ(folder->width(), 32);
  EXPECT_GT(folder->getPixel32(16, 10) >> 24, 0u);  // drawn
}

}  // namespace
}  // namespace gm2d
