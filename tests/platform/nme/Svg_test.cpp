// The SVG reader: element and attribute cases against the recorded
// commands, malformed texts, a bounded fuzz run and a drawn icon.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "platform/nme/Assets.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/ByteArray.h"
#include "platform/nme/Shape.h"
#include "platform/nme/SvgDrawing.h"

namespace nme {
namespace {

// Three decimals with trailing zeros removed: 3.5 gives "3.500", then "3.5"; 10 gives "10.000",
// then "10." and "10". The point stops the loop, so zeros before it stay.
std::string num(double v) {
  char buf[32];
  // Values that would round to zero are set to 0 first; a tiny negative one would otherwise print
  // as "-0".
  std::snprintf(buf, sizeof buf, "%.3f", std::abs(v) < 5e-4 ? 0.0 : v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// The commands as short text: "line 2 ff0000 1", "fill ffff00 0.5", "M 0 0",
// "L 10 0", "end", "noline"; lineTo runs of more than `maxLines` become
// "L*n" followed by the last point.
std::vector<std::string> describe(const Graphics& g, size_t maxLines = 8) {
  std::vector<std::string> out;
  char hex[16];
  // Length of the current series of lineTo commands; any other command ends it.
  size_t run = 0;
  std::string lastLine;
  // Writes the summary of a long run and resets the count in either case. The single lines of that
  // run must be off the end of the list before this is called.
  auto flushRun = [&] {
    if (run > maxLines) {
      out.push_back("L*" + std::to_string(run));
      out.push_back(lastLine);
    }
    run = 0;
  };
  for (const GraphicsCommand& c : g.commands()) {
    if (auto* l = std::get_if<gfx::LineTo>(&c)) {
      lastLine = "L " + num(l->x) + " " + num(l->y);
      // The first maxLines lines go out at once, since it is not yet known whether the run will be
      // long. Later ones are only counted and remembered as the last point.
      if (++run <= maxLines) out.push_back(lastLine);
      continue;
    }
    // A long run takes back the lines already written. With a limit of 8 and 11 lines, the eight
    // at the end of the list go and "L*11" and the last point take their place.
    if (run > maxLines) out.resize(out.size() - maxLines);
    flushRun();
    if (auto* s = std::get_if<gfx::LineStyle>(&c)) {
      // A thickness that is not a number stands for no line at all, while 0 is a real hairline.
      if (std::isnan(s->thickness)) {
        out.push_back("noline");
      } else {
        std::snprintf(hex, sizeof hex, "%06x", s->colour);
        out.push_back("line " + num(s->thickness) + " " + hex + " " + num(s->alpha));
      }
    } else if (auto* f = std::get_if<gfx::BeginFill>(&c)) {
      std::snprintf(hex, sizeof hex, "%06x", f->colour);
      out.push_back(std::string("fill ") + hex + " " + num(f->alpha));
    } else if (std::get_if<gfx::EndFill>(&c)) {
      out.push_back("end");
    } else if (auto* m = std::get_if<gfx::MoveTo>(&c)) {
      out.push_back("M " + num(m->x) + " " + num(m->y));
    } else {
      out.push_back("other");
    }
  }
  // The commands may end with a lineTo, and then no other command has closed the run, so the same
  // two steps are needed here.
  if (run > maxLines) out.resize(out.size() - maxLines);
  flushRun();
  return out;
}

// With the default root there is no viewBox, so coordinates in the body appear unchanged in the
// commands.
std::string doc(const std::string& body, const std::string& root = "width=\"100\" height=\"100\"") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + root + ">" + body + "</svg>";
}

struct ElementCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected;
};

// An item's line style comes first, "noline" if it has no stroke, then its fill if any; one
// "noline" closes the whole drawing, and a drawing with no visible item records nothing. A stroked
// rect repeats its first point to close the outline, while a rect that is only filled leaves that
// to the fill.
TEST(Svg, ElementsAndAttributesGiveTheirCommands) {
  // Some expected values worked out: a 10 by 10 viewBox in 40 by 20 scales by the smaller factor,
  // 2, and is centred with (40 - 20) / 2 = 10 on the left. Group opacity 0.5 times fill-opacity
  // 0.5 gives 0.25. Under translate(10 20) and scale(2) the corner (1, 0) becomes (12, 20), and
  // the stroke width 1 becomes 2. After z the pen is back at the start (10, 10), so m1 1 goes to
  // (11, 11).
  const std::vector<ElementCase> cases = {
      {"rect, default black fill", doc("<rect x='1' y='2' width='3' height='4'/>"),
       {"noline", "fill 000000 1", "M 1 2", "L 4 2", "L 4 6", "L 1 6", "end", "noline"}},
      {"stroke closes the ring", doc("<rect width='2' height='2' fill='none' stroke='#f00' stroke-width='2'/>"),
       {"line 2 ff0000 1", "M 0 0", "L 2 0", "L 2 2", "L 0 2", "L 0 0", "noline"}},
      {"path absolute and relative, H V Z",
       doc("<path d='M10,10 h5 V20 l-5-5 z m1 1 L 2 3' fill='rgb(0, 128, 255)'/>"),
       {"noline", "fill 0080ff 1", "M 10 10", "L 15 10", "L 15 20", "L 10 15", "M 11 11", "L 2 3", "end",
        "noline"}},
      {"implicit lineto after moveto, exponent numbers", doc("<path d='m1 1 2 0 0 2e0 .5.5'/>"),
       {"noline", "fill 000000 1", "M 1 1", "L 3 1", "L 3 3", "L 3.5 3.5", "end", "noline"}},
      {"cubic flattened, ends on its point", doc("<path d='M0 0 C 0 10 10 10 10 0' fill='none' stroke='black'/>"),
       {"line 1 000000 1", "M 0 0", "L*11", "L 10 0", "noline"}},
      {"quadratic and smooth forms", doc("<path d='M0 0 Q5 10 10 0 T20 0' fill='none' stroke='black'/>"),
       {"line 1 000000 1", "M 0 0", "L*20", "L 20 0", "noline"}},
      {"circle through its rightmost point", doc("<circle cx='50' cy='50' r='10' fill='#ffff00'/>"),
       {"noline", "fill ffff00 1", "M 60 50", "L*16", "L 60 50", "end", "noline"}},
      {"ellipse", doc("<ellipse cx='0' cy='0' rx='4' ry='2' fill='red'/>"),
       {"noline", "fill ff0000 1", "M 4 0", "L*11", "L 4 0", "end", "noline"}},
      {"polygon and polyline", doc("<polygon points='0,0 4,0 4,4'/><polyline points='0 0 1 1' fill='none' stroke='blue'/>"),
       {"noline", "fill 000000 1", "M 0 0", "L 4 0", "L 4 4", "end", "line 1 0000ff 1", "M 0 0", "L 1 1",
        "noline"}},
      {"line never fills", doc("<line x1='1' y1='2' x2='3' y2='4' stroke='black' stroke-width='0.5'/>"),
       {"line 0.5 000000 1", "M 1 2", "L 3 4", "noline"}},
      {"style wins over attributes; opacities multiply",
       doc("<g opacity='0.5' fill='red'><rect width='1' height='1' fill='blue' style='fill:#00ff00; fill-opacity:0.5'/></g>"),
       {"noline", "fill 00ff00 0.25", "M 0 0", "L 1 0", "L 1 1", "L 0 1", "end", "noline"}},
      {"group transforms: translate then scale, stroke scales",
       doc("<g transform='translate(10 20)'><rect transform='scale(2)' width='1' height='1' stroke='black' fill='none'/></g>"),
       {"line 2 000000 1", "M 10 20", "L 12 20", "L 12 22", "L 10 22", "L 10 20", "noline"}},
      {"rotate about a point and matrix",
       doc("<path transform='rotate(90 5 5)' d='M5 0 L10 0'/><path transform='matrix(1 0 0 1 3 4)' d='M0 0 L1 0'/>",
           "width='10' height='10'"),
       {"noline", "fill 000000 1", "M 10 5", "L 10 10", "end", "noline", "fill 000000 1", "M 3 4", "L 4 4", "end",
        "noline"}},
      {"viewBox maps onto width and height, centred",
       doc("<rect width='10' height='10'/>", "width='40' height='20' viewBox='0 0 10 10'"),
       {"noline", "fill 000000 1", "M 10 0", "L 30 0", "L 30 20", "L 10 20", "end", "noline"}},
      {"viewBox alone gives the size; unknown elements skipped with their content",
       doc("<defs><rect width='5' height='5'/></defs><title>x</title><foo:bar/><rect width='1' height='1' display='none'/>",
           "viewBox='0 0 430 430' xmlns:foo='x'"),
       {}},
      {"entities, comments and a declaration",
       "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY x 'y'>]><!-- c --><svg width='5' height='5'>"
       "<![CDATA[<junk>]]><rect width='1' height='1' fill='&#x23;fff'/></svg>",
       {"noline", "fill ffffff 1", "M 0 0", "L 1 0", "L 1 1", "L 0 1", "end", "noline"}},
      {"none paints and zero widths draw nothing",
       doc("<rect width='1' height='1' fill='none'/><rect width='1' height='1' fill='none' stroke='red' stroke-width='0'/>"
           "<rect width='0' height='5'/>"),
       {}},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawing = SvgDrawing::parse(c.text);
    auto shape = drawing->createShape();
    // Compares the whole list, so an extra, missing or reordered command fails too.
    EXPECT_EQ(describe(shape->graphics), c.expected);
  }
}

TEST(Svg, SizeAndRoundedRectsAndPlacement) {
  auto d = SvgDrawing::parse(doc("<rect x='0' y='0' width='20' height='10' rx='4' stroke='black' stroke-width='2'/>",
                                 "width='430px' height='215'"));
  EXPECT_EQ(d->width(), 430);
  EXPECT_EQ(d->height(), 215);
  // An ASSERT, because the code below takes item 0 and must not run on an empty list.
  ASSERT_EQ(d->items().size(), 1u);
  // A rounded corner: no point of the outline lies at the sharp corners.
  const auto& xy = d->items()[0].lines.at(0).xy;
  // The outline is a flat list in which x and y alternate, so the loop moves by two.
  for (size_t i = 0; i + 1 < xy.size(); i += 2) {
    // An arc of radius 4 comes no nearer to the corner than 4 - 4 * 0.707 = 1.17 in both
    // directions, so its points stay out of the unit square there, while a sharp corner would put
    // (0, 0) in it.
    EXPECT_FALSE(xy[i] < 1 && xy[i + 1] < 1) << xy[i] << "," << xy[i + 1];
    EXPECT_GE(xy[i], -1e-9);
    EXPECT_LE(xy[i], 20 + 1e-9);
  }
  // Placement maps points and scales the stroke width.
  Graphics g;
  d->render(g, Matrix(0.5, 0, 0, 0.5, 100, 0));
  // The commands come in a fixed order: line style, fill, then the move to the first point.
  // std::get throws if another kind stands in that place.
  auto style = std::get<gfx::LineStyle>(g.commands()[0]);
  EXPECT_DOUBLE_EQ(style.thickness, 1);
  auto first = std::get<gfx::MoveTo>(g.commands()[2]);
  EXPECT_NEAR(first.x, 100 + 8, 1e-9);  // (16, 0) at half size
  EXPECT_NEAR(first.y, 0, 1e-9);
}

// A German locale uses a comma as the decimal separator, and a reader that follows it would stop
// at the point and take 1.5 as 1.
TEST(Svg, NumbersDoNotFollowTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string, because a later setlocale call may overwrite the text behind the
  // returned pointer.
  const std::string saved = old ? old : "C";
  // Returns null and leaves the locale as it was when de_DE is not installed; the test then still
  // checks the numbers.
  const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  auto d = SvgDrawing::parse(doc("<rect width='1.5' height='2.25'/>"));
  // Put back before the checks, so that their messages and the tests that follow use the former
  // locale.
  std::setlocale(LC_NUMERIC, saved.c_str());
  const auto& xy = d->items().at(0).lines.at(0).xy;
  // The ring is (0, 0), (1.5, 0), (1.5, 2.25), (0, 2.25): index 2 is the x of the second point and
  // index 5 the y of the third.
  EXPECT_EQ(xy[2], 1.5);
  EXPECT_EQ(xy[5], 2.25);
  if (!german) GTEST_LOG_(INFO) << "no de_DE locale; checked in the C locale only";
}

// The message is only a part of the expected text; it may stand anywhere in what the error says.
struct BadCase {
  std::string text;
  const char* message;
};

TEST(Svg, MalformedTextsFailWithAMessage) {
  // Opened and closed the same number of times, so depth is the only thing wrong with it.
  std::string deep;
  for (int i = 0; i < 80; ++i) deep += "<g>";
  for (int i = 0; i < 80; ++i) deep += "</g>";
  // Siblings, not nested, so that the limit on the number of elements is reached and not the one
  // on depth.
  std::string many;
  for (int i = 0; i < SvgDrawing::kMaxElements + 1; ++i) many += "<g/>";
  const std::vector<BadCase> cases = {
      {"", "no root element"},
      {"just text", "no root element"},
      {"<svg width='1' height='1'>", "is not closed"},
      {"<svg width='1' height='1'></g>", "does not match"},
      {"<svg width='1' height='1'/><svg/>", "content after the root element"},
      {"<svg width=1 height='1'/>", "without quotes"},
      {"<svg width='1' width='2' height='1'/>", "given twice"},
      {"<svg width='1' height='1' id='&bogus;'/>", "unknown entity"},
      {"<svg width='1' height='1' id='&#0;'/>", "out of range"},
      {"<!-- open", "unterminated comment"},
      {"<rect/>", "not svg"},
      {"<svg/>", "no size"},
      {"<svg width='-3' height='1'/>", "no size"},
      {"<svg width='50%' height='1'/>", "malformed length"},
      {"<svg viewBox='0 0 0 10'/>", "malformed viewBox"},
      {doc("<path d='L 1 1'/>"), "must start with a moveto"},
      {doc("<path d='M 1'/>"), "expected a number"},
      {doc("<path d='M 0 0 A 1 1 0 0 0 5 5'/>"), "unsupported path command 'A'"},
      {doc("<path d='M 0 0 1e999 0'/>"), "out of range"},
      {doc("<path d='M 0 0 Z 5'/>"), "number after closepath"},
      {doc("<rect width='1' height='1' fill='#12'/>"), "malformed colour"},
      {doc("<rect width='1' height='1' fill='chartreuse-ish'/>"), "unknown colour"},
      {doc("<rect width='1' height='1' transform='shear(2)'/>"), "unknown transform"},
      {doc("<rect width='1' height='1' transform='scale(1 2 3)'/>"), "wrong number of values"},
      {doc("<rect width='-1' height='1'/>"), "negative rect size"},
      {doc("<circle r='-1'/>"), "negative radius"},
      {doc("<rect width='1' height='1' style='fill'/>"), "malformed style"},
      {doc("<polygon points='1 2 3'/>"), "expected a number"},
      {doc(deep), "nested too deeply"},
      {doc(many), "too many elements"},
  };
  for (const BadCase& c : cases) {
    // Cut to 60 characters, since the text with too many elements would flood the output.
    SCOPED_TRACE(c.text.substr(0, 60));
    try {
      SvgDrawing::parse(c.text);
      ADD_FAILURE() << "no failure";
    } catch (const SvgError& e) {
      // Each refusal has three parts: the prefix "SVG - ", the reason and a line number. An
      // exception of another type is not caught here and fails the test.
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("SVG - ", 0), 0u) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_NE(what.find("(line "), std::string::npos) << what;
    }
  }
  // A missing asset is reported with the same error type as a malformed text, so one catch serves
  // both.
  EXPECT_THROW(SvgDrawing::fromAsset("no such drawing"), SvgError);
}

TEST(Svg, LineNumbersPointAtTheElement) {
  try {
    SvgDrawing::parse("<svg width='1' height='1'>\n<g>\n\n<rect fill='nope' width='1' height='1'/></g></svg>");
    ADD_FAILURE();
  } catch (const SvgError& e) {
    EXPECT_NE(std::string(e.what()).find("(line 4)"), std::string::npos) << e.what();
  }
}

// Random damage to a drawing that uses every feature: each text is read or
// refused with SvgError, never anything else (run under the sanitizers).
TEST(Svg, BoundedFuzzRun) {
  const std::string seed = doc(
      "<g transform='translate(1,2) rotate(30 4 4) scale(2)' style='stroke:#123456;stroke-width:1.5'>"
      "<path d='M0 0 C1 2 3 4 5 6 S 7 8 9 10 Q 1 1 2 2 T 3 3 h1 v1 H0 V0 z m 2 2 l 1 1 Z'/>"
      "<rect x='1' y='1' width='5' height='4' rx='1' fill='rgb(10%, 20, 30)'/>"
      "<circle cx='3' cy='3' r='2' opacity='0.5'/><ellipse rx='2' ry='1'/>"
      "<polygon points='0,0 1,0 1,1'/><polyline points='0 0 2 2'/><line x2='5' y2='5'/></g>"
      "<!-- c --><defs><rect/></defs>",
      "width='430' height='430' viewBox='0 0 10 10'");
  // The undamaged drawing must be readable; otherwise the refusals counted below would say nothing
  // about the damage.
  ASSERT_NO_THROW(SvgDrawing::parse(seed));
  // Mostly characters with a meaning in markup, numbers and path data, so an insertion tends to
  // reach deep into the reader.
  const std::string alphabet = "<>/='\" &#;:-.,0123456789eEMmLlCcQqZzHhVvSsTtAa(){}[]!?x\n";
  // A fixed seed gives the same texts in each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  int read = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = seed;
    const int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, where inserting and cutting are still valid but no
      // character exists to erase or replace; hence the size checks in cases 1 and 2. It also
      // keeps the divisor above zero once a cut has emptied the text.
      const size_t at = rng() % (text.size() + 1);
      switch (rng() % 4) {
        case 0: text.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1: if (at < text.size()) text.erase(at, 1 + rng() % 8); break;
        case 2: if (at < text.size()) text[at] = char(rng() % 256); break;
        case 3: text = text.substr(0, at); break;
      }
    }
    // A text that is read is rendered as well, so odd values that pass the reader also go through
    // the drawing code.
    try {
      auto d = SvgDrawing::parse(text);
      Graphics g;
      d->render(g);
      ++read;
    } catch (const SvgError&) {
      ++refused;
    }
  }
  // Both outcomes must occur; a run with only one of them would leave either the reading or the
  // refusing untested.
  EXPECT_GT(read, 0);
  EXPECT_GT(refused, 0);
}

