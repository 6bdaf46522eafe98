// Labelling-time statistics: the lines printed after each tag-and-go-next,
// on the injected clock, and the two formatters.

#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {
namespace {

TEST(StatisticsFormat, SecondsAndEstimates) {
  struct Case {
    double seconds;
    const char* tenths;
    const char* eta;
  } cases[] = {
      {12.38, "12.3", "0:00:12"},  // truncated, never rounded up
      {12.0, "12", "0:00:12"},
      {12.99, "12.9", "0:00:12"},
      {0.05, "0", "0:00:00"},
      {59, "59", "0:00:59"},
      {3725.9, "3725.9", "1:02:05"},
      {36000, "36000", "10:00:00"},
      {360000, "360000", "100:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(PendryApp::fmtSeconds(c.seconds), c.tenths);
    EXPECT_EQ(PendryApp::fmtEta(c.seconds), c.eta);
  }
}

class StatisticsTest : public ImageShellTest {
 protected:
  // Opens an image, keeps it open `seconds`, then tags it good and goes
  // on; answers what was printed.
  std::string tagAfter(double seconds) {
    shell->loadTime = fakeNow();
    fakeNow() += seconds;
    ::testing::internal::CaptureStdout();
    shell->checkProjectTime();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(StatisticsTest, LongVisitsAreLeftOut) {
  makeDataset(3);
  EXPECT_EQ(tagAfter(150), "Frame time :150\n");
  EXPECT_TRUE(shell->frameTimes.empty());
  EXPECT_EQ(tagAfter(100), "Frame time :100\n");
  EXPECT_TRUE(shell->frameTimes.empty());
}

TEST_F(StatisticsTest, AverageAndWindowOfTheLastFive) {
  makeDataset(3);
  std::string last;
  for (double t : {10, 20, 30}) last = tagAfter(t);
  EXPECT_NE(last.find("Frame avg :20\nFrame window:20\n"), std::string::npos) << last;
  for (double t : {40, 50, 60}) last = tagAfter(t);
  EXPECT_NE(last.find("Frame avg :35\nFrame window:40\n"), std::string::npos) << last;
}

TEST_F(StatisticsTest, ProgressAndEstimate) {
  makeDataset(12);
  source(0)->set_status(Data::StatusGood);
  source(1)->set_status(Data::StatusGood);
  source(2)->set_status(Data::StatusGood);
  source(3)->set_status(Data::StatusBad);
  source(4)->set_status(Data::StatusUnverified);
  EXPECT_EQ(tagAfter(30),
            "Frame time :30\nDone 4/12 = 33.3333333333333%\nFrame avg :30\nFrame window:30\nEta :0:04:00\n");
}

// An image opened on its own (File > Load's fallback) has a dataset with
// no sources: nothing is done and nothing remains.
TEST_F(StatisticsTest, DatasetWithoutSources) {
  makeDataset(0);
  EXPECT_EQ(tagAfter(7.25), "Frame time :7.25\nDone 0/0 = 0%\nFrame avg :7.2\nFrame window:7.2\nEta :0:00:00\n");
}

// Tagging through the navigation pane prints the report for the image
// open since its project was made.
TEST_F(StatisticsTest, TaggingPrintsFromTheOpenTime) {
  makeDataset(2);
  open(0);
  fakeNow() += 8.5;
  ::testing::internal::CaptureStdout();
  shell->onSaveNext(Data::StatusGood);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const auto from = out.find("Frame time :");
  ASSERT_NE(from, std::string::npos) << out;
  EXPECT_EQ(out.substr(from), "Frame time :8.5\nDone 1/2 = 50%\nFrame avg :8.5\nFrame window:8.5\nEta :0:00:08\n");
  EXPECT_EQ(openIndex(), 1);
}

}  // namespace
}  // namespace pnd::testing
