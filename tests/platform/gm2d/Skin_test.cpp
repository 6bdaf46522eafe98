/*
 * Checks the skin's unit scaling, its merging of style classes, the painting of widget states and
 * the drawing of icons into bitmaps. The skin is one shared object, so a scale set through
 * ScaleScope is put back when the scope ends, and the class-merging test resets the attributes
 * before and after itself. Widgets are drawn into bitmaps and judged by single pixels. The icon
 * tests register SVG text as assets first, then ask the skin for a bitmap by name.
 */
#include <gtest/gtest.h>

#include "support/ToolkitFixture.h"
#include "platform/gm2d/TextLabel.h"
#include "platform/gm2d/Widget.h"
#include "platform/nme/Assets.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/ByteArray.h"
#include "platform/io/Trace.h"

#include <list>
#include <string>
#include <vector>

namespace gm2d {
namespace {

using testing::ScaleScope;
using testing::ToolkitTest;

TEST(SkinTest, ToPixelsTruncatesTheScaledSize) {
  // Fractions are cut, not rounded: 1.25 x 10 is 12.5 and gives 12, 2 x 51.6 is 103.2 and gives
  // 103. The last case guards the edge: 2.3 x 100 comes out just under 230 in doubles, yet must
  // give 230, so a bare cast of the product would fail here.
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
  // This second set for the same class adds to the first: the size and the normal fill given above
  // must survive it.
  skin.addAttribs("ToolButton", down);
  Attribs bitmap;
  bitmap.fill = FillSolid(0x123456, 1);
  skin.addAttribs("BitmapButton", bitmap);

  Attribs a = skin.attribsFor({"ToolButton", "BitmapButton"});
  EXPECT_EQ(a.fill, Fill(FillSolid(0x123456, 1)));  // the later class wins
  // BitmapButton sets no size, so the one from ToolButton shows through.
  EXPECT_EQ(a.minSize, (Size{32, 32}));
  EXPECT_EQ(a.inState(DOWN).fill, Fill(FillSolid(0xA0A0A0, 1)));  // state overrides the classes
  EXPECT_EQ(skin.attribsFor({"ToolButton"}).inState(NORMAL).fill, Fill(FillSolid(0xA0A0A0, 0)));
  // The classes added here would otherwise stay in the shared skin for whatever test runs next.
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
  // Each call draws into a new transparent bitmap, so no colour is left from the state before. The
  // point 20,5 lies well above the underline in the bottom row.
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
  // The scope must exist before the label is created: 10 units at scale 2 become the text size 20
  // expected below.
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
  // The layout has to follow the longer text, or the label would be given too little room.
  EXPECT_GE(label->getLayout()->getBestSize().width, label->textWidth());
}

TEST_F(ToolkitTest, CreateBitmapDataIsSizedInSkinUnits) {
  ScaleScope scope(1.25);
  // No asset is registered here under this name, and the bitmap must still have the full size: 16
  // x 1.25 = 20.
  auto b = Skin::getSkin().createBitmapData("missing-icon", 16);
  EXPECT_EQ(b->width(), 20);
  EXPECT_EQ(b->height(), 20);
  auto half = Skin::scaleBitmap(*b, 0.5);
  EXPECT_EQ(half->width(), 10);
  auto folder = Folder::toBitmap(2);
  EXPECT_EQ(folder->width(), 32);
  EXPECT_GT(folder->getPixel32(16, 10) >> 24, 0u);  // drawn
}


// Vector icons: text assets holding SVG, drawn into the icon square.
class VectorIconTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // Assets are registered process-wide, so they are cleared on both sides of a test to keep one
    // test's icons out of another.
    nme::Assets::clear();
  }
  void TearDown() override {
    nme::Assets::clear();
    ToolkitTest::TearDown();
  }
  // Registers text under the name; the bytes live for the process.
  static void registerText(const std::string& name, const std::string& text) {
    // The registration gets a bare pointer and a length. A list never moves its elements when it
    // grows, so pointers handed out earlier stay valid; a vector could move its strings and break
    // them.
    static std::list<std::string> keep;
    keep.push_back(text);
    nme::Assets::registerEmbedded(name, nme::AssetKind::Text, reinterpret_cast<const uint8_t*>(keep.back().data()),
                                  keep.back().size());
  }
  static std::string iconText(const std::string& file) {
    return nme::ByteArray::readFile(std::string(CORVANE_ICONS_DIR) + "/" + file).toString();
  }
  // Counts pixels with more than about half opacity, which leaves out the faint edges of smoothed
  // shapes.
  static int opaqueCount(const nme::BitmapData& b) {
    int n = 0;
    for (int y = 0; y < b.height(); ++y)
      for (int x = 0; x < b.width(); ++x) n += (b.getPixel32(x, y) >> 24) > 0x80;
    return n;
  }
};

