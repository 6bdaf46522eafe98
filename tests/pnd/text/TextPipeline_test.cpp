// The depth-mark reading task from a photograph: its stages up to the
// network that is missing, the results kept when a stage fails, and the
// dumps of text areas.
#include <gtest/gtest.h>

#include <filesystem>

#include "pnd/NNCores.h"
#include "pnd/NNText.h"
#include "pnd/NNUtils.h"
#include "pnd/cores/CoresTestSupport.h"

namespace pnd {
namespace {

class TextPipeline : public corestest::CoresTest {
 protected:
  void SetUp() override {
    corestest::CoresTest::SetUp();
    savedLoader_ = NNUtils::byteLoader;
    NNUtils::byteLoader = [this](const std::string& name) -> nme::ByteArrayRef {
      asked.push_back(name);
      return nullptr;
    };
  }
  void TearDown() override {
    NNUtils::byteLoader = savedLoader_;
    NNText::WIDTH = 800;
    NNText::HEIGHT = 608;
    corestest::CoresTest::TearDown();
  }

  // A tray photograph 192 x 128: three white rows of core on black, which
  // the core network (a pick of channel 0, raised by 0.5 so white reads 1)
  // sees in a 96 x 64 working image.
  nme::BitmapDataRef trayPhoto() {
    NNText::WIDTH = 96;
    NNText::HEIGHT = 64;
    NNCores::distanceModel = corestest::pickModel({0}, 96, 64, 0.5f);
    seedRandom(11);
    auto b = nme::BitmapData::create(192, 128, false, 0xFF000000);
    for (int row = 0; row < 3; ++row) b->fillRect(nme::Rectangle(16, 12 + 40 * row, 160, 24), 0xFFFFFFFF);
    return b;
  }

  std::vector<std::string> asked;

 private:
  NNUtils::ByteLoader savedLoader_;
};

TEST_F(TextPipeline, WithoutNetworksTheCallEndsQuietlyWithNothing) {
  const auto bitmap = nme::BitmapData::create(64, 48, false, 0xFF000000);
  EXPECT_TRUE(NNText::run(*bitmap, -1, -1, true).empty());
  EXPECT_EQ(asked, std::vector<std::string>{"distance.tsx"});
}

TEST_F(TextPipeline, CoreOutlinesComeInBitmapPixelsMeasuredUpward) {
  const auto bitmap = trayPhoto();
  TextOptions options;
  options.coreId = 5;
  const std::vector<Detection> results = NNText::detect(*bitmap, options);
  // Nothing is read: no range, finder or recogniser network is asked for.
  EXPECT_TRUE(asked.empty());
  ASSERT_EQ(results.size(), 3u);
  for (int row = 0; row < 3; ++row) {
    const DetectedPoly* poly = results[row].poly();
    ASSERT_TRUE(poly) << row;
    EXPECT_EQ(poly->id, 5);
    ASSERT_EQ(poly->points.size(), 4u);
    // Top-left corner: x 16, row 12 + 40 * row, y = 128 - row.
    EXPECT_NEAR(poly->points[0].x, 16, 5) << row;
    EXPECT_NEAR(poly->points[0].y, 128 - (12 + 40 * row), 5) << row;
    EXPECT_NEAR(poly->points[2].x, 176, 5) << row;
    EXPECT_NEAR(poly->points[2].y, 128 - (36 + 40 * row), 5) << row;
  }
}

TEST_F(TextPipeline, AFailingStageKeepsWhatCameBefore) {
  const auto bitmap = trayPhoto();
  TextOptions options;
  options.polyId = 2;  // the cores' outlines follow it
  options.textId = 3;  // reading wanted: the range network is missing
  options.invertY = false;
  const std::vector<Detection> results = NNText::detect(*bitmap, options);
  EXPECT_EQ(asked, std::vector<std::string>{"readmeta.tsx"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].poly()->id, 2);
  EXPECT_NEAR(results[0].poly()->points[0].y, 12, 5);
  // The slot stays empty, so the next call asks again.
  EXPECT_FALSE(NNText::metaTextModel);
  NNText::detect(*bitmap, options);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(TextPipeline, AGivenRangeSkipsTheRangeNetworkAndAsksForTheFinders) {
  const auto bitmap = trayPhoto();
  TextOptions options;
  options.depthId = 4;
  options.depth0 = 5;
  options.depth1 = 10;
  const std::vector<Detection> results = NNText::detect(*bitmap, options);
  // The range texts sit at the first core's start and the last core's end;
  // reading the marks then fails on the first missing finder.
  EXPECT_EQ(asked, std::vector<std::string>{"findtext0.tsx"});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].text()->text, "5");
  EXPECT_EQ(results[1].text()->text, "10");
  EXPECT_NEAR(results[0].text()->x, 16, 5);
  EXPECT_NEAR(results[1].text()->x, 176, 5);
  EXPECT_NEAR(results[1].text()->y, 128 - (80 + 12 + 12), 5);
}

TEST_F(TextPipeline, AnImageWithoutTextAreasDumpsNothing) {
  const auto bitmap = nme::BitmapData::create(64, 48, false, 0xFF000000);
  std::map<std::string, std::vector<DumpRecord>> lists;
  for (const std::string& c : NNText::channelCat) lists[c];
  const std::vector<TextPointRef> labels{TextPoint::make(1, 2, "12.5"), TextPoint::make(3, 4, "13")};
  NNText::dumpDetections(*bitmap, "/nonexistent-dump-folder", lists, &labels, 100, 0);
  for (const auto& [name, list] : lists) EXPECT_TRUE(list.empty()) << name;
}

TEST_F(TextPipeline, FinderNetworksLoadInIndexOrderAndOnlyWhenNeeded) {
  EXPECT_THROW(NNText::getFindTextModel(3), tessel::Error);
  EXPECT_EQ(asked, std::vector<std::string>{"findtext3.tsx"});
  EXPECT_EQ(NNText::findTextModel.size(), 4u);
  for (const auto& m : NNText::findTextModel) EXPECT_FALSE(m);
  NNText::findTextModel.clear();
}

}  // namespace
}  // namespace pnd