TEST(GoldenImages, SvgIcon) {
  // A drawing of the kind the icons are: a rounded square with an outline
  // and a line drawing, drawn at the logo's scale of a 430-unit drawing.
  const std::string text = doc(
      "<rect x='15' y='15' width='400' height='400' rx='60' fill='#ffd21f' stroke='#000' stroke-width='20'/>"
      "<path d='M110 300 Q215 120 320 300' fill='none' stroke='black' stroke-width='24'/>"
      "<circle cx='160' cy='170' r='28'/><circle cx='270' cy='170' r='28'/>",
      "width='430' height='430'");
  auto d = SvgDrawing::parse(text);
  auto shape = d->createShape();
  auto bitmap = BitmapData::create(52, 52, true, 0);
  // About 0.121 for 52 pixels over 430 units.
  const double s = 52 / d->width();
  Matrix m(s, 0, 0, s, 0, 0);
  bitmap->draw(*shape, &m);
  EXPECT_EQ(bitmap->getPixel32(0, 0) >> 24, 0u);      // outside the rounded corner
  // The pixel's centre is about (219, 87) in the drawing: inside the outline, whose inner edge is
  // at 25, and above the circles, which start at 142. Being far from an edge, it has the exact
  // fill colour.
  EXPECT_EQ(bitmap->getPixel32(26, 10), 0xFFFFD21Fu);  // the yellow square
  testing::expectMatchesGolden(*bitmap, "svg_icon");
}

