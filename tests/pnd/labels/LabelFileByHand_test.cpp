// Label files written by hand in the documented form, read through
// `Data::fromJson`, and records written through `Data::toJson` compared
// byte for byte with the documented layout.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "pnd/labels/Data.h"
#include "tests/pnd/labels/LabelFileFixture.h"

namespace {

using pnd::Data;

// Prints up to 15 significant digits without trailing zeros, so 1.5e1 comes out as 15 and small
// rounding noise in a double doesn't disturb the expected texts. The buffer is ample: sign,
// digits, point and exponent need fewer than 25 characters.
std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}
// The quotes keep an empty string, shown as two quotes, apart from an absent one, shown as a bare
// dash.
std::string opt(const std::optional<std::string>& s) { return s ? "'" + *s + "'" : "-"; }

// Every stored field of a record on one line; absent lists as "-".
std::string describe(const Data& d) {
  // The pieces have a fixed order and are compared as one string, so an expected line in kReads
  // has to name each of them, defaults included.
  std::string o = "st" + std::to_string(d.status) + " use" + std::to_string(d.use) + " " +
                  std::to_string(d.srcWidth) + "x" + std::to_string(d.srcHeight) + " sc" + num(d.scale0) + "," +
                  num(d.scale1) + " dp" + num(d.depth0) + "," + num(d.depth1) + " tray" + opt(d.trayId) +
                  " name" + opt(d.imageName) + " class" + opt(d.imageClass);
  // An absent list prints a dash and an empty one prints nothing after its label. A point without
  // a type entry prints a question mark, so an expected :0 shows that the reader really stored a 0
  // for a missing t.
  o += " pts";
  if (!d.points) o += "-";
  else
    for (size_t i = 0; i < d.points->size(); ++i)
      o += "(" + num((*d.points)[i]->x) + "," + num((*d.points)[i]->y) + ":" +
           (d.pointTypes && i < d.pointTypes->size() ? std::to_string((*d.pointTypes)[i]) : "?") + ")";
  o += " rects";
  if (!d.rects) o += "-";
  else
    for (auto& r : *d.rects) o += "(" + num(r->x) + "," + num(r->y) + "," + num(r->width) + "," + num(r->height) + ")";
  o += " polys";
  if (!d.polys) o += "-";
  else
    for (size_t i = 0; i < d.polys->size(); ++i) {
      o += "[";
      for (auto& p : *(*d.polys)[i]) o += num(p->x) + "," + num(p->y) + ";";
      // The same mark is used for polygons: with polyTypes [4] and three polygons, the expected
      // :4, :0, :0 requires the reader to fill up the type list.
      o += ":" + (d.polyTypes && i < d.polyTypes->size() ? std::to_string((*d.polyTypes)[i]) : "?") + "]";
    }
  o += " texts";
  if (!d.textPoints) o += "-";
  else
    for (auto& t : *d.textPoints) o += "(" + num(t->x) + "," + num(t->y) + "," + opt(t->text) + "," + std::to_string(t->type) + ")";
  o += " circles";
  if (!d.circles) o += "-";
  else
    for (auto& c : *d.circles) o += "(" + num(c->x0) + "," + num(c->y0) + "," + num(c->x1) + "," + num(c->y1) + ")";
  return o;
}

class LabelFileByHand : public labels_test::LabelFolder {};

// One file text and the describe() line it must yield; the title appears in the failure message.
struct ReadCase {
  const char* what;
  const char* text;
  const char* expected;
};

