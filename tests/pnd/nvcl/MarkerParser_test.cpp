// The tray marker parser: the row layout of a tray photograph's comment
// segment read into row polygons of the tray's source.
#include <gtest/gtest.h>

#include "NvclFixture.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/Data.h"
#include "pnd/nvcl/Numbers.h"

namespace nvcltest {
namespace {

class NvclMarkerTest : public ::testing::Test {
 protected:
  void TearDown() override { pnd::Dataset::resetStatics(); }

  // A tray source without a label file, its label data not loaded.
  pnd::SourceRef tray() {
    return pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "tray.jpg", .dataPath = ""});
  }
  static nme::ByteArray comment(const std::string& text) { return nme::ByteArray::fromString(text + '\0'); }

  // The corners of each polygon as "(x,y)" texts, and the polygons' types.
  static std::vector<std::string> corners(const pnd::DataRef& d) {
    std::vector<std::string> out;
    if (!d || !d->polys) return out;
    for (const auto& poly : *d->polys) {
      std::string s;
      for (const auto& p : *poly) s += "(" + pnd::nvcl::numberText(p->x) + "," + pnd::nvcl::numberText(p->y) + ")";
      out.push_back(s);
    }
    return out;
  }

  pndtest::TempFolder temp;
  pnd::DatasetRef ds = pnd::Dataset::create(temp.path() + "/catalog.pndd", std::nullopt, false);
  testsupport::TraceCapture traces;
  std::shared_ptr<Downloader> downloader = Downloader::create(std::nullopt, std::nullopt);
};

TEST_F(NvclMarkerTest, ReadsOnePolygonPerRowStackedDownward) {
  auto source = tray();
  nme::MarkerCallback parse = downloader->markerParser(*source);
  ASSERT_TRUE(parse);
  parse(0xFE, comment(kTrayComment));
  pnd::DataRef d = source->data();
  ASSERT_TRUE(d);
  EXPECT_EQ(corners(d), (std::vector<std::string>{"(25.5,20)(880.5,20)(880.5,120)(25.5,120)",
                                                  "(25.5,120)(863.5,120)(863.5,200)(25.5,200)"}));
  EXPECT_EQ(*d->polyTypes, (std::vector<int>{1, 1}));
  EXPECT_EQ(traces.messages().front(), "Parsing:[p,q,2,0,0,0,0,10.5,20,100,5,900,80,7,880]");
  EXPECT_EQ(traces.messages().back().rfind("Parsed: Data(", 0), 0u);
}

TEST_F(NvclMarkerTest, InsetsTruncateTowardZero) {
  struct Case {
    int height;
    const char* polygon;
  };
  // x0 0, y0 0, inset 0, extent 100: left moves by h/10, right by h/4.
  const Case cases[] = {
      {9, "(0,0)(98,0)(98,9)(0,9)"},
      {4, "(0,0)(99,0)(99,4)(0,4)"},
      {-9, "(0,0)(102,0)(102,-9)(0,-9)"},
      {40, "(4,0)(90,0)(90,40)(4,40)"},
  };
  for (const Case& c : cases) {
    auto source = tray();
    downloader->markerParser(*source)(0xFE, comment("a,b,1,,,,,0,0," + std::to_string(c.height) + ",0,100"));
    EXPECT_EQ(corners(source->data()), std::vector<std::string>{c.polygon}) << c.height;
  }
}

