// Brood-cell detection on the open image, with the fixture networks: the
// processing area (hand-set rectangle, circle with its portrait pass, or
// the located frame), the points as one undo step, the status, the count,
// and the failures that must leave the open image as it was.

#include <algorithm>

#include "platform/gm2d/StatusBar.h"
#include "pnd/View.h"
#include "pnd/geom/Circle.h"
#include "tests/app/DetectorFixture.h"
#include "tests/app/WindowDriving.h"

namespace apptest {
namespace {

using corvane::NN;
using pnd::Data;

TEST_F(DetectorTest, AHandSetRectangleIsSearchedAsItIs) {
  // The rectangle is 1024 by 512: the working image is its pixels, so the
  // points are the cells exactly.
  const std::vector<std::pair<int, int>> inside{{150, 160}, {300, 200}, {700, 400}, {1000, 550}};
  Photo photo{.name = "rect", .green = nme::Rectangle(0, 0, 1200, 90), .cells = inside};
  photo.cells.emplace_back(50, 50);  // outside the rectangle
  showPhotos({photo});
  auto project = open(0);
  ASSERT_TRUE(project);
  project->setProcessRect(std::make_shared<nme::Rectangle>(100, 100, 1024, 512));
  app->runDetector();
  EXPECT_EQ(rounded(*project->data->points), inside);
  EXPECT_EQ(project->data->status, Data::StatusUnverified);
  EXPECT_EQ(source(0)->get_status(), Data::StatusUnverified);
  // No frame location: the rectangle stays, and only the points' step came.
  EXPECT_EQ(*project->get_processRect(), nme::Rectangle(100, 100, 1024, 512));
  EXPECT_EQ(undoNames(*project), (std::vector<std::string>{"Set processing rect", "Import Results"}));
  EXPECT_EQ(app->countField->text, "4");
}

TEST_F(DetectorTest, ACircleWithFewPointsIsSearchedAgainOnItsSide) {
  // Diameter 100 about (600, 350): the landscape area is x 300-900, y
  // 200-500; the portrait one x 450-750, y 50-650.
  auto firstOf = [](const std::vector<int>& xs, const std::vector<int>& ys, int n) {
    std::vector<std::pair<int, int>> out;
    for (int y : ys)
      for (int x : xs)
        if (int(out.size()) < n) out.emplace_back(x, y);
    return out;
  };
  auto landscapeOnly = [&](int n) { return firstOf({320, 350, 380, 410, 780, 810, 840, 870}, {240, 300, 400, 460}, n); };
  auto portraitOnly = [&](int n) { return firstOf({480, 540, 600, 660, 720}, {80, 140, 560, 620}, n); };
  struct Case {
    const char* name;
    int landscape, portrait;
    bool portraitWins;
  } cases[] = {
      {"the portrait pass finds more", 5, 7, true},
      {"a tie keeps the first pass", 5, 5, false},
      {"ten points: no second pass", 10, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wide = landscapeOnly(c.landscape), tall = portraitOnly(c.portrait);
    Photo photo{.name = "circle", .cells = wide};
    photo.cells.insert(photo.cells.end(), tall.begin(), tall.end());
    showPhotos({photo});
    auto project = open(0);
    ASSERT_TRUE(project);
    project->setProcessCircle(std::make_shared<pnd::Circle>(550, 350, 650, 350));
    app->runDetector();
    EXPECT_TRUE(sameCells(*project->data->points, c.portraitWins ? tall : wide, 1.5));
    EXPECT_FALSE(project->get_processRect());
    app->discardChanges();
    app->projectClose();
  }
}

TEST_F(DetectorTest, WithoutAnAreaTheFrameIsLocatedFirst) {
  // The locator sees the photograph fitted into 512 by 384 at the top-left
  // of its input (a portrait one 192 by 384, as stored): its frame is good
  // to about a working pixel of the image.
  const Photo photos[] = {
      {.name = "landscape", .width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400),
       .cells = {{200, 200}, {500, 300}, {850, 450}}},
      {.name = "portrait", .width = 400, .height = 800, .green = nme::Rectangle(50, 200, 300, 400),
       .cells = {{100, 350}, {200, 400}, {300, 450}}},
  };
  for (const Photo& photo : photos) {
    SCOPED_TRACE(photo.name);
    showPhotos({photo});
    auto project = open(0);
    ASSERT_TRUE(project);
    app->runDetector();
    ASSERT_TRUE(project->get_processRect());
    const nme::Rectangle frame = *project->get_processRect();
    const double workingPixel = std::max(photo.width / 512.0, photo.height / 384.0);
    EXPECT_NEAR(frame.x, photo.green.x, 1.5 * workingPixel);
    EXPECT_NEAR(frame.y, photo.green.y, 1.5 * workingPixel);
    EXPECT_NEAR(frame.width, photo.green.width, 1.5 * workingPixel);
    EXPECT_NEAR(frame.height, photo.green.height, 1.5 * workingPixel);
    EXPECT_TRUE(sameCells(*project->data->points, photo.cells, 1.5));
    EXPECT_EQ(undoNames(*project), (std::vector<std::string>{"Set processing rect", "Import Results"}));
    project->ado->undo();
    EXPECT_TRUE(!project->data->points || project->data->points->empty());
    EXPECT_TRUE(project->get_processRect());
    project->ado->undo();
    EXPECT_FALSE(project->get_processRect());
    app->discardChanges();
    app->projectClose();
  }
}

TEST_F(DetectorTest, APhotographWithoutAFrameIsSearchedWhole) {
  // Through the shipped networks, a photograph of something other than a
  // frame (the background alone, as in a scanned folder that holds other
  // pictures) is searched whole: the located frame is the whole
  // photograph, and nothing is counted in it.  The frame locator's map is
  // flat there, its input's black margin below or beside a photograph that
  // is not 4:3 included (51 and 66 are 16:9, 67 is 3:2), so the rectangle
  // search answers the whole input; the frame stops at the photograph's
  // edges.
  useShippedNetworks();
  for (const char* name : {"51.jpg", "66.jpg", "67.jpg"}) {
    SCOPED_TRACE(name);
    showFiles({std::string(APP_NO_FRAME_PHOTOS) + "/" + name});
    auto project = open(0);
    ASSERT_TRUE(project);
    const double w = project->image->width(), h = project->image->height();
    ASSERT_NE(w / h, 4.0 / 3);
    const double side = std::max(w / 512, h / 384);  // image pixels per locator pixel
    app->runDetector();
    ASSERT_TRUE(project->get_processRect());
    const nme::Rectangle frame = *project->get_processRect();
    EXPECT_GE(frame.x, 0);
    EXPECT_GE(frame.y, 0);
    EXPECT_LE(frame.x, side);
    EXPECT_LE(frame.y, side);
    EXPECT_GE(frame.right(), w - side) << frame.toString();
    EXPECT_GE(frame.bottom(), h - side) << frame.toString();
    EXPECT_LE(frame.right(), w) << frame.toString();
    EXPECT_LE(frame.bottom(), h) << frame.toString();
    EXPECT_TRUE(!project->data->points || project->data->points->empty());
    app->discardChanges();
    app->projectClose();
  }
}

TEST_F(DetectorTest, NoCellReplacesEveryPointAndKeepsTextPoints) {
  showPhotos({{.name = "empty"}});
  auto project = open(0);
  ASSERT_TRUE(project);
  project->setProcessRect(std::make_shared<nme::Rectangle>(100, 100, 1024, 512));
  project->addPoint(std::make_shared<nme::Point>(300, 300), 0);
  project->addPoint(std::make_shared<nme::Point>(400, 300), 0);
  project->addText(std::make_shared<pnd::TextPoint>(350, 350, "missing", corvane::Corvane::MISSING));
  app->runDetector();
  app->runDetector();
  EXPECT_TRUE(project->data->points->empty());
  ASSERT_TRUE(project->data->textPoints);
  EXPECT_EQ(project->data->textPoints->size(), 1u);
  EXPECT_EQ(project->data->status, Data::StatusUnverified);
  EXPECT_EQ(app->countField->text, "0");
  const auto names = undoNames(*project);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 1], "Import Results");
  EXPECT_EQ(names[names.size() - 2], "Import Results");
}

