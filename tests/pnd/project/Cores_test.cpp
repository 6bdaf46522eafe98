// Cores and depth ranges read from a tray's labels.

#include <cmath>

#include "ProjectFixture.h"

namespace projecttest {
namespace {

// Four cores side by side, each 10 wide: core i spans x = 10 i … 10 i + 10.
DataRef tray(int polyType = 0) {
  // polyTypes runs parallel to polys, one type for each polygon. The label list starts empty, so a
  // test adds just the marks it needs.
  auto d = Data::make();
  d->polys = std::make_shared<PolyList>();
  d->polyTypes = std::make_shared<IntList>();
  for (int i = 0; i < 4; ++i) {
    const double x = 10.0 * i;
    d->polys->push_back(poly({{x, 0}, {x + 10, 0}, {x + 10, 4}, {x, 4}}));
    d->polyTypes->push_back(polyType);
  }
  d->textPoints = std::make_shared<TextPointList>();
  return d;
}

std::vector<Range> rangesOf(const Data& d, size_t* coreCount = nullptr) {
  std::vector<Core> cores;
  std::vector<Range> ranges;
  Project::getDataCores(d, cores, ranges);
  if (coreCount) *coreCount = cores.size();
  return ranges;
}

std::string text(const std::vector<Range>& ranges) {
  std::string out;
  for (const Range& r : ranges) out += r.toString();
  return out;
}

class CoresTest : public ProjectTest {
 protected:
  // corePosition is one static hook shared by all tests; without this reset a replaced one would
  // leak into the next test.
  void TearDown() override {
    Project::corePosition = corePointPosition;
    ProjectTest::TearDown();
  }
  // Positions answered by the text point's y, so a test says where each mark lies.
  static void positionsFromY() {
    // y is taken as the fraction of the whole run of cores, so with four cores a mark at y = 0.375
    // lands at 1.5.
    Project::corePosition = [](const std::vector<Core>&, const nme::Point& p) { return p.y; };
  }
};

TEST_F(CoresTest, DepthMarksAreExtendedToBothEndsOfTheCores) {
  auto d = tray();
  // The marks along the cores: halfway along core 1 and core 2.
  d->textPoints->push_back(TextPoint::make(15, 2, "12"));
  d->textPoints->push_back(TextPoint::make(25, 2, "13"));
  size_t cores = 0;
  EXPECT_EQ(text(rangesOf(*d, &cores)), "Range(0,10.5)Range(1.5,12)Range(2.5,13)Range(4,14.5)");
  EXPECT_EQ(cores, 4u);
}

TEST_F(CoresTest, RangesThroughTheSeam) {
  positionsFromY();
  struct Case {
    const char* label;
    std::function<void(Data&)> prepare;
    const char* ranges;
  };
  const Case cases[] = {
      {"marks in reverse order are sorted",
       [](Data& d) {
         d.textPoints->push_back(TextPoint::make(0, 0.625, "13"));
         d.textPoints->push_back(TextPoint::make(0, 0.375, "12"));
       },
       "Range(0,10.5)Range(1.5,12)Range(2.5,13)Range(4,14.5)"},
      {"depths that fall along the cores are not extended",
       [](Data& d) {
         // Depth drops from 13 at 1.5 to 12 at 2.5; only rising depths are carried on to the ends.
         d.textPoints->push_back(TextPoint::make(0, 0.375, "13"));
         d.textPoints->push_back(TextPoint::make(0, 0.625, "12"));
       },
       "Range(1.5,13)Range(2.5,12)"},
      {"marks at one position are not extended, and keep their order",
       [](Data& d) {
         // All three marks land at 0.5 * 4 = 2. With no distance between them there is no slope to
         // extend by, and the sort must be stable to keep 13, 12, 14.
         d.textPoints->push_back(TextPoint::make(0, 0.5, "13"));
         d.textPoints->push_back(TextPoint::make(0, 0.5, "12"));
         d.textPoints->push_back(TextPoint::make(0, 0.5, "14"));
       },
       "Range(2,13)Range(2,12)Range(2,14)"},
      {"the depth range joins the marks",
       [](Data& d) {
         // depth0 is placed at 0 and depth1 at the core count, 4, so both ends are already taken
         // and nothing is extended.
         d.depth0 = 10;
         d.depth1 = 18;
         d.textPoints->push_back(TextPoint::make(0, 0.5, "14"));
       },
       "Range(0,10)Range(2,14)Range(4,18)"},
      {"leading numbers and texts that are none",
       [](Data& d) {
         // The number at the front of a text counts and the rest is ignored. A text without one,
         // or no text at all, still gives a range, with NaN as its depth, and the ends are not
         // extended.
         d.textPoints->push_back(TextPoint::make(0, 0.25, "12.5abc"));
         d.textPoints->push_back(TextPoint::make(0, 0.5, "abc"));
         d.textPoints->push_back(TextPoint::make(0, 0.75, std::nullopt));
       },
       "Range(1,12.5)Range(2,NaN)Range(3,NaN)"},
      {"no polygon list adds nothing, not even the depth range",
       [](Data& d) {
         d.polys = nullptr;
         d.polyTypes = nullptr;
         d.depth0 = 1;
         d.depth1 = 2;
         d.textPoints->push_back(TextPoint::make(0, 0.5, "14"));
       },
       ""},
      {"a mark at the start is extended to the end only",
       [](Data& d) {
         d.textPoints->push_back(TextPoint::make(0, 0, "10"));
         // The slope is (12 - 10) / 2 = 1 per core, which gives 14 at 4. The start already has its
         // mark and gets no second one.
         d.textPoints->push_back(TextPoint::make(0, 0.5, "12"));
       },
       "Range(0,10)Range(2,12)Range(4,14)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The prepare step changes the tray, so each case needs a fresh one.
    auto d = tray();
    c.prepare(*d);
    EXPECT_EQ(text(rangesOf(*d)), c.ranges);
  }
}

TEST_F(CoresTest, OnlyCorePolygonsBecomeCores) {
  positionsFromY();
  auto d = tray(2);
  d->textPoints->push_back(TextPoint::make(0, 0.5, "3"));
  d->textPoints->push_back(TextPoint::make(0, 0.7, "4"));
  // Starting at 9 proves that the 0 below was really written.
  size_t cores = 9;
  // No cores: every mark sits at position 0, and nothing is extended.
  EXPECT_EQ(text(rangesOf(*d, &cores)), "Range(0,3)Range(0,4)");
  EXPECT_EQ(cores, 0u);

  (*d->polyTypes)[1] = 1;
  (*d->polyTypes)[3] = 0;
  // The types are now 2, 1, 2, 0: both 0 and 1 count as cores, 2 does not.
  rangesOf(*d, &cores);
  EXPECT_EQ(cores, 2u);
  d->polyTypes = nullptr;  // untyped polygons are cores
  rangesOf(*d, &cores);
  EXPECT_EQ(cores, 4u);
}

TEST_F(CoresTest, ACorePolygonWithFewerThanFourPointsIsLeftOutWithATrace) {
  auto d = tray();
  (*d->polys)[2]->resize(3);
  // The Core constructor throws on three points, so a short polygon must not stop the read: the
  // other three cores are still counted, and the trace names the polygon by its index in the list.
  size_t cores = 0;
  rangesOf(*d, &cores);
  EXPECT_EQ(cores, 3u);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("Core polygon 2 has 3 points"), std::string::npos) << traces[0];
}

TEST_F(CoresTest, RangesAreAppendedToTheCallersLists) {
  auto d = tray();
  d->textPoints->push_back(TextPoint::make(15, 2, "12"));
  auto project = open(d);
  std::vector<Core> cores;
  // The caller's range is kept and sorted in with the new one: 1.5 comes before 3.5, although 3.5
  // was there first.
  std::vector<Range> ranges{{3.5, 1}};
  project->getCores(cores, ranges);
  EXPECT_EQ(cores.size(), 4u);
  EXPECT_EQ(text(ranges), "Range(1.5,12)Range(3.5,1)");
}

TEST(CorePosition, TheNearestAxisGivesTheFraction) {
  std::vector<Core> cores;
  for (int i = 0; i < 2; ++i) cores.emplace_back(*poly({{0, 10.0 * i}, {10, 10.0 * i}, {10, 10.0 * i + 4}, {0, 10.0 * i + 4}}));
  struct Case {
    double x, y, pos;
  };
  // The axes lie at y = 2 and y = 12, and the result is (core index + fraction along it) / 2.
  // Points past an end are clamped to it: (-5, 12) gives (1 + 0) / 2 and (20, 2) gives (0 + 1) /
  // 2, both 0.5. (5, 7) is 5 away from both axes, and the first core wins.
  for (const Case& c : {Case{5, 2, 0.25}, Case{5, 12, 0.75}, Case{-5, 12, 0.5}, Case{20, 2, 0.5}, Case{5, 7, 0.25}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_DOUBLE_EQ(corePointPosition(cores, nme::Point(c.x, c.y)), c.pos);
  }
  // Without cores there is no axis to measure along, and the answer is the middle, 0.5.
  EXPECT_EQ(corePointPosition({}, nme::Point(1, 1)), 0.5);
  EXPECT_THROW(Core(*poly({{0, 0}, {1, 0}, {1, 1}})), std::invalid_argument);
}

}  // namespace
}  // namespace projecttest
