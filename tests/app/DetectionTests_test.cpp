// The detection tests against hand labels: matching within the radius,
// the markers, the totals and their trace lines, the label file written
// with every hand label kept, and "Test Model - Current Frame" as one step.

#include <filesystem>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/StatusBar.h"
#include "platform/nme/Number.h"
#include "pnd/geom/Circle.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using corvane::Corvane;
using pnd::Data;

using Points = std::vector<std::pair<double, double>>;

pnd::PointListRef pointsOf(const Points& xy) {
  auto out = std::make_shared<pnd::PointList>();
  for (auto [x, y] : xy) out->push_back(std::make_shared<nme::Point>(x, y));
  return out;
}

// A fresh result as the batch job gives it: the frame 1024 wide, so the
// match radius is 6.
std::shared_ptr<Data> resultOf(const Points& detected, double frameWidth = 1024) {
  auto d = std::make_shared<Data>();
  d->points = pointsOf(detected);
  d->pointTypes = std::make_shared<pnd::IntList>(detected.size(), 0);
  d->set_mainRect(std::make_shared<nme::Rectangle>(10, 10, frameWidth, frameWidth / 2));
  d->status = Data::StatusUnverified;
  return d;
}

// The markers as "text x y type".
std::vector<std::string> markersOf(const Data& d) {
  std::vector<std::string> out;
  if (d.textPoints)
    for (const auto& t : *d.textPoints)
      out.push_back(t->text.value_or("") + " " + nme::formatNumber(t->x) + " " + nme::formatNumber(t->y) + " " +
                    std::to_string(t->type));
  return out;
}

class DetectionTestsTest : public DetectorTest {
 protected:
  // One photograph "hand" with the given hand points.
  pnd::SourceInfoRef handSource(const Points& hand) {
    showPhotos({{.name = "hand", .width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400),
                 .cells = {{200, 200}, {500, 300}, {850, 450}}}});
    auto d = source(0)->loadData();
    d->points = pointsOf(hand);
    d->pointTypes = std::make_shared<pnd::IntList>(hand.size(), 0);
    return source(0);
  }
};

