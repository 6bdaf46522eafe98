// The borehole records: the leading-number rule, reading a borehole, its
// image logs and its trays from XML elements, and the records' text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "platform/xml/Xml.h"
#include "pnd/Regex.h"
#include "pnd/nvcl/BoreholeXml.h"
#include "pnd/nvcl/Numbers.h"
#include "pnd/nvcl/PointText.h"
#include "support/TraceCapture.h"

namespace {

using corvane::xml::Document;
using namespace pnd::nvcl;

TEST(NvclNumbersTest, ReadsTheLongestLeadingDecimalNumber) {
  // Reading stops where the text ceases to be a decimal number: "1e" drops its unfinished exponent
  // and gives 1, and "0x1A" gives 0 because hexadecimal is left to readInt. Too large a value
  // becomes infinity and too small a one 0.
  const std::pair<const char*, double> cases[] = {
      {"12.5", 12.5},     {"  -3.25e2m", -325},   {"+7", 7},       {"412.5 m", 412.5}, {".5", 0.5},
      {"5.", 5},          {"1e", 1},              {"1e+", 1},      {"2E-1x", 0.2},     {"0x1A", 0},
      {"1.2.3", 1.2},     {"\t\n 8", 8},          {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"1e-999", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(readNumber(text), value) << text;
  // Text without a leading digit sequence gives NaN, and the words for infinity and NaN are not
  // taken as numbers. NaN is unequal even to itself, hence the isnan check.
  for (const char* none : {"", "  ", "abc", "inf", "nan", "-", ".", "e5", "+.e1", "Infinity"})
    EXPECT_TRUE(std::isnan(readNumber(none))) << none;
}

TEST(NvclNumbersTest, ReadsIntegersInBaseTenOrSixteen) {
  // Values beyond the range of int stop at its limits instead of wrapping round. "0x" without a
  // valid digit after it still yields its leading zero.
  const std::pair<const char*, int> cases[] = {
      {"42", 42},   {" -7x", -7},  {"0x1A", 26},  {"0XfF", 255}, {"0x", 0},   {"0xg", 0},
      {"12.9", 12}, {"+3", 3},     {"99999999999", 2147483647}, {"-99999999999", -2147483648},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(readInt(text), value) << text;
  // readInteger tells "no number" apart from a real zero; readInt turns both into 0, so use the
  // former where the difference matters.
  for (const char* none : {"", "x1", "-", " . "}) {
    EXPECT_FALSE(readInteger(none).has_value()) << none;
    EXPECT_EQ(readInt(none), 0) << none;
  }
}

TEST(NvclNumbersTest, WritesTheShortestRoundTripText) {
  EXPECT_EQ(numberText(12.5), "12.5");
  EXPECT_EQ(numberText(0), "0");
  EXPECT_EQ(numberText(-20.8447), "-20.8447");
  // The sum is not the double nearest to 0.3, so it takes all 17 digits to read back as the same
  // value.
  EXPECT_EQ(numberText(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(numberText(1e21), "1e+21");
  EXPECT_EQ((Range{12.5, 13.75}.toString()), "Range(12.5...13.75)");
}

// The POINT search gives what the pattern gives a regular expression engine,
// on short texts made of the pattern's own pieces.
TEST(NvclPointTextTest, FindsWhatThePatternMatches) {
  // In this pattern \S+ also takes brackets, so "POINT(" can itself be part of a number. The
  // hand-written search has to reproduce that, along with the way the pattern gives characters
  // back to find a closing bracket.
  const pnd::Regex pattern(R"(POINT\s*\(\s*(\S+)\s+(\S+)\s*\))");
  // The vertical tab and the byte A0 check that both sides agree on which bytes are blanks.
  static const char* const pieces[] = {"POINT", "POINT(", "(", ")", " ", "  ", "\t", "\n", "\v", "1", "-2.5",
                                       "x", "POIN", "T", ";", "\xa0"};
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20261220);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int k = 1 + int(random() % 12); k > 0; --k) text += pieces[random() % std::size(pieces)];
    const auto expected = pattern.match(text);
    const auto found = findPointText(text);
    // This must be an ASSERT: the lines below read the expected groups, which exist only if both
    // sides matched.
    ASSERT_EQ(found.has_value(), expected.has_value()) << "[" << text << "]";
    if (found) {
      EXPECT_EQ(found->first, (*expected)[1]) << "[" << text << "]";
      EXPECT_EQ(found->second, (*expected)[2]) << "[" << text << "]";
    }
  }
}

// A shape of a few megabytes that repeats "POINT(" is searched in one pass
// (tried again at each "POINT", the rest of the word was scanned anew each
// time: hours for a text of this size).
TEST(NvclPointTextTest, ALongRepeatedShapeIsSearchedOnce) {
  std::string shape;
  shape.reserve(8u << 20);
  while (shape.size() < (8u << 20)) shape += "POINT(";
  Borehole b("B");
  // No match is possible here: the one blank ends the first number, the lone ")" would have to
  // serve as the second, and nothing is left to close the bracket. The position stays at 0,0.
  b.setShape(shape + " )");
  EXPECT_EQ(b.toString(), "Borehole(B,0,0)");
  // The leftmost match wins over the well-formed POINT (3 4) further on. Its second number is 2,
  // which goes to x, and its first is no number, so y is NaN.
  b.setShape(shape + " 2) and POINT (3 4)");
  EXPECT_TRUE(std::isnan(b.y));  // the first number is the whole repeated word
  EXPECT_EQ(b.x, 2);
}

// A BoreholeView element around `children`, with the given id attributes.
NvclBoreholeRef recordsParseView(const std::string& attributes, const std::string& children) {
  // None of these prefixes is declared, so the XML reader has to accept undeclared ones. The
  // document ends with this function, while the record is used after it.
  Document doc = Document::parse("<gsmlp:BoreholeView " + attributes + ">" + children + "</gsmlp:BoreholeView>");
  return parseBoreholeView(doc.root());
}

TEST(NvclRecordsTest, ReadsTheIdFromTheTailOfItsAttribute) {
  // The id is what follows the last dot, or the whole value if there is none: "a.b.C7" gives "C7"
  // and "ends." gives an empty id. A gml:id goes before a plain id, and an unknown prefix is
  // passed over. A missing id is no error, only an empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"gml:id=\"gsmlp.WTB5\"", "WTB5"},
      {"gml:id=\"a.b.C7\"", "C7"},
      {"gml:id=\"PLAIN\"", "PLAIN"},
      {"gml32:id=\"x.G32\"", "G32"},
      {"id=\"x.BARE\"", "BARE"},
      {"gml:id=\"x.A\" id=\"x.B\"", "A"},
      {"other:id=\"x.Z\"", ""},
      {"", ""},
      {"gml:id=\"ends.\"", ""},
  };
  for (const auto& [attributes, id] : cases) EXPECT_EQ(recordsParseView(attributes, "")->id, id) << attributes;
}

TEST(NvclRecordsTest, ReadsPositionsCrosswiseAndTheOtherFields) {
  struct Case {
    const char* children;
    double x, y, z;
  };
  // The first number goes to y and the second to x, so "1.5 2.5" gives x 2.5 and y 1.5. POINT text
  // is case-sensitive but allows extra blanks. A gml:pos is stricter: it needs its prefix and
  // exactly two numbers with a single blank between them, otherwise the position stays at 0,0.
  const Case cases[] = {
      {"<gsmlp:shape>POINT (1.5 2.5)</gsmlp:shape>", 2.5, 1.5, 0},
      {"<gsmlp:shape>POINT(1.5 2.5)</gsmlp:shape>", 2.5, 1.5, 0},
      {"<gsmlp:shape>SRID=4283;POINT (  -20   117.5  )</gsmlp:shape>", 117.5, -20, 0},
      {"<gsmlp:shape>point (1.5 2.5)</gsmlp:shape>", 0, 0, 0},
      {"<gsmlp:shape><gml:Point><gml:pos>3 4</gml:pos></gml:Point></gsmlp:shape>", 4, 3, 0},
      {"<gsmlp:shape><gml:Point><gml:pos>3 4 5</gml:pos></gml:Point></gsmlp:shape>", 0, 0, 0},
      {"<gsmlp:shape><gml:Point><gml:pos>3  4</gml:pos></gml:Point></gsmlp:shape>", 0, 0, 0},
      {"<gsmlp:shape><gml:Point><pos>3 4</pos></gml:Point></gsmlp:shape>", 0, 0, 0},
      {"<gsmlp:shape><Point><gml:pos>3 4</gml:pos></Point></gsmlp:shape>", 4, 3, 0},
      // A position element overrides a POINT text read just before.
      {"<gsmlp:shape>POINT (1 2)<gml:Point><gml:pos>7 8</gml:pos></gml:Point></gsmlp:shape>", 8, 7, 0},
      {"<gsmlp:elevation_m></gsmlp:elevation_m>", 0, 0, 0},
      {"<gsmlp:elevation_m>412.5</gsmlp:elevation_m>", 0, 0, 412.5},
      {"<elevation_m>9</elevation_m><gsmlp:elevation_m>10</gsmlp:elevation_m>", 0, 0, 10},
  };
  for (const Case& c : cases) {
    NvclBoreholeRef b = recordsParseView("gml:id=\"x.B\"", c.children);
    EXPECT_EQ(b->x, c.x) << c.children;
    EXPECT_EQ(b->y, c.y) << c.children;
    EXPECT_EQ(b->z, c.z) << c.children;
  }
  // A field may come without a prefix, as boreholeLength_m does, but one under a foreign prefix is
  // ignored: other:name comes later and still does not replace "Right".
  NvclBoreholeRef b = recordsParseView("gml:id=\"x.B1\"",
                                       "<boreholeLength_m>120.5</boreholeLength_m><gsmlp:name>Right</gsmlp:name>"
                                       "<other:name>Wrong</other:name><gsmlp:drillStartDate>1990-01-02"
                                       "</gsmlp:drillStartDate><gsmlp:shape>POINT (-20.5 117.25)</gsmlp:shape>");
  EXPECT_EQ(b->boreholeLength, 120.5);
  EXPECT_EQ(b->name, "Right");
  EXPECT_EQ(b->drillStartDate, "1990-01-02");
  EXPECT_EQ(b->toString(), "Borehole(B1,117.25,-20.5)");
  // Image logs and tray ranges are not part of this element and stay unset, which differs from
  // being present but empty.
  EXPECT_FALSE(b->images());
  EXPECT_FALSE(b->ranges());
}

TEST(NvclRecordsTest, ReadsImageLogsByTheirExactNames) {
  auto logs = [](const std::string& inner) {
    Document doc = Document::parse("<ImageLogs>" + inner + "</ImageLogs>");
    return getLogCounts("H1", doc.root());
  };
  // Without logs the record still carries the borehole's id, and its counts are zero.
  BoreholeImages none = logs("");
  EXPECT_EQ(none.nvcl_id, "H1");
  EXPECT_EQ(none.toString(), "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)");
  // Log names are matched with their case, so "tray images" is not counted despite its sample
  // count of 4.
  EXPECT_EQ(logs("<Log><LogName>tray images</LogName><SampleCount>4</SampleCount></Log><Other/>").toString(),
            "BoreholeImages(trays=0,images=0,slices=0,mosaics=0)");

  // The order of the elements inside a log does not matter. Of two SampleCount elements the later
  // one holds, so images is 6, not 5. Counts go through the integer rule: "0x10" is 16 mosaics,
  // and "many" gives 0 trays while the log's id is still kept.
  BoreholeImages all = logs(
      "<Log><LogName>Imagery</LogName><SampleCount>11</SampleCount><LogID>im</LogID></Log>"
      "<Log><LogID>mo</LogID><LogName>Mosaic</LogName><SampleCount>0x10</SampleCount></Log>"
      "<Log><LogName>Tray Images</LogName><SampleCount>3</SampleCount><LogID>tr</LogID></Log>"
      "<Log><LogName>Tray Thumbnail Images</LogName><SampleCount>many</SampleCount><LogID>th</LogID></Log>"
      "<Log><LogName>Tray Images</LogName><SampleCount>5</SampleCount><SampleCount>6</SampleCount>"
      "<LogID>tr2</LogID></Log>");
  EXPECT_EQ(all.toString(), "BoreholeImages(trays=0,images=6,slices=11,mosaics=16)");
  EXPECT_EQ(all.imageId, "im");
  EXPECT_EQ(all.mosaicId, "mo");
  EXPECT_EQ(all.trayImageId, "tr2");  // a later log of the same name wins
  EXPECT_EQ(all.trayThumbId, "th");
}

TEST(NvclRecordsTest, ReadsTraysAtTheirSampleNumbers) {
  // A tray is stored at the index of its sample number, whatever the order of arrival. The highest
  // accepted number is 2, so the list has three places, and place 1 stays null because no tray
  // names it. Readers of the list have to expect such gaps.
  Document doc = Document::parse(
      "<r><ImageTray><SampleNo>2</SampleNo><StartValue>15</StartValue><EndValue>16.5</EndValue></ImageTray>"
      "<ImageTray><StartValue>1</StartValue><EndValue>2</EndValue><SampleNo>0</SampleNo></ImageTray>"
      "<ImageTray><SampleNo>none</SampleNo><StartValue>3</StartValue><EndValue>4</EndValue></ImageTray>"
      "<ImageTray><SampleNo>-1</SampleNo><StartValue>9</StartValue></ImageTray>"
      "<ImageTray><SampleNo>100001</SampleNo></ImageTray>"
      "<ImageTray><SampleNo>99999999999999999999</SampleNo></ImageTray></r>");
  testsupport::TraceCapture traces;
  RangeList ranges;
  for (const auto& tray : doc.root().children()) readImageTray(tray, ranges);
  ASSERT_EQ(ranges.size(), 3u);
  ASSERT_TRUE(ranges[0]);
  EXPECT_EQ(ranges[0]->toString(), "Range(3...4)");  // the tray without a number replaced tray 0
  EXPECT_FALSE(ranges[1]);
  ASSERT_TRUE(ranges[2]);
  EXPECT_EQ(ranges[2]->toString(), "Range(15...16.5)");
  // Numbers out of bounds are traced and skipped before the list grows, so a damaged number cannot
  // size it. The twenty nines stop at the largest 64-bit integer first, which is the value the
  // message shows.
  EXPECT_EQ(traces.messages(), (std::vector<std::string>{"Ignoring tray number -1", "Ignoring tray number 100001",
                                                         "Ignoring tray number 9223372036854775807"}));
}

}  // namespace
