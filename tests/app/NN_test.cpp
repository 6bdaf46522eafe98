// The application's networks: built lazily from the embedded files, rebuilt
// for a new back end, run on bitmaps; and the normal path on the sample
// photograph (frame location, then cells).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/NN.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "pnd/Counter.h"
#include "pnd/NNPoints.h"
#include "pnd/NNUtils.h"
#include "pnd/nn/NNTestSupport.h"
#include "tests/pnd/support/DatasetFolder.h"
#include "tessel/host/NmeTools.h"

using corvane::NN;
using pnd::NNUtils;
using tensortest::errorOf;

namespace {

// Back to the state at start-up: no networks, no file names, the processor.
void forgetNetworks() {
  // NN keeps its networks, recorded back end and file names in static members, so they outlast a
  // test. Clearing all of them makes the next createModels() build from scratch, with the embedded
  // networks unless a test names other files.
  NN::crvModel.reset();
  NN::trayModel.reset();
  NN::currentAccelerator.reset();
  NN::nnFilename.reset();
  NN::nnTrayName.reset();
  NNUtils::setAccelerator(nullptr);
}

// Binds the model classes before each test and drops the accelerator after it. The networks and
// file names are not reset here: a test that needs a fresh start calls forgetNetworks() itself,
// and those that set file names call it again at the end, so that later tests get the embedded
// networks.
class NNTest : public ::testing::Test {
 protected:
  void SetUp() override { nntest::bindModelClasses(); }
  void TearDown() override { NNUtils::setAccelerator(nullptr); }
};

}  // namespace

TEST_F(NNTest, BothNetworksBuiltOnFirstUseAndForEachBackEnd) {
  forgetNetworks();
  const auto cell = NN::getCrvModel();
  ASSERT_TRUE(cell);
  ASSERT_TRUE(NN::trayModel) << "the frame locator is built too";
  EXPECT_EQ(cell->width, 1024);
  EXPECT_EQ(cell->height, 512);
  EXPECT_EQ(NN::trayModel->width, 512);
  EXPECT_EQ(NN::trayModel->height, 384);
  // Holding the old networks in cell and tray keeps their addresses taken, so the inequality
  // checks after the rebuild cannot be fooled by a new object placed where an old one was.
  const auto tray = NN::trayModel;
  NN::createModels();
  EXPECT_EQ(NN::crvModel, cell) << "built once per back end";
  EXPECT_EQ(NN::trayModel, tray);

  // A back end is told apart by its object: a newly made Accelerator counts as a change, while a
  // further createModels() with the same one builds nothing.
  NNUtils::setAccelerator(std::make_shared<tessel::Accelerator>());
  NN::createModels();
  EXPECT_NE(NN::crvModel, cell);
  EXPECT_NE(NN::trayModel, tray);
  EXPECT_EQ(NN::currentAccelerator, NNUtils::getAccelerator());
  const auto rebuilt = NN::crvModel;
  NN::createModels();
  EXPECT_EQ(NN::crvModel, rebuilt);
}

TEST_F(NNTest, EmbeddedBytesAndNamedFiles) {
  NN::registerAssets();
  const auto bytes = NNUtils::byteLoader("crvs.tsx");
  ASSERT_TRUE(bytes);
  // Only the length is compared with the file on disk, not the contents.
  EXPECT_EQ(bytes->length(), nntest::readFile(std::string(APP_NETWORKS) + "/crvs.tsx").size());

  forgetNetworks();
  NN::nnFilename = "/nonexistent/crvs.tsx";
  EXPECT_EQ(errorOf([] { NN::createModels(); }), "Could not open file /nonexistent/crvs.tsx");
  // The failed call left no network behind, so createModels() builds now although the back end is
  // still the same. With networks already in place it would not; see
  // AFailedRebuildKeepsTheNetworksInUse.
  NN::nnFilename = std::string(NN_TEST_DATA) + "/peaks.tsx";
  NN::nnTrayName = std::string(NN_TEST_DATA) + "/peaks.tsx";
  NN::createModels();
  ASSERT_TRUE(NN::crvModel) << "with no network before, the next call tries again";
  // The embedded cell network has a width of 1024 and peaks.tsx sets none, so a missing width
  // shows which of the two was loaded.
  EXPECT_FALSE(NN::crvModel->width) << "the named file, not the asset";
  forgetNetworks();
}

TEST_F(NNTest, RunModelGivesOneValuePerBitmapPixel) {
  forgetNetworks();
  // The bitmap is as wide as the frame locator's input but lower, 288 against 384 rows. The map
  // must come back in the bitmap's size, not the network's.
  auto bitmap = nme::BitmapData::create(512, 288, false, 0xFF806040);
  NN::createModels();
  const pnd::OutputArray map =
      NN::runModel(*NN::trayModel, *bitmap, tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE);
  EXPECT_EQ(map.toString(), "OutputArray(512,288,1)");
  EXPECT_EQ(map.data.size(), 512u * 288u);
  // One side too large is enough to be refused: 600 exceeds 512, though 100 rows would fit. The
  // message comes from runModel, which calcTray goes through.
  auto wide = nme::BitmapData::create(600, 100, false);
  EXPECT_EQ(errorOf([&] { NN::calcTray(*wide); }), "NN.runModel - image 600x100 larger than the network's input 512x384");
}

