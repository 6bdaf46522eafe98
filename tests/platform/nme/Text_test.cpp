#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/nme/HitTest.h"
#include "platform/nme/RenderTestSupport.h"
#include "platform/nme/Stage.h"
#include "platform/nme/TextField.h"
#include "platform/nme/Utf8.h"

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

// A wrapping field breaks its lines to the box: after the last blank that
// fits (the blank goes), a word wider than the box between whole UTF-8
// characters, at least one character a line; line ends still end lines.
TEST(TextField, WordWrapBreaksLinesToTheBox) {
  struct Case {
    const char* what;
    std::string text;
    double boxWidth;
    std::vector<std::string> lines;  // empty: only check the widths and the text
  };
  const std::vector<Case> cases = {
      {"fits", "one two", 500, {"one two"}},
      {"at blanks", "alpha beta gamma delta", 90, {}},
      {"a long word", std::string(60, 'x'), 80, {}},
      {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 30, {}},
      {"line ends kept", "a\nb", 500, {"a", "b"}},
      {"narrower than a character", "ab", 1, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = TextField::create();
    t->setDefaultTextFormat(TextFormat("_sans", 12, 0x000000u, false));
    t->wordWrap = true;
    t->multiline = true;
    t->text = c.text;
    t->setWidth(c.boxWidth);
    const TextField::Layout l = t->layout();
    if (!c.lines.empty()) {
      EXPECT_EQ(l.lines, c.lines);
    }
    std::string joined;
    for (size_t i = 0; i < l.lines.size(); ++i) {
      EXPECT_EQ(validUtf8(l.lines[i]), l.lines[i]);
      const auto characters = std::count_if(l.lines[i].begin(), l.lines[i].end(),
                                            [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
      if (characters > 1) {  // a single character may be wider than the box
        EXPECT_LE(l.widths[i], c.boxWidth - 2 * TextField::kGutter) << l.lines[i];
      }
      joined += l.lines[i];
    }
    EXPECT_EQ(t->numLines(), int(l.lines.size()));
    EXPECT_DOUBLE_EQ(t->textHeight(), l.lineHeight * double(l.lines.size()));
    std::string expected = c.text;
    std::erase(expected, ' ');
    std::erase(expected, '\n');
    std::string got = joined;
    std::erase(got, ' ');
    EXPECT_EQ(got, expected);
    // Without wrapping the same text keeps its own lines.
    t->wordWrap = false;
    EXPECT_EQ(t->layout().lines.size(), size_t(std::count(c.text.begin(), c.text.end(), '\n') + 1));
  }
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