TEST_F(VectorIconTest, DrawingAssetsRenderIntoTheirSquareAtEverySizeAndScale) {
  // Registered as the program names them: three bare names and one with
  // its extension.
  const std::pair<const char*, const char*> assets[] = {
      {"thumbsup", "thumbsup.svg"}, {"shrug", "shrug.svg"}, {"thumbsdown", "thumbsdown.svg"},
      {"point_select.svg", "point_select.svg"}};
  for (auto& [name, file] : assets) registerText(name, iconText(file));
  for (double scale : {1.0, 2.0}) {
    ScaleScope scope(scale);
    for (double units : {16.0, 24.0}) {
      for (auto& [name, file] : assets) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(units) + " units, scale " + std::to_string(scale));
        auto b = Skin::getSkin().createBitmapData(name, units);
        // The sides come to 16, 24, 32 and 48 pixels. An eighth of the square must be covered, so
        // 32 pixels at the smallest side and 288 at the largest.
        const int px = int(units * scale);
        ASSERT_EQ(b->width(), px);
        ASSERT_EQ(b->height(), px);
        // Most of a drawn glyph covers its square; a blank one covers none.
        EXPECT_GT(opaqueCount(*b), px * px / 8);
      }
    }
  }
  // The bare name finds the drawing registered with ".svg" too.
  auto b = Skin::getSkin().createBitmapData("point_select", 24);
  EXPECT_GT(opaqueCount(*b), 24 * 24 / 8);
}

TEST_F(VectorIconTest, DrawingKeepsItsAspectCentredInTheSquare) {
  // A wide bar: 40 by 10 units fills the width and sits in the middle rows.
  registerText("bar", R"(<svg width="40" height="10"><rect x="0" y="0" width="40" height="10" fill="#ff0000"/></svg>)");
  auto b = Skin::getSkin().createBitmapData("bar", 20);
  // The bar is scaled by 20 / 40 = 0.5 to 20 by 5 pixels and centred, covering 7.5 to 12.5 from
  // the top. Row 10 is inside it, rows 2 and 17 are clear.
  EXPECT_EQ(b->getPixel32(10, 10), 0xFFFF0000u);
  EXPECT_EQ(b->getPixel32(1, 10), 0xFFFF0000u);
  EXPECT_EQ(b->getPixel32(10, 2) >> 24, 0u);
  EXPECT_EQ(b->getPixel32(10, 17) >> 24, 0u);
}

TEST_F(VectorIconTest, DamagedDrawingGivesAnEmptySquareAndATraceLine) {
  // The markup is well formed; what the drawing is expected to fail on is inside the path, which
  // uses an arc command.
  registerText("broken", "<svg width='10' height='10'><path d='M 0 0 A 5 5 0 0 1 10 10'/></svg>");
  std::vector<std::string> lines;
  auto was = corvane::io::setTraceSink([&](const std::string& l) { lines.push_back(l); });
  auto b = Skin::getSkin().createBitmapData("broken", 16);
  // The old sink goes back before any check, since a failed ASSERT returns at once and would leave
  // a sink that refers to the dead local vector.
  corvane::io::setTraceSink(was);
  EXPECT_EQ(b->width(), 16);
  EXPECT_EQ(opaqueCount(*b), 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Icon broken: SVG - "), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace gm2d