TEST_F(NNTest, FrameThenCellsOnTheSamplePhotograph) {
  std::string error;
  const auto photo = nme::BitmapData::load(APP_SAMPLE_PHOTO, nullptr, &error);
  ASSERT_TRUE(photo) << error;
  const auto fitted = tessel::NmeTools::fitBitmap(*photo, 512, 384);
  ASSERT_EQ(fitted->width(), 512);
  ASSERT_EQ(fitted->height(), 384);

  NN::createModels();
  const pnd::OutputArray map = NN::runModel(*NN::trayModel, *fitted, 6);
  EXPECT_EQ(map.toString(), "OutputArray(512,384,1)");
  const nme::Rectangle r = NN::calcTray(*fitted);
  // calcTray must agree with running the network and searching its map by hand, here with the same
  // bitmap.
  const nme::Rectangle again = pnd::Counter::findRect(map);
  EXPECT_EQ(r.x, again.x);
  EXPECT_EQ(r.width, again.width);
  // The frame spans most of the width and about half the height of the
  // picture; loose bounds, the networks are retrained from time to time.
  EXPECT_GE(r.x, 0);
  EXPECT_GE(r.y, 0);
  EXPECT_LE(r.right(), 512);
  EXPECT_LE(r.bottom(), 384);
  // The lower bounds are 204.8 pixels of width and 115.2 of height in the fitted picture.
  EXPECT_GE(r.width, 0.4 * 512) << r.x << " " << r.y << " " << r.width << " " << r.height;
  EXPECT_GE(r.height, 0.3 * 384) << r.x << " " << r.y << " " << r.width << " " << r.height;

  // The frame in photograph pixels, scaled to cover 1024 x 512, centred.
  const double f = double(photo->width()) / fitted->width();
  // The frame was found in the fitted picture; f takes it back to photograph pixels. One factor
  // serves both axes, so the fit must have kept the proportions.
  const nme::Rectangle area(r.x * f, r.y * f, r.width * f, r.height * f);
  // The larger ratio makes the frame cover the working image. For a frame of 2000 x 800 the ratios
  // are 0.512 and 0.64; 0.64 gives 1280 x 512, with 128 pixels cut off at each side, whereas 0.512
  // would fill only about 410 of the 512 rows.
  const double s = std::max(1024 / area.width, 512 / area.height);
  // The offsets put the frame's centre at (512, 256), the middle of the working image.
  nme::Matrix toWorking(s, 0, 0, s, 512 - s * (area.x + area.width / 2), 256 - s * (area.y + area.height / 2));
  auto working = nme::BitmapData::create(1024, 512, false, 0xFF808080);
  working->draw(*photo, &toWorking, nullptr, nullptr, nullptr, true);
  // Inverted on a copy, since invert() changes the matrix in place. processImage uses it to give
  // the cells in photograph pixels.
  nme::Matrix toPhoto = toWorking;
  toPhoto.invert();

  const auto cells = pnd::NNPoints::processImage(*NN::getCrvModel(), *working, &toPhoto);
  EXPECT_GT(cells.size(), 300u);
  // The working image shows no more than the frame, so cells mapped back correctly fall inside it;
  // 8 photograph pixels are allowed for those at the edge.
  for (const auto& p : cells) {
    ASSERT_TRUE(area.x - 8 <= p->x && p->x <= area.right() + 8 && area.y - 8 <= p->y && p->y <= area.bottom() + 8)
        << p->toString() << " lies outside the frame";
  }
}

// Networks rebuilt while in use (a back-end change during a batch): a user
// keeps the network it took, which goes when its last user ends.
TEST_F(NNTest, ReplacedNetworksLiveAsLongAsTheirUsers) {
  forgetNetworks();
  NN::nnFilename = std::string(NN_TEST_DATA) + "/peaks.tsx";
  NN::nnTrayName = std::string(NN_TEST_DATA) + "/frame.tsx";
  std::shared_ptr<tessel::TqxModel> running = NN::getCrvModel();
  // Weak pointers watch both networks without keeping them alive; running is the only strong
  // reference the test holds.
  const std::weak_ptr<tessel::TqxModel> oldCell = running, oldTray = NN::getTrayModel();

  NNUtils::setAccelerator(std::make_shared<tessel::Accelerator>());
  // Asking for the cell network alone replaces the frame locator as well, which is why oldTray
  // expires.
  const auto rebuilt = NN::getCrvModel();
  EXPECT_NE(rebuilt, running);
  EXPECT_TRUE(oldTray.expired()) << "nobody held the old frame locator";
  EXPECT_FALSE(oldCell.expired()) << "the running job keeps its network";
  auto bitmap = nme::BitmapData::create(16, 8, false, 0xFF000000u);
  bitmap->setPixel32(5, 4, 0xFFFF0000u);
  EXPECT_EQ(pnd::NNPoints::processImage(*running, *bitmap).size(), 1u);
  running.reset();
  EXPECT_TRUE(oldCell.expired());
  forgetNetworks();
}