// Marker texts and the rows they lay out: blanks before a number, integer
// fields written as decimals or in hexadecimal, negative insets and counts,
// and the final byte of the segment that is never part of the text.
TEST_F(NvclMarkerTest, ReadsTheRowsOfEachMarkerText) {
  struct Case {
    std::string text;  // the segment's bytes less its final one
    char last;         // the segment's final byte
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // x0 5, y0 10, h 20, a 2, w 50: left 5 + 2 + 2, right 5 + 50 - 2 - 5.
      {"p, q, 1, 0,0,0,0, 5, 10, 20, 2, 50", '\0', {"(9,10)(48,10)(48,30)(9,30)"}},
      // Integer fields take their leading whole number: h 12, a 1, w 100.
      {"p,q,1.9,0,0,0,0,0,0,12.9,1.7,100.9", '\0', {"(2,0)(96,0)(96,12)(2,12)"}},
      // Base sixteen: two rows of height 0x14.
      {"p,q,0x2,0,0,0,0,0,0,0x14,0,100,0x14,0,0x64", '\0',
       {"(2,0)(95,0)(95,20)(2,20)", "(2,20)(95,20)(95,40)(2,40)"}},
      // A negative inset widens the row.
      {"p,q,1,0,0,0,0,0,0,10,-3,100", '\0', {"(-2,0)(101,0)(101,10)(-2,10)"}},
      // The final byte is dropped whatever it is: w is 100, not 1005.
      {"p,q,1,0,0,0,0,0,0,10,0,100", '5', {"(1,0)(98,0)(98,10)(1,10)"}},
      // Fractional origin; rows stack from it.
      {"p,q,2,0,0,0,0,0.5,7.25,10,0,100,20,0,100", '\0',
       {"(1.5,7.25)(98.5,7.25)(98.5,17.25)(1.5,17.25)", "(2.5,17.25)(95.5,17.25)(95.5,37.25)(2.5,37.25)"}},
      // No rows: a negative or zero count, or only the final byte.
      {"p,q,-1,0,0,0,0,0,0,10,0,100", '\0', {}},
      {"p,q,0,0,0,0,0,0,0,10,0,100", '\0', {}},
      {"", '\0', {}},
  };
  for (const Case& c : cases) {
    auto source = tray();
    downloader->markerParser(*source)(0xFE, nme::ByteArray::fromString(c.text + c.last));
    ASSERT_TRUE(source->data()) << c.text;
    EXPECT_EQ(corners(source->data()), c.rows) << c.text;
    if (source->data()->polyTypes) {
      for (int type : *source->data()->polyTypes) EXPECT_EQ(type, Downloader::coreRectType) << c.text;
    }
  }
}

TEST_F(NvclMarkerTest, MissingAndDamagedFields) {
  // Field 2 no number: no rows, fresh label data all the same.
  auto noRows = tray();
  downloader->markerParser(*noRows)(0xFE, comment("a,b,many,0,0,0,0,1,2"));
  ASSERT_TRUE(noRows->data());
  EXPECT_TRUE(corners(noRows->data()).empty());

  // Three rows announced, two given: the third lies at (x0, bottom of row 2).
  auto short3 = tray();
  downloader->markerParser(*short3)(0xFE, comment("p,q,3,0,0,0,0,10.5,20,100,5,900,80,7,880"));
  auto c = corners(short3->data());
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[2], "(10.5,200)(10.5,200)(10.5,200)(10.5,200)");

  // A count far beyond any tray is bounded.
  auto huge = tray();
  downloader->markerParser(*huge)(0xFE, comment("p,q,2000000000,0,0,0,0,0,0"));
  EXPECT_EQ(corners(huge->data()).size(), 1000u);

  // Origin fields past the end read as not-a-number.
  auto noOrigin = tray();
  downloader->markerParser(*noOrigin)(0xFE, comment("p,q,1"));
  ASSERT_EQ(noOrigin->data()->polys->size(), 1u);
  EXPECT_TRUE(std::isnan(noOrigin->data()->polys->at(0)->at(0)->x));
}

TEST_F(NvclMarkerTest, OtherSegmentsAndLoadedSourcesAreLeftAlone) {
  auto source = tray();
  nme::MarkerCallback parse = downloader->markerParser(*source);
  parse(0xE1, comment(kTrayComment));
  parse(0xFE, nme::ByteArray());
  EXPECT_FALSE(source->data());
  EXPECT_TRUE(traces.lines.empty());

  // The last of several comments is the one that stays.
  parse(0xFE, comment("p,q,1,0,0,0,0,0,0,10,0,100"));
  parse(0xFE, comment("p,q,2,0,0,0,0,0,0,10,0,100,10,0,100"));
  EXPECT_EQ(corners(source->data()).size(), 2u);

  // A source whose label data is loaded gets no parser.
  EXPECT_FALSE(downloader->markerParser(*source));
}

TEST_F(NvclMarkerTest, AFetchedTrayArrivesWithItsRows) {
  // The downloader hands the parser to the decoder of a downloaded photograph.
  LoopbackServer server;
  server.answer("/NVCLDataServices//Display_Tray_Thumb.html?logid=T&sampleno=0", Reply::ok(trayJpeg()));
  downloader->NVCL_URL = server.base() + "/NVCLDataServices/";
  downloader->client.options.proxy = "";
  auto source = tray();
  ASSERT_TRUE(downloader->getImage("/Display_Tray_Thumb.html", "T", 0, std::nullopt, downloader->markerParser(*source)));
  EXPECT_EQ(corners(source->data()).size(), 2u);
}

}  // namespace
}  // namespace nvcltest
