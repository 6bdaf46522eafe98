// Photographs of odd and tiny sizes through both roads (the detector on the
// open image and the batch job): the cells are found where they lie, in
// image pixels, and both locate the same frame.

#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using corvane::Corvane;

class PhotoSizesTest : public DetectorTest {};

TEST_F(PhotoSizesTest, OddSizesFindTheCellsWhereTheyLie) {
  // Each frame is drawn at least at its own size: a cell is one red pixel.
  const std::vector<Photo> photos{
      {.name = "odd", .width = 1001, .height = 601, .green = nme::Rectangle(101, 51, 799, 499),
       .cells = {{150, 100}, {501, 301}, {850, 520}}},
      {.name = "portrait", .width = 301, .height = 603, .green = nme::Rectangle(13, 41, 255, 501),
       .cells = {{40, 80}, {150, 300}, {250, 520}}},
      {.name = "narrow", .width = 333, .height = 75, .green = nme::Rectangle(0, 0, 333, 75),
       .cells = {{40, 30}, {200, 40}, {300, 50}}},
      {.name = "small", .width = 37, .height = 29, .green = nme::Rectangle(0, 0, 37, 29), .cells = {{18, 14}}},
  };
  showPhotos(photos);
  for (const Photo& p : photos) {
    SCOPED_TRACE(p.name);
    // The dataset lists its sources by name.
    int i = 0;
    while (source(i)->getName().find(p.name) == std::string::npos) ++i;
    const auto batch = Corvane::runAsyncJob(*source(i));
    ASSERT_TRUE(batch->points);
    EXPECT_TRUE(sameCells(*batch->points, p.cells, 1.5));

    app->projectClose();  // the last photograph's detections are not kept
    const auto project = open(i);
    ASSERT_TRUE(project && project->image);
    app->runDetector();
    EXPECT_TRUE(sameCells(*project->data->points, p.cells, 1.5));
    EXPECT_EQ(*project->get_processRect(), *batch->get_mainRect()) << "both roads locate one frame";
  }
}

}  // namespace
}  // namespace apptest