TEST_F(DetectorTest, AWorkingSizedPhotographLeavesTheShownBitmapIntact) {
  const std::vector<std::pair<int, int>> cells{{100, 100}, {300, 200}};
  showPhotos({{.name = "small", .width = 512, .height = 384, .green = nme::Rectangle(40, 40, 400, 200),
               .cells = cells}});
  auto project = open(0);
  ASSERT_TRUE(project);
  const nme::BitmapDataRef shown = project->image;
  app->runDetector();
  EXPECT_EQ(project->image, shown);
  EXPECT_EQ(app->view->bitmap->get_bitmapData(), shown);
  ASSERT_EQ(shown->width(), 512);
  EXPECT_EQ(shown->getPixel32(100, 100), 0xFFFF0000u);
  EXPECT_EQ(shown->getPixel32(200, 60), 0xFF00FF00u);
  EXPECT_TRUE(sameCells(*project->data->points, cells, 1.5));
}

TEST_F(DetectorTest, WithACircleEveryPointIsStoredAndTheCountIsInside) {
  // Circle of radius 50 about (600, 350); two cells inside, three outside
  // it but inside its area.
  const std::vector<std::pair<int, int>> cells{{590, 340}, {620, 370}, {350, 250}, {800, 450}, {700, 220}};
  showPhotos({{.name = "count", .cells = cells}});
  auto project = open(0);
  ASSERT_TRUE(project);
  project->setProcessCircle(std::make_shared<pnd::Circle>(550, 350, 650, 350));
  app->runDetector();
  EXPECT_TRUE(sameCells(*project->data->points, cells, 1.5));
  EXPECT_EQ(app->countField->text, "2");
}