// A failed rebuild for a new back end leaves the networks in use and is not
// tried again until the back end changes once more.
TEST_F(NNTest, AFailedRebuildKeepsTheNetworksInUse) {
  forgetNetworks();
  NN::nnFilename = std::string(NN_TEST_DATA) + "/peaks.tsx";
  NN::nnTrayName = std::string(NN_TEST_DATA) + "/frame.tsx";
  const auto first = NN::getCrvModel();
  const auto firstTray = NN::trayModel;
  const auto accelerator = std::make_shared<tessel::Accelerator>();
  NNUtils::setAccelerator(accelerator);
  // Only the cell network's file is broken, yet the frame locator must stay the old one too: the
  // pair is not half replaced.
  NN::nnFilename = "/nonexistent/crvs.tsx";
  EXPECT_EQ(errorOf([] { NN::createModels(); }), "Could not open file /nonexistent/crvs.tsx");
  EXPECT_EQ(NN::currentAccelerator, accelerator) << "recorded before the build";
  EXPECT_EQ(errorOf([] { NN::createModels(); }), "") << "not tried again for the same back end";
  EXPECT_EQ(NN::getCrvModel(), first) << "the networks in use stay";
  EXPECT_EQ(NN::trayModel, firstTray);
  NN::nnFilename = std::string(NN_TEST_DATA) + "/peaks.tsx";
  // Correcting the file name is not enough, because the failed back end is already recorded; a
  // different Accelerator sets off the next build.
  NNUtils::setAccelerator(std::make_shared<tessel::Accelerator>());
  EXPECT_NE(NN::getCrvModel(), first) << "another back end builds again";
  forgetNetworks();
}

// A frame-locator file that is missing or damaged: the first use fails with
// the reason, the cell network stays usable (a hand-set processing area),
// and locating the frame names the network and the reason.
TEST_F(NNTest, ABrokenFrameLocatorLeavesTheCellNetworkUsable) {
  pndtest::TempFolder folder;
  const std::string damaged = folder.path() + "/tray.tsx";
  {
    std::vector<uint8_t> bytes = nntest::readFile(std::string(NN_TEST_DATA) + "/frame.tsx");
    bytes.resize(bytes.size() / 2);  // cut off in the middle
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before a network is built from it.
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  for (const std::string& trayFile : {damaged, std::string("/nonexistent/tray.tsx")}) {
    SCOPED_TRACE(trayFile);
    forgetNetworks();
    NN::nnFilename = std::string(NN_TEST_DATA) + "/peaks.tsx";
    NN::nnTrayName = trayFile;
    std::string reason;
    try {
      NN::createModels();
    } catch (const std::exception& e) {
      reason = e.what();
    }
    ASSERT_NE(reason, "");
    auto bitmap = nme::BitmapData::create(16, 8, false, 0xFF000000u);
    bitmap->setPixel32(5, 4, 0xFFFF0000u);
    // The first call threw, but the cell network was built and is handed out without another
    // error. The single red pixel on black gives exactly one point.
    EXPECT_EQ(pnd::NNPoints::processImage(*NN::getCrvModel(), *bitmap).size(), 1u);
    // Only the damaged file's message is checked for this prefix; rfind from position 0 tests that
    // the text starts with it.
    if (trayFile == damaged) {
      EXPECT_EQ(reason.rfind("NN - could not build network " + damaged + ": ", 0), 0u) << reason;
    }
    // The reason is kept from the failed build and given again word for word.
    EXPECT_EQ(errorOf([&] { NN::calcTray(*bitmap); }), reason);
  }
  forgetNetworks();
}

TEST_F(NNTest, RunModelLeavesTheBitmapIntact) {
  forgetNetworks();
  NN::nnFilename = std::string(NN_TEST_DATA) + "/peaks.tsx";
  NN::nnTrayName = std::string(NN_TEST_DATA) + "/frame.tsx";
  auto shown = nme::BitmapData::create(64, 48, false, 0xFF204060u);
  shown->setPixel32(10, 20, 0xFFFF0000u);
  // Reads the bitmap afresh at each call, so the same lambda gives the state before and after the
  // runs.
  auto pixels = [&] {
    std::vector<uint32_t> out;
    for (int y = 0; y < shown->height(); ++y)
      for (int x = 0; x < shown->width(); ++x) out.push_back(shown->getPixel32(x, y));
    return out;
  };
  const auto before = pixels();
  // The results are ignored; what counts is that neither the direct run nor the one through
  // calcTray writes its input preparation back into the caller's bitmap.
  NN::runModel(*NN::getCrvModel(), *shown, tessel::NmeTools::TRANS_128_MEAN | tessel::NmeTools::TRANS_UNIT_SCALE);
  NN::calcTray(*shown);
  ASSERT_EQ(shown->width(), 64);
  EXPECT_EQ(pixels(), before);
  forgetNetworks();
}
