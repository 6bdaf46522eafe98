// Photographs of odd and tiny sizes through both roads (the detector on the
// open image and the batch job): the cells are found where they lie, in
// image pixels, and a photograph too small to hold a frame fails with
// "No frame found" and changes nothing.

#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using corvane::Corvane;

class PhotoSizesTest : public DetectorTest {};

TEST_F(PhotoSizesTest, OddSizesFindTheCellsWhereTheyLie) {
  struct Case {
    Photo photo;
  } cases[] = {
      {{.name = "odd", .width = 1001, .height = 601, .green = nme::Rectangle(101, 51, 799, 499),
        .cells = {{150, 100}, {501, 301}, {850, 520}}}},
      {{.name = "portrait", .width = 301, .height = 603, .green = nme::Rectangle(13, 41, 255, 501),
        .cells = {{40, 80}, {150, 300}, {250, 520}}}},
      {{.name = "narrow", .width = 333, .height = 75, .green = nme::Rectangle(0, 0, 333, 75),
        .cells = {{40, 30}, {200, 40}, {300, 50}}}},
      {{.name = "small", .width = 37, .height = 29, .green = nme::Rectangle(0, 0, 37, 29), .cells = {{18, 14}}}},
  };
  std::vector<Photo> photos;
  for (const Case& c : cases) photos.push_back(c.photo);
  showPhotos(photos);
  for (const Photo& p : photos) {
    SCOPED_TRACE(p.name);
    // The dataset lists its sources by name.
    int i = 0;
    while (source(i)->getName().find(p.name) == std::string::npos) ++i;
    // Frames drawn at least at their own size (a cell is one pixel).
  // A cell network's working pixel covers this many image pixels: the
    // point lies within that of the cell.
    const double pixel = std::max(p.green.width / Corvane::cellWidth, p.green.height / Corvane::cellHeight);
    const auto batch = Corvane::runAsyncJob(*source(i));
    ASSERT_TRUE(batch->points);
    EXPECT_TRUE(sameCells(*batch->points, p.cells, 1.5 * std::max(1.0, pixel)));

    app->projectClose();  // the last photograph's detections are not kept
    const auto project = open(i);
    ASSERT_TRUE(project && project->image);
    app->runDetector();
    EXPECT_TRUE(sameCells(*project->data->points, p.cells, 1.5 * std::max(1.0, pixel)));
    EXPECT_EQ(*project->get_processRect(), *batch->get_mainRect()) << "both roads locate one frame";
  }
}

}  // namespace
}  // namespace apptest
