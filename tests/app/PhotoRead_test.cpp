// How the batch job reads the photograph: one decode shared by both working
// images, reduced by the kit's scaled JPEG decode as far as they allow,
// against the loader reading the file for each; the reduction rule; and a
// frame too small for the reduction, decoded again.

#include <cmath>
#include <filesystem>

#include "app/WorkingImage.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using corvane::Corvane;

TEST(PhotoReadRule, TheReductionNeverEnlarges) {
  struct Case {
    double scale;
    int denominator;
  } cases[] = {{2.0, 1},   {1.0, 1}, {0.51, 1},  {0.5, 2},  {0.3, 2}, {0.25, 4},     {0.13, 4},
               {0.125, 8}, {0.01, 8}, {0.0, 1}, {-1.0, 1}, {NAN, 1},  {INFINITY, 1}};
  for (const Case& c : cases) EXPECT_EQ(corvane::decodeDenominator(c.scale), c.denominator) << c.scale;
}

// A dataset of one photograph, its size not known yet.
pnd::DatasetRef photoReadDataset(const std::string& path) {
  return pnd::Dataset::create(std::nullopt, std::vector<std::string>{path}, false);
}
pnd::SourceInfo& onlySource(const pnd::DatasetRef& dataset) { return *dataset->getSourceList().front(); }

// The sample photograph as it is and scaled to 4000 x 3000 (12 megapixels),
// with the shipped networks: the shared reduced decode finds the frame and
// the cells the two full reads find, within the reduction's blur.
TEST_F(AppTest, OneSharedReducedDecodeFindsWhatTwoFullReadsFind) {
  start();
  photoFolder = std::make_unique<pndtest::TempFolder>();
  const std::string brood = photoFolder->path() + "/Brood.jpg", large = photoFolder->path() + "/Large.jpg";
  fs::copy_file(APP_SAMPLE_PHOTO, brood);
  {
    const auto sample = nme::BitmapData::load(APP_SAMPLE_PHOTO);
    ASSERT_TRUE(sample);
    auto big = nme::BitmapData::create(4000, 3000, false);
    const nme::Matrix scale(4000.0 / sample->width(), 0, 0, 3000.0 / sample->height(), 0, 0);
    big->draw(*sample, &scale, nullptr, nullptr, nullptr, true);
    big->save(large, "jpg");
  }
  struct Case {
    std::string path;
    int width, denominator;
  } cases[] = {{brood, 2304, 1}, {large, 4000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto twoReads = Corvane::runAsyncJob(onlySource(photoReadDataset(c.path)), Corvane::JobOptions{.shared = false});
    Corvane::JobStages stages;
    const auto dataset = photoReadDataset(c.path);
    const auto shared = Corvane::runAsyncJob(onlySource(dataset), Corvane::JobOptions{}, &stages);
    EXPECT_EQ(onlySource(dataset).srcWidth.load(), c.width) << "the size learnt from the header";
    EXPECT_EQ(stages.denominator, c.denominator);
    EXPECT_FALSE(stages.workingImageReread);
    ASSERT_TRUE(twoReads->points && shared->points);

    const nme::Rectangle a = *twoReads->get_mainRect(), b = *shared->get_mainRect();
    const double near = 0.01 * c.width;
    EXPECT_NEAR(a.x, b.x, near);
    EXPECT_NEAR(a.y, b.y, near);
    EXPECT_NEAR(a.right(), b.right(), near);
    EXPECT_NEAR(a.bottom(), b.bottom(), near);

    // Counts within 3 %, and nearly every cell found again within a fifth
    // of a cell's spacing (the thinning distance in image pixels).
    const size_t n = twoReads->points->size(), m = shared->points->size();
    ASSERT_GT(n, 300u);
    EXPECT_LE(std::abs(double(n) - double(m)), 0.03 * double(n)) << n << " against " << m;
    const double cellPixels = a.width / Corvane::cellWidth;
    int matched = 0;
    for (const auto& p : *twoReads->points) {
      bool found = false;
      for (const auto& q : *shared->points) found = found || std::hypot(p->x - q->x, p->y - q->y) <= 2 * cellPixels;
      matched += found;
    }
    EXPECT_GE(matched, int(0.95 * double(n))) << "of " << n;
  }
}

// A frame under three quarters of a 12-megapixel photograph: the reduced
// photograph would be enlarged for the cell network, so it is decoded again
// at the reduction that frame allows.  A frame standing in the photograph
// lies on its side in the cell network's picture, which the reduced decode
// serves at its own scale.
class PhotoReadTest : public DetectorTest {};

TEST_F(PhotoReadTest, ASmallFrameIsDecodedAgainAtItsOwnReduction) {
  struct Case {
    const char* name;
    nme::Rectangle frame;
    bool reread;
  } cases[] = {{"lying", nme::Rectangle(1000, 800, 1200, 900), true},
               {"standing", nme::Rectangle(1300, 100, 1400, 2800), false}};
  photoFolder = std::make_unique<pndtest::TempFolder>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = photoFolder->path() + "/" + c.name + ".jpg";
    auto photo = nme::BitmapData::create(4000, 3000, false, 0xFF000000u);
    photo->fillRect(c.frame, 0xFF00FF00u);
    photo->save(path, "jpg");

    Corvane::JobStages stages;
    const auto shared = Corvane::runAsyncJob(onlySource(photoReadDataset(path)), Corvane::JobOptions{}, &stages);
    EXPECT_EQ(stages.denominator, 2);
    EXPECT_EQ(stages.workingImageReread, c.reread);
    const nme::Rectangle frame = *shared->get_mainRect();
    EXPECT_NEAR(frame.x, c.frame.x, 40);
    EXPECT_NEAR(frame.width, c.frame.width, 80);
    EXPECT_NEAR(frame.height, c.frame.height, 80);
  }
}

