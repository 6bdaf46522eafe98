// Phone photographs whose orientation tag says they were held turned or
// mirrored are used as stored, on every road a photograph takes: the bitmap
// the view shows, the detector on the open image and the batch job (its
// shared decode reduced to 1/2 here) see the same pixels, so the labels'
// coordinates, the frame and the cells are those of the untagged file.

#include <algorithm>
#include <string>

#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using corvane::Corvane;

// An EXIF APP1 segment whose first directory holds only the orientation.
std::string orientationSegment(int orientation) {
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 32);
  exif[24] = char(orientation);
  const size_t length = exif.size() + 2;
  return std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif;
}

class OrientationTest : public DetectorTest {};

TEST_F(OrientationTest, EveryOrientationTagIsIgnoredOnEveryRoad) {
  // 2880 x 1792: the batch job decodes at 1/2.  Black, a green frame and
  // red blocks of 32 pixels, all on 16-pixel block edges so the JPEG keeps
  // them sharp.  Nothing is symmetric: a turned or mirrored picture shows.
  constexpr int kWidth = 2880, kHeight = 1792;
  const nme::Rectangle frame(320, 256, 2240, 1280);
  const std::vector<std::pair<int, int>> blocks{{480, 400}, {1200, 560}, {2000, 1184}, {800, 1312}, {2256, 432}};
  auto picture = nme::BitmapData::create(kWidth, kHeight, false, 0xFF000000u);
  picture->fillRect(frame, 0xFF00FF00u);
  for (auto [x, y] : blocks) picture->fillRect(nme::Rectangle(x, y, 32, 32), 0xFFFF0000u);
  const std::string jpeg = picture->encode("jpg", 0.95).toString();

  images = std::make_unique<pndtest::TempFolder>();
  std::vector<std::string> paths{images->path() + "/untagged.jpg"};
  nme::ByteArray::fromString(jpeg).writeFile(paths[0]);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    std::string tagged = jpeg;
    tagged.insert(2, orientationSegment(orientation));
    paths.push_back(images->path() + "/o" + std::to_string(orientation) + ".jpg");
    nme::ByteArray::fromString(tagged).writeFile(paths.back());
  }
  dataset = pnd::Dataset::create(std::nullopt, paths, false);
  app->dataset = dataset;
  app->srcView->setDataset(dataset);

  struct Seen {
    int width = 0, height = 0;
    std::vector<uint32_t> shown;  // the open image's pixels
    std::vector<std::pair<int, int>> detected, batch;
    nme::Rectangle detectedFrame, batchFrame;
  };
  auto see = [&](int i) {
    Seen seen;
    const auto project = open(i);
    if (!project || !project->image) return seen;
    seen.width = project->image->width();
    seen.height = project->image->height();
    seen.shown = project->image->getPixels();
    app->runDetector();
    seen.detected = rounded(*project->data->points);
    seen.detectedFrame = *project->get_processRect();
    // A fresh dataset: the batch job learns the size from the file itself.
    const auto alone = pnd::Dataset::create(std::nullopt, std::vector<std::string>{paths[size_t(i)]}, false);
    Corvane::JobStages stages;
    const auto data = Corvane::runAsyncJob(*alone->getSourceList().front(), Corvane::JobOptions{}, &stages);
    EXPECT_EQ(stages.denominator, 2);
    seen.batch = rounded(*data->points);
    seen.batchFrame = *data->get_mainRect();
    return seen;
  };

  const Seen stored = see(0);
  ASSERT_EQ(stored.width, kWidth);
  ASSERT_EQ(stored.height, kHeight);
  // The untagged file: every block found where it lies, by both roads.
  std::vector<std::pair<int, int>> centres;
  for (auto [x, y] : blocks) centres.emplace_back(x + 16, y + 16);
  auto asPoints = [](const std::vector<std::pair<int, int>>& xy) {
    pnd::PointList out;
    for (auto [x, y] : xy) out.push_back(std::make_shared<nme::Point>(x, y));
    return out;
  };
  EXPECT_TRUE(sameCells(asPoints(stored.detected), centres, 8));
  EXPECT_TRUE(sameCells(asPoints(stored.batch), centres, 8));
  EXPECT_NEAR(stored.detectedFrame.x, frame.x, 16);
  EXPECT_NEAR(stored.batchFrame.right(), frame.right(), 16);

  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const Seen tagged = see(orientation);
    ASSERT_EQ(tagged.width, kWidth);
    ASSERT_EQ(tagged.height, kHeight);
    EXPECT_TRUE(tagged.shown == stored.shown) << "the shown pixels differ";
    EXPECT_EQ(tagged.detected, stored.detected);
    EXPECT_EQ(tagged.detectedFrame, stored.detectedFrame);
    EXPECT_EQ(tagged.batch, stored.batch);
    EXPECT_EQ(tagged.batchFrame, stored.batchFrame);
    EXPECT_EQ(source(orientation)->srcWidth.load(), kWidth);
    EXPECT_EQ(source(orientation)->srcHeight.load(), kHeight);
  }
}

}  // namespace
}  // namespace apptest