TEST_F(DetectionTestsTest, MatchingAndMarkers) {
  struct Case {
    const char* name;
    Points hand, detected;
    std::vector<std::string> markers;
  } cases[] = {
      {"no hand points: every detection is extra", {}, {{10, 20}, {30, 40}}, {"extra 10 20 3", "extra 30 40 3"}},
      {"exactly at the radius does not match", {{100, 100}}, {{106, 100}}, {"extra 106 100 3", "missing 100.5 100.5 2"}},
      {"just inside matches", {{100, 100}}, {{105.9, 100}}, {}},
      {"two detections near one hand point: the first takes it", {{100, 100}}, {{103, 100}, {101, 100}},
       {"extra 101 100 3"}},
      {"a hand point equally close to two detections goes to the first", {{100, 100}}, {{97, 100}, {103, 100}},
       {"extra 103 100 3"}},
      {"equal distances to two hand points: the first in the list", {{97, 100}, {103, 100}}, {{100, 100}},
       {"missing 103.5 100.5 2"}},
      {"the nearest remaining hand point is taken", {{96, 100}, {101, 100}}, {{100, 100}, {94, 100}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto src = handSource(c.hand);
    app->totalTest = app->totalErr = 0;
    auto outcome = app->applyTest(*src, resultOf(c.detected), false);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(markersOf(*outcome), c.markers);
    // The hand points stay the points.
    EXPECT_EQ(outcome->points->size(), c.hand.size());
    EXPECT_EQ(app->totalTest, int(c.hand.size()));
    EXPECT_EQ(app->totalErr, std::abs(int(c.hand.size()) - int(c.detected.size())));
  }
}

TEST_F(DetectionTestsTest, TheRadiusComesFromTheResultsFrame) {
  // A frame 2048 wide: radius 12.
  auto src = handSource({{100, 100}});
  EXPECT_TRUE(markersOf(*app->applyTest(*src, resultOf({{111, 100}}, 2048), false)).empty());
  EXPECT_EQ(markersOf(*app->applyTest(*src, resultOf({{112, 100}}, 2048), false)),
            (std::vector<std::string>{"extra 112 100 3", "missing 100.5 100.5 2"}));
}

TEST_F(DetectionTestsTest, AFrameStandingInThePixelsIsMatchedAsItWouldBeLying) {
  // The same frame lying and standing (the photograph stored a quarter
  // turn), its cells found by the detector and hand points placed 4 image
  // pixels beside them: 6 pixels of the working image's width are about 6
  // image pixels of this frame either way.  The standing frame's width
  // (500) gave a radius of 2.9, and every cell was both extra and missing.
  struct Case {
    const char* name;
    bool standing;
  } cases[] = {{"lying", false}, {"standing", true}};
  const std::vector<std::pair<int, int>> cells{{200, 200}, {500, 300}, {850, 450}, {400, 520}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Photo photo{.name = "hand", .width = 1200, .height = 700, .green = nme::Rectangle(100, 100, 1000, 500)};
    Points hand;
    for (auto [x, y] : cells) {
      photo.cells.emplace_back(c.standing ? y : x, c.standing ? x : y);
      hand.emplace_back((c.standing ? y : x) + 4.0, c.standing ? x : y);
    }
    if (c.standing) {
      std::swap(photo.width, photo.height);
      photo.green = nme::Rectangle(100, 100, 500, 1000);
    }
    showPhotos({photo});
    auto project = open(0);
    ASSERT_TRUE(project);
    project->data->points = pointsOf(hand);
    project->data->pointTypes = std::make_shared<pnd::IntList>(hand.size(), 0);
    traces->lines.clear();
    app->testPredictions();
    EXPECT_EQ(tracedStarting("hand was:"), (std::vector<std::string>{"hand was:4 -> now:4, (extra:0, missing:0)"}));
    EXPECT_TRUE(markersOf(*project->data).empty());
    app->projectClose();
  }
}

TEST_F(DetectionTestsTest, TraceLinesAndRunningTotals) {
  auto src = handSource({{100, 100}, {200, 200}, {300, 300}});
  app->totalTest = app->totalErr = 0;
  app->applyTest(*src, resultOf({{100, 100}, {400, 400}}), false);
  app->applyTest(*src, resultOf({}), false);
  EXPECT_EQ(tracedStarting("hand was:"),
            (std::vector<std::string>{"hand was:3 -> now:2, (extra:1, missing:2)", "hand was:3 -> now:0, (extra:0, missing:3)"}))
      << "the marker counts are the extra value, after a comma";
  // (1) / 3, then (1 + 3) / 6.
  EXPECT_EQ(tracedStarting("err : "), (std::vector<std::string>{"err : 0.333333333333333", "err : 0.666666666666667"}));
}

TEST_F(DetectionTestsTest, ASavedTestKeepsEveryHandLabelAndOnlyItsOwnMarkers) {
  auto src = handSource({{100, 100}});
  auto hand = src->data();
  hand->use = Data::UseTesting;
  hand->scale0 = 12;
  hand->scale1 = 34;
  hand->imageClass = "comb";
  hand->status = Data::StatusGood;
  hand->set_mainCircle(std::make_shared<pnd::Circle>(50, 50, 150, 50));
  hand->set_mainRect(std::make_shared<nme::Rectangle>(1, 2, 300, 200));
  hand->rects->push_back(std::make_shared<nme::Rectangle>(5, 6, 7, 8));
  hand->polys = std::make_shared<pnd::PolyList>();
  hand->polys->push_back(std::make_shared<pnd::Polygon>(*pointsOf({{0, 0}, {10, 0}, {10, 10}})));
  hand->polyTypes = std::make_shared<pnd::IntList>(1, 0);
  app->applyTest(*src, resultOf({{400, 400}}), true);
  app->applyTest(*src, resultOf({{500, 500}}), true);

  const auto stored = Data::fromJson(src->getDataPath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(markersOf(*stored), (std::vector<std::string>{"extra 500 500 3", "missing 100.5 100.5 2"}));
  EXPECT_EQ(stored->use, Data::UseTesting);
  EXPECT_EQ(stored->scale0, 12);
  EXPECT_EQ(stored->scale1, 34);
  EXPECT_EQ(stored->imageClass, std::optional<std::string>("comb"));
  EXPECT_EQ(stored->status, Data::StatusGood);
  ASSERT_TRUE(stored->get_mainCircle());
  ASSERT_TRUE(stored->rects);
  EXPECT_EQ(stored->rects->size(), 2u);
  ASSERT_TRUE(stored->polys);
  EXPECT_EQ(stored->polys->size(), 1u);
  EXPECT_EQ(stored->points->size(), 1u);
}

TEST_F(DetectionTestsTest, CurrentFrameIsOneSetDataStep) {
  app->totalTest = app->totalErr = 7;
  app->testPredictions();  // no image
  EXPECT_EQ(app->totalTest, 0);
  EXPECT_EQ(app->totalErr, 0);

  handSource({{200, 200}, {600, 600}});
  auto project = open(0);
  ASSERT_TRUE(project);
  const auto hand = project->data;
  app->testPredictions();
  EXPECT_EQ(undoNames(*project), std::vector<std::string>{"Set data"});
  // (500, 300) and (850, 450) found but not labelled; (600, 600) labelled
  // but not found.
  EXPECT_EQ(markersOf(*project->data).size(), 3u);
  EXPECT_EQ(project->data->points->size(), 2u);
  EXPECT_EQ(app->totalTest, 2);
  EXPECT_EQ(app->totalErr, 1);
  project->ado->undo();
  EXPECT_EQ(project->data, hand);
  EXPECT_TRUE(markersOf(*hand).empty());
}

// A photograph too small for the frame locator to find a frame in (3 by 2
// pixels, 2 by 1 of them green: the frame maps to under one pixel): each
// command that locates
// the frame on the open image says "No frame found" in the status bar and
// leaves its labels, its processing area and its undo history alone.  The
// current-frame test showed the failure as an unhandled one, with its call
// stack, where the detector on the same photograph answers in the status
// bar.
TEST_F(DetectionTestsTest, APhotographWithoutAFrameIsSaidSoByEveryCommandOnTheOpenImage) {
  showPhotos({{.name = "tiny", .width = 3, .height = 2, .green = nme::Rectangle(0, 0, 2, 1)}, {.name = "zz"}});
  auto d = source(0)->loadData();
  d->points = pointsOf({{1, 1}});
  d->pointTypes = std::make_shared<pnd::IntList>(1, 0);
  for (const char* item : {"Process/Run Detector", "Process/Detect Tray", "Process/Test Model - Current Frame"}) {
    SCOPED_TRACE(item);
    app->projectClose();
    auto project = open(0);
    ASSERT_TRUE(project);
    const auto labels = project->data;
    app->totalTest = app->totalErr = 7;
    bar().invoke(item);
    host->step();
    EXPECT_EQ(gm2d::testing::currentTitle(), "") << ::testing::PrintToString(gm2d::testing::currentRows());
    gm2d::closeAllDialogs();
    EXPECT_EQ(app->statusBar()->getText(), "No frame found");
    EXPECT_EQ(project->data, labels);
    EXPECT_EQ(project->data->points->size(), 1u);
    EXPECT_FALSE(project->data->get_mainRect());
    EXPECT_TRUE(undoNames(*project).empty());
    EXPECT_EQ(app->countField->text, "1");
  }
  EXPECT_EQ(app->totalTest, 0) << "the test's totals start again";
  EXPECT_EQ(app->totalErr, 0);
}

// After a test the open image shows the test's label set; the count beside
// the image follows what is shown through every later step, not the labels
// the image was opened with.
TEST_F(DetectionTestsTest, TheCountFollowsTheShownLabelsAfterATest) {
  handSource({{200, 200}, {600, 600}});
  auto project = open(0);
  ASSERT_TRUE(project);
  EXPECT_EQ(app->countField->text, "2");
  auto shownCount = [&] { return std::to_string(project->data->points ? project->data->points->size() : 0); };
  for (const char* item : {"Process/Test Model - Current Frame", "Edit/Delete Last Point",
                           "Process/Clear Tests - Current Frame", "Process/Run Detector"}) {
    SCOPED_TRACE(item);
    ASSERT_TRUE(bar().invoke(item));
    EXPECT_EQ(app->countField->text, shownCount());
  }
  EXPECT_EQ(app->countField->text, "3") << "the three cells the detector found";
}

// A second test on the open image compares with the labels it shows, also
// after the first test's label set took their place: a hand correction
// made between the two stays, and the trace counts it.
TEST_F(DetectionTestsTest, ASecondTestComparesWithTheCorrectedLabels) {
  handSource({{200, 200}, {600, 600}});
  auto project = open(0);
  ASSERT_TRUE(project);
  ASSERT_TRUE(bar().invoke("Process/Test Model - Current Frame"));
  ASSERT_TRUE(bar().invoke("Edit/Delete Last Point"));  // (600, 600) was a mistake
  ASSERT_EQ(project->data->points->size(), 1u);
  ASSERT_TRUE(bar().invoke("Process/Test Model - Current Frame"));
  ASSERT_TRUE(project->data->points);
  EXPECT_EQ(rounded(*project->data->points), (std::vector<std::pair<int, int>>{{200, 200}}))
      << "the deleted point came back";
  EXPECT_EQ(markersOf(*project->data).size(), 2u);
  EXPECT_EQ(tracedStarting("hand was:").back(), "hand was:1 -> now:3, (extra:2, missing:0)");
  EXPECT_EQ(app->countField->text, "1");
}

// Run Detector after a test marks the labels the image shows unverified:
// the label file saved next holds status 2, not the hand status.
TEST_F(DetectionTestsTest, RunDetectorAfterATestMarksTheShownLabelsUnverified) {
  handSource({{200, 200}});
  source(0)->data()->status = Data::StatusGood;
  auto project = open(0);
  ASSERT_TRUE(project);
  ASSERT_TRUE(bar().invoke("Process/Test Model - Current Frame"));
  ASSERT_TRUE(bar().invoke("Process/Run Detector"));
  EXPECT_EQ(project->data->status, Data::StatusUnverified);
  ASSERT_TRUE(bar().invoke("File/Save"));
  const auto stored = Data::fromJson(source(0)->getDataPath());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, Data::StatusUnverified);
  EXPECT_EQ(stored->points->size(), 3u);
  EXPECT_EQ(source(0)->get_status(), Data::StatusUnverified);
}

}  // namespace
}  // namespace apptest
