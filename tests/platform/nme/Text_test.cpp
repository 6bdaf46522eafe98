#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/nme/HitTest.h"
#include "platform/nme/RenderTestSupport.h"
#include "platform/nme/Stage.h"
#include "platform/nme/TextField.h"

namespace nme {
namespace {

using testing::expectMatchesGolden;

std::shared_ptr<TextField> label(const std::string& text, double size, bool bold) {
  auto t = TextField::create();
  t->setDefaultTextFormat(TextFormat("_sans", size, 0x000000u, bold));
  t->autoSize = TextFieldAutoSize::LEFT;
  t->text = text;
  return t;
}

// The text drawn into a transparent bitmap of its box, rounded up.
BitmapDataRef drawn(const TextField& t) {
  auto b = BitmapData::create(int(std::ceil(t.width())), int(std::ceil(t.height())), true, 0);
  auto holder = Sprite::create();
  auto copy = const_cast<TextField&>(t).ref();
  holder->addChild(copy);
  b->draw(*holder);
  return b;
}

// Columns [first, last] holding ink.
std::pair<int, int> inkColumns(const BitmapData& b) {
  int first = b.width(), last = -1;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if (b.getPixel32(x, y) >> 24) first = std::min(first, x), last = std::max(last, x);
  return {first, last};
}

TEST(TextField, WidthsAreStableAndMatchTheDrawnExtent) {
  for (bool bold : {false, true}) {
    auto t = label("[+]", 14, bold);
    const double w = t->textWidth();
    EXPECT_GT(w, 10) << bold;
    EXPECT_EQ(t->textWidth(), w) << "the same on every call";
    EXPECT_EQ(t->width(), w + 2 * TextField::kGutter);
    auto b = drawn(*t);
    auto [first, last] = inkColumns(*b);
    // The glyphs' side bearings are within a pixel or two of the advance.
    EXPECT_NEAR(first, TextField::kGutter, 2) << bold;
    EXPECT_NEAR(last + 1, TextField::kGutter + w, 2) << bold;
  }
  EXPECT_GT(label("[+]", 14, true)->textWidth(), label("[+]", 14, false)->textWidth());
  EXPECT_NEAR(label("[-]", 28, false)->textWidth(), 2 * label("[-]", 14, false)->textWidth(), 1e-9)
      << "unhinted: widths scale with the size";
}

TEST(TextField, LinesFormatsAndBoxes) {
  auto t = TextField::create();
  t->multiline = true;
  t->text = "short\na longer line\r\nend";
  EXPECT_EQ(t->numLines(), 3);
  auto one = TextField::create();
  one->text = "a longer line";
  EXPECT_EQ(t->textWidth(), one->textWidth());
  EXPECT_NEAR(t->textHeight(), 3 * one->textHeight(), 1e-9);
  EXPECT_EQ(t->width(), 100) << "autoSize none keeps the box";
  t->setWidth(40);
  EXPECT_EQ(t->width(), 40);
  // A format with only a colour keeps the rest.
  t->setDefaultTextFormat(TextFormat(std::nullopt, 20.0));
  t->setDefaultTextFormat(TextFormat(std::nullopt, std::nullopt, 0x00FFFFu));
  EXPECT_EQ(t->defaultTextFormat(), TextFormat("_sans", 20.0, 0x00FFFFu, false));
  // Damaged UTF-8 is measured and drawn, not refused.
  auto bad = label(std::string("ok\xff\xc3", 4), 12, false);
  EXPECT_GT(bad->textWidth(), label("ok", 12, false)->textWidth());
  EXPECT_NO_THROW(drawn(*bad));
}

TEST(TextField, TheBoxTakesHitsAndMouseOffPassesThemOn) {
  auto stage = Stage::create(200, 100);
  auto tile = Sprite::create();
  tile->name = "tile";
  auto t = label("Load an image to start", 12, false);
  t->name = "text";
  t->x = 10;
  tile->addChild(t);
  stage->addChild(tile);
  EXPECT_EQ(mouseTarget(stage, 12, 3)->name, "text");
  EXPECT_EQ(mouseTarget(stage, 12 + t->width(), 3)->name, "stage");
  t->mouseEnabled = false;
  EXPECT_EQ(mouseTarget(stage, 12, 3)->name, "tile");
}

TEST(GoldenImages, TextInSans) {
  for (bool bold : {false, true}) {
    const std::string weight = bold ? "bold" : "regular";
    expectMatchesGolden(*drawn(*label("[+]", 14, bold)), "text_plus_" + weight, 8);
    expectMatchesGolden(*drawn(*label("Load an image to start", 14, bold)), "text_load_" + weight, 8);
  }
}

}  // namespace
}  // namespace nme