// Several rules meet in this table. A given status wins over unverified; without a status,
// unverified false gives 2, and a missing or null one gives 3. Fractions are cut toward zero, so
// -7.8 gives -7, not -8. Empty arrays give empty lists, except polys, which stays absent. trayRect
// with w and h takes the place of the first rectangle and leaves the second. The two halves of a
// surrogate pair must be joined into one four-byte character.
const ReadCase kReads[] = {
    {"empty object: no status and no unverified reads as good", "{}",
     "st3 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
    {"members in another order, extra keys, blanks and line ends",
     "\r\n\t{ \"trayId\" : \"T1\" ,\"extra\":{\"a\":[1,2,{}]},\r\n\"srcHeight\":200,\t\"status\":4,\"use\":2,"
     "\"srcWidth\":300 , \"depth1\":2.5,\"depth0\":1.25, \"scale1\":30,\"scale0\":1.5e1}\r\n ",
     "st4 use2 300x200 sc15,30 dp1.25,2.5 tray'T1' name- class- pts- rects- polys- texts- circles-"},
    {"integers given with a fraction or exponent are truncated toward zero",
     "{\"status\":2.9,\"use\":-0.5,\"srcWidth\":1.2e3,\"srcHeight\":-7.8}",
     "st2 use0 1200x-7 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
    {"null counts as absent",
     "{\"status\":null,\"use\":null,\"points\":null,\"rects\":null,\"polys\":null,\"polyTypes\":null,"
     "\"textPoints\":null,\"circles\":null,\"imageName\":null,\"imageClass\":null,\"trayId\":null,\"trayRect\":null,"
     "\"scale0\":null,\"depth0\":null,\"srcWidth\":null,\"unverified\":null}",
     "st3 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
    {"unverified false without status", "{\"unverified\":false}",
     "st2 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
    {"status present: unverified ignored", "{\"unverified\":true,\"status\":0}",
     "st0 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
    {"empty arrays give present empty lists; polygons are made by the first polygon",
     "{\"status\":1,\"points\":[],\"rects\":[],\"polys\":[],\"textPoints\":[],\"circles\":[]}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts rects polys- texts circles"},
    {"points with and without t, keys in any order",
     "{\"status\":1,\"points\":[{\"y\":2,\"x\":1,\"t\":3},{\"x\":5.5},{\"t\":2.7,\"x\":-1e-3,\"y\":1E2}]}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts(1,2:3)(5.5,0:0)(-0.001,100:2) rects- polys- texts- circles-"},
    {"polyTypes shorter than polys, an empty polygon",
     "{\"status\":1,\"polyTypes\":[4],\"polys\":[[{\"y\":1,\"x\":0},{\"x\":2,\"y\":3}],[],[{\"x\":7}]]}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys[0,1;2,3;:4][:0][7,0;:0] texts- circles-"},
    {"polyTypes without polys", "{\"status\":1,\"polyTypes\":[1,2]}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
    {"rectangles, trayRect replaces the first",
     "{\"status\":1,\"rects\":[{\"height\":4,\"y\":2,\"x\":1,\"width\":3},{\"x\":9}],\"trayRect\":{\"w\":30,\"h\":40,\"x\":10,\"y\":20}}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects(10,20,30,40)(9,0,0,0) polys- texts- circles-"},
    {"trayRect alone makes the list", "{\"status\":1,\"trayRect\":{\"x\":1,\"y\":2,\"w\":3,\"h\":4}}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects(1,2,3,4) polys- texts- circles-"},
    {"text points: null text, missing type",
     "{\"status\":1,\"textPoints\":[{\"type\":2,\"text\":\"12.5\",\"y\":2,\"x\":1},{\"x\":3,\"y\":4,\"text\":null},{\"text\":\"\"}]}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts(1,2,'12.5',2)(3,4,-,0)(0,0,'',0) circles-"},
    {"circles by the ends of a diameter",
     "{\"status\":1,\"circles\":[{\"y1\":4,\"x1\":3,\"y0\":2,\"x0\":1},{}]}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles(1,2,3,4)(0,0,0,0)"},
    {"strings with escapes and characters beyond ASCII",
     "{\"status\":1,\"imageName\":\"a\\\"b\\\\c\\/d\\n\\t\\u00e9\\u65E5\",\"imageClass\":\"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\",\"trayId\":\"\"}",
     "st1 use1 0x0 sc10,20 dp0,0 tray'' name'a\"b\\c/d\n\t\xc3\xa9\xe6\x97\xa5' class'\xc3\xa9t\xc3\xa9 \xe6\x97\xa5' pts- rects- polys- texts- circles-"},
    {"a character outside the basic plane written as a surrogate pair",
     "{\"status\":1,\"imageName\":\"\\ud83d\\udc1d\"}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name'\xf0\x9f\x90\x9d' class- pts- rects- polys- texts- circles-"},
    {"an empty name is present", "{\"status\":1,\"imageName\":\"\"}",
     "st1 use1 0x0 sc10,20 dp0,0 tray- name'' class- pts- rects- polys- texts- circles-"},
    {"a byte-order mark before the object",
     "\xef\xbb\xbf{\"status\":4}",
     "st4 use1 0x0 sc10,20 dp0,0 tray- name- class- pts- rects- polys- texts- circles-"},
};

TEST_F(LabelFileByHand, ReadsWhatThePartAllows) {
  for (const auto& c : kReads) {
    const auto file = write("a.crv", c.text);
    const auto d = Data::fromJson(file);
    // A mismatch doesn't end the loop, so one run reports each failing title.
    EXPECT_EQ(describe(*d), c.expected) << c.what;
  }
  // Reading these files must also be silent: extra keys, nulls and short type lists are normal
  // input. Traces are looked at after the loop, so a failure here doesn't say which case caused
  // it.
  for (auto& t : traces()) ADD_FAILURE() << "trace: " << t;
}

}  // namespace

namespace {

TEST_F(LabelFileByHand, WritesTheDocumentedLayout) {
  Data d;
  // Status, scales and depths are set away from their defaults, because the writer leaves out
  // default scales and depths, as the second record below shows.
  d.status = 2;
  d.use = 3;
  d.srcWidth = 640;
  d.srcHeight = 480;
  d.scale0 = 10.5;
  d.scale1 = 30.0;
  d.points = std::make_shared<pnd::PointList>(pnd::PointList{nme::Point::make(1.5, 2)});
  // Point types have no member of their own in the output; each one is written inside its point as
  // t.
  d.pointTypes = std::make_shared<pnd::IntList>(pnd::IntList{1});
  d.rects = std::make_shared<pnd::RectList>(pnd::RectList{std::make_shared<nme::Rectangle>(1, 2, 3, 4)});
  d.textPoints = std::make_shared<pnd::TextPointList>(pnd::TextPointList{
      pnd::TextPoint::make(1, 2, std::nullopt, 2), pnd::TextPoint::make(1e-7, std::nan(""), "a\"b\\\n\t\xc3\xa9\x01", 0)});
  // Numbers carry 15 significant digits, so writing can lose precision: 0.1 + 0.2 is written as
  // 0.3 and 123456789012345678 as 1.23456789012346e+17. Negative zero keeps its sign as -0.
  d.addPoly({nme::Point::make(0, 0.1 + 0.2), nme::Point::make(-0.0, 123456789012345678.0)}, 1);
  // A polygon without vertices is still written, as [] on one line, which keeps polys and
  // polyTypes matched by position.
  d.addPoly({}, 2);
  d.circles = std::make_shared<pnd::CircleList>(pnd::CircleList{std::make_shared<pnd::Circle>(1, 2, 3, 4)});
  // Present but empty, so the key has to appear; leaving it out would read back as an absent name.
  d.imageName = "";
  d.imageClass = "good";
  d.depth0 = 1e20;
  d.depth1 = -0.5;
  d.trayId = "T";
  // Key order is part of the layout and isn't regular: t comes before x in points, width before x
  // in rectangles, x1 before y0 in circles, and polyTypes stands well after polys. Each level is
  // indented by one space, and no line end follows the last brace.
  const std::string expected =
      "{\n"
      " \"status\": 2,\n"
      " \"use\": 3,\n"
      " \"srcWidth\": 640,\n"
      " \"srcHeight\": 480,\n"
      " \"scale0\": 10.5,\n"
      " \"scale1\": 30,\n"
      " \"points\": [\n"
      "  {\n"
      "   \"t\": 1,\n"
      "   \"x\": 1.5,\n"
      "   \"y\": 2\n"
      "  }\n"
      " ],\n"
      " \"rects\": [\n"
      "  {\n"
      "   \"width\": 3,\n"
      "   \"x\": 1,\n"
      "   \"y\": 2,\n"
      "   \"height\": 4\n"
      "  }\n"
      " ],\n"
      " \"textPoints\": [\n"
      "  {\n"
      "   \"x\": 1,\n"
      "   \"y\": 2,\n"
      "   \"text\": null,\n"
      "   \"type\": 2\n"
      "  },\n"
      "  {\n"
      "   \"x\": 1e-07,\n"
      "   \"y\": null,\n"
      "   \"text\": \"a\\\"b\\\\\\n\\t\xc3\xa9\\u0001\",\n"
      "   \"type\": 0\n"
      "  }\n"
      " ],\n"
      " \"polys\": [\n"
      "  [\n"
      "   {\n"
      "    \"x\": 0,\n"
      "    \"y\": 0.3\n"
      "   },\n"
      "   {\n"
      "    \"x\": -0,\n"
      "    \"y\": 1.23456789012346e+17\n"
      "   }\n"
      "  ],\n"
      "  []\n"
      " ],\n"
      " \"circles\": [\n"
      "  {\n"
      "   \"x0\": 1,\n"
      "   \"x1\": 3,\n"
      "   \"y0\": 2,\n"
      "   \"y1\": 4\n"
      "  }\n"
      " ],\n"
      " \"imageName\": \"\",\n"
      " \"imageClass\": \"good\",\n"
      " \"polyTypes\": [\n"
      "  1,\n"
      "  2\n"
      " ],\n"
      " \"depth0\": 1e+20,\n"
      " \"depth1\": -0.5,\n"
      " \"trayId\": \"T\"\n"
      "}";
  EXPECT_EQ(d.toJson(), expected);
  Data plain;
  // Negative zero compares equal to 0, so the depth counts as default and is left out, although
  // the writer does print -0 for a vertex.
  plain.depth0 = -0.0;
  // These are the default scales, set explicitly: what matters is the value, not whether it was
  // assigned. Status, use and source size are written even at their defaults.
  plain.scale0 = 10;
  plain.scale1 = 20;
  plain.points = std::make_shared<pnd::PointList>();
  plain.pointTypes = std::make_shared<pnd::IntList>();
  // Unlike the empty point list, empty polygon and type lists leave no key behind, so a record
  // read back from this text has them absent.
  plain.polys = std::make_shared<pnd::PolyList>();
  plain.polyTypes = std::make_shared<pnd::IntList>();
  // The empty point list stays (it decides what the count counts).
  EXPECT_EQ(plain.toJson(),
            "{\n \"status\": 1,\n \"use\": 1,\n \"srcWidth\": 0,\n \"srcHeight\": 0,\n \"points\": []\n}");
}

}  // namespace