TEST_F(DetectorTest, NoWorkingImageFailsBeforeAnyNetworkRuns) {
  showPhotos({{.name = "nosize"}});
  auto project = open(0);
  ASSERT_TRUE(project);
  source(0)->srcWidth = 0;
  try {
    app->runDetector();
    FAIL() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "No working image for nosize");
  }
  EXPECT_FALSE(NN::crvModel);
  EXPECT_TRUE(project->ado->edits.empty());
}

TEST_F(DetectorTest, AMapThatNowhereShowsAFrameSearchesTheWholePhotograph) {
  // The frame locator's map nowhere reaching one half: no frame in view.
  // The rectangle search alone would box the top-left working pixel of a
  // map of zeros (a speck, or for a small photograph less than one image
  // pixel: "No frame found"), or the brightest patch of a faint one.  The
  // frame is the whole photograph, in its own undo step, and the detector
  // searches all of it.
  // Cells three pixels across, so they stay peaks in the working image of
  // the whole 1200 by 700 photograph, drawn at 0.73; green 8 of 255 is
  // under the fixture locator's 0.5.
  const Photo photos[] = {
      {.name = "nothing green", .cells = {{1000, 600}}, .cellSide = 3},
      {.name = "a faint green patch", .green = nme::Rectangle(100, 100, 300, 200), .cells = {{1000, 600}},
       .greenColour = 0xFF000800u, .cellSide = 3},
      {.name = "small, nothing green", .width = 64, .height = 48, .cells = {{50, 40}}, .cellSide = 3},
  };
  for (const Photo& c : photos) {
    SCOPED_TRACE(c.name);
    showPhotos({c});
    auto project = open(0);
    ASSERT_TRUE(project);
    app->doTrayDetection();
    ASSERT_TRUE(project->get_processRect());
    const nme::Rectangle r = *project->get_processRect();
    // The loader's transform may differ from 1 / s by under a working pixel.
    const double workingPixel = std::max(c.width / 512.0, c.height / 384.0);
    EXPECT_NEAR(r.x, 0, 1e-9);
    EXPECT_NEAR(r.y, 0, 1e-9);
    EXPECT_NEAR(r.width, c.width, workingPixel) << r.toString();
    EXPECT_NEAR(r.height, c.height, workingPixel) << r.toString();
    EXPECT_LE(r.right(), c.width);
    EXPECT_LE(r.bottom(), c.height);
    EXPECT_EQ(undoNames(*project), std::vector<std::string>{"Set processing rect"});
    EXPECT_TRUE(tracedStarting("No frame found").empty());
    app->runDetector();
    ASSERT_TRUE(project->data->points);
    EXPECT_TRUE(sameCells(*project->data->points, c.cells, 1.5));
    app->discardChanges();
    app->projectClose();
  }
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// The user's way with the shipped networks: the sample photograph opened,
// the detector run with no area marked; then the same photograph turned
// grey (a monochrome camera, a scanner's grey mode, a picture a user made
// grey).  Its dark brown caps differ from the open comb mostly in colour,
// so grey it is a hard case: it is to give well over half the count (the
// networks trained on colour alone found a fifth).
TEST_F(AppTest, TheSamplePhotographWithTheShippedNetworks) {
  start();
  photoFolder = std::make_unique<pndtest::TempFolder>();
  const std::string colour = photoFolder->path() + "/Brood.jpg", grey = photoFolder->path() + "/Grey.jpg";
  fs::copy_file(APP_SAMPLE_PHOTO, colour);
  {
    std::string error;
    auto photo = nme::BitmapData::load(colour, nullptr, &error);
    ASSERT_TRUE(photo) << error;
    turnGrey(*photo);
    photo->save(grey, "jpg", 0.9);
  }
  auto dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{colour, grey}, false);
  app->dataset = dataset;
  app->srcView->setDataset(dataset);
  size_t counted[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "as stored" : "turned grey");
    app->loadSourceInfo(dataset->getSourceList()[i]);
    auto project = app->project;
    ASSERT_TRUE(project);
    app->runDetector();
    ASSERT_TRUE(project->get_processRect());
    const nme::Rectangle frame = *project->get_processRect();
    EXPECT_GE(frame.width, 0.4 * project->image->width());
    ASSERT_TRUE(project->data->points);
    counted[i] = project->data->points->size();
    EXPECT_GT(counted[i], 300u);
    for (const auto& p : *project->data->points)
      ASSERT_TRUE(frame.x - 8 <= p->x && p->x <= frame.right() + 8 && frame.y - 8 <= p->y &&
                  p->y <= frame.bottom() + 8)
          << p->toString() << " lies outside the frame";
    EXPECT_EQ(app->countField->text, std::to_string(counted[i]));
    app->discardChanges();
    app->projectClose();
  }
  EXPECT_GE(double(counted[1]), 0.55 * double(counted[0]));
  EXPECT_LE(counted[1], counted[0]);
}

}  // namespace
}  // namespace apptest