// A photograph replaced under its name by a smaller one (4800 x 2800
// recorded, 1200 x 700 now), JPEG and PNG: the batch job reads the size
// from the file, not the record, and finds the frame and the cells where
// they lie in the photograph as it is; the source records the new size.
TEST_F(PhotoReadTest, APhotographReplacedByASmallerOneIsReadAtItsOwnSize) {
  // On 16-pixel block edges, so the JPEG keeps them sharp.
  const nme::Rectangle frame(96, 96, 1008, 496);
  const std::vector<std::pair<int, int>> blocks{{192, 192}, {592, 352}, {992, 496}};
  auto picture = nme::BitmapData::create(1200, 700, false, 0xFF000000u);
  picture->fillRect(frame, 0xFF00FF00u);
  for (auto [x, y] : blocks) picture->fillRect(nme::Rectangle(x, y, 16, 16), 0xFFFF0000u);
  std::vector<std::pair<int, int>> centres;
  for (auto [x, y] : blocks) centres.emplace_back(x + 8, y + 8);
  photoFolder = std::make_unique<pndtest::TempFolder>();
  for (const char* format : {"jpg", "png"}) {
    SCOPED_TRACE(format);
    const std::string path = photoFolder->path() + "/replaced." + format;
    picture->save(path, format);
    const auto dataset = photoReadDataset(path);
    pnd::SourceInfo& source = onlySource(dataset);
    source.srcWidth = 4800;
    source.srcHeight = 2800;
    const auto data = Corvane::runAsyncJob(source);
    EXPECT_EQ(source.srcWidth.load(), 1200);
    EXPECT_EQ(source.srcHeight.load(), 700);
    const nme::Rectangle found = *data->get_mainRect();
    EXPECT_NEAR(found.x, frame.x, 8);
    EXPECT_NEAR(found.y, frame.y, 8);
    EXPECT_NEAR(found.right(), frame.right(), 8);
    EXPECT_NEAR(found.bottom(), frame.bottom(), 8);
    EXPECT_TRUE(sameCells(*data->points, centres, 4));
  }
}

}  // namespace
}  // namespace apptest