// Our own five drawings read and drawn: the logo at the About dialog's
// scale (0.12 of 430 units) and the four icons at 24 pixels, side by side.
TEST(GoldenImages, ShippedDrawings) {
  const char* names[] = {"icon", "point_select", "thumbsup", "shrug", "thumbsdown"};
  // The width adds up exactly: 52 + 2 for the logo, three times 24 + 2 and a last 24 make 156,
  // which is 52 + 4 * 26.
  auto sheet = BitmapData::create(52 + 4 * 26, 52, true, 0);
  double left = 0;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const ByteArray bytes = ByteArray::readFile(std::string(NME_ICONS_DIR) + "/" + name + ".svg");
    auto d = SvgDrawing::parse(bytes.toString());
    EXPECT_FALSE(d->items().empty());
    const double size = std::string(name) == "icon" ? 51.6 : 24;
    if (std::string(name) == "icon") {
      EXPECT_EQ(d->width(), 430);
    }
    // Scales each axis by itself, so a drawing fills its square even if its width and height
    // differ, then shifts it to its place in the row.
    Matrix m(size / d->width(), 0, 0, size / d->height(), left, 0);
    sheet->draw(*d->createShape(), &m);
    // Rounded up, so that each drawing starts on a whole pixel with a gap of at least 2: at 0, 54,
    // 80, 106 and 132.
    left += std::ceil(size) + 2;
  }
  testing::expectMatchesGolden(*sheet, "shipped_drawings");
}

}  // namespace
}  // namespace nme
