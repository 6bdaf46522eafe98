// The batch detection job through the batch runner: fresh label data from
// the located frame, whatever the source held; a failing source keeps its
// labels and the batch goes on.

#include <chrono>

#include "platform/nme/MainThread.h"
#include "pnd/BatchProcess.h"
#include "pnd/geom/Circle.h"
#include "tests/app/DetectorFixture.h"

namespace apptest {
namespace {

using pnd::BatchProcess;
using pnd::Data;

class BatchJobTest : public DetectorTest {
 protected:
  // Runs the application's job over the sources on the runner, storing
  // results as the shell's batch does, until it has ended (20 s at most).
  bool runBatch(std::vector<pnd::SourceInfoRef> sources) {
    app->onBatchStart();
    auto self = app;
    auto batch = BatchProcess::create(
        *app, nullptr,
        [self](const BatchProcess::Source& s) { return self->runAsyncJob(dynamic_cast<pnd::SourceInfo&>(*s)); },
        [sources] { return std::vector<BatchProcess::Source>(sources.begin(), sources.end()); }, nullptr, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      host->pump();
      if (batch->isFinished() && nme::pendingMainThreadJobs() == 0) {
        batch->hide();
        return true;
      }
      nme::waitForMainThreadJobs(0.05);
    }
    return false;
  }
};

TEST_F(BatchJobTest, FreshLabelsFromTheLocatedFrame) {
  const std::vector<std::pair<int, int>> cells{{200, 200}, {500, 300}, {850, 450}};
  const Photo framed{.width = 1024, .height = 768, .green = nme::Rectangle(100, 100, 800, 400), .cells = cells};
  Photo hand = framed, circle = framed, missing = framed;
  hand.name = "hand";
  circle.name = "circle";
  missing.name = "missing";
  const Photo tiny{.name = "tiny", .width = 64, .height = 48};
  showPhotos({hand, circle, missing, tiny});

  // Hand labels of all four categories.
  auto handData = source(0)->loadData();
  handData->points = std::make_shared<pnd::PointList>(
      pnd::PointList{std::make_shared<nme::Point>(10, 10), std::make_shared<nme::Point>(20, 20)});
  handData->pointTypes = std::make_shared<pnd::IntList>(pnd::IntList{0, 1});
  handData->textPoints = std::make_shared<pnd::TextPointList>();
  for (int type : {1, 2, 3}) handData->textPoints->push_back(std::make_shared<pnd::TextPoint>(30, 30, "t", type));
  handData->status = Data::StatusGood;
  // A hand-set processing circle.
  auto circleData = source(1)->loadData();
  circleData->set_mainCircle(std::make_shared<pnd::Circle>(500, 300, 600, 300));
  // A source whose image has gone: its labels stay as they are.
  auto missingData = source(2)->loadData();
  missingData->points = std::make_shared<pnd::PointList>(pnd::PointList{std::make_shared<nme::Point>(7, 7)});
  missingData->pointTypes = std::make_shared<pnd::IntList>(pnd::IntList{0});
  std::filesystem::remove(source(2)->getImagePath());

  ASSERT_TRUE(runBatch({source(0), source(1), source(2), source(3)}));

  for (int i : {0, 1}) {
    SCOPED_TRACE(source(i)->getName());
    const auto d = source(i)->data();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, Data::StatusUnverified);
    ASSERT_TRUE(d->points);
    ASSERT_TRUE(d->pointTypes);
    EXPECT_EQ(*d->pointTypes, pnd::IntList(cells.size(), 0));
    EXPECT_TRUE(sameCells(*d->points, cells, 1.5));
    EXPECT_TRUE(!d->textPoints || d->textPoints->empty());
    EXPECT_FALSE(d->get_mainCircle());
    ASSERT_TRUE(d->get_mainRect());
    EXPECT_NEAR(d->get_mainRect()->x, 100, 3);
    EXPECT_NEAR(d->get_mainRect()->width, 800, 3);
    EXPECT_TRUE(std::filesystem::exists(source(i)->getDataPath()));
  }
  const auto kept = source(2)->data();
  ASSERT_TRUE(kept && kept->points);
  EXPECT_EQ(kept->points->size(), 1u);
  // The missing image fails, named; the small photograph shows no frame
  // and is searched whole (nothing red: no cell).
  const auto failures = tracedStarting("Error in batch: ");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Error in batch: No working image for missing");
  const auto tinyData = source(3)->data();
  ASSERT_TRUE(tinyData);
  EXPECT_EQ(tinyData->status, Data::StatusUnverified);
  EXPECT_TRUE(!tinyData->points || tinyData->points->empty());
  ASSERT_TRUE(tinyData->get_mainRect());
  EXPECT_EQ(tinyData->get_mainRect()->toString(), nme::Rectangle(0, 0, 64, 48).toString());
  EXPECT_TRUE(std::filesystem::exists(source(3)->getDataPath()));
}

}  // namespace
}  // namespace apptest
