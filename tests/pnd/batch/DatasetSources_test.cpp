// The batch runner over the dataset's own image sources in a temporary
// folder: each result replaces a source's labels, is written to its label
// file and announced to the shell.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/nme/MainThread.h"
#include "pnd/BatchProcess.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/Data.h"
#include "pnd/support/DatasetFolder.h"
#include "pnd/support/RecordingApp.h"
#include "tests/platform/gm2d/FrameFixture.h"

using pnd::BatchProcess;

namespace {

// New labels for a source: unverified, with n points.
pnd::DataRef detected(int n) {
  // Point i lies at (5 + 3i, 7 + 2i), so n = 4 gives (5,7), (8,9), (11,11) and (14,13). The type
  // list grows in step with the points, one entry each.
  auto data = pnd::Data::make();
  data->status = pnd::Data::StatusUnverified;
  data->points = std::make_shared<pnd::PointList>();
  data->pointTypes = std::make_shared<pnd::IntList>();
  for (int i = 0; i < n; ++i) {
    data->points->push_back(nme::Point::make(5 + 3 * i, 7 + 2 * i));
    data->pointTypes->push_back(0);
  }
  return data;
}

using BatchOnDatasetSources = gm2d::testing::FrameTest;

}  // namespace

TEST_F(BatchOnDatasetSources, ResultsReplaceAndWriteTheLabelFiles) {
  // The sources start with 1, 0 and 1 points, so the 4 and 2 points found later can only come from
  // the job.
  pndtest::DatasetFolder set({{"frame1", 64, 48, {{10, 10}}}, {"frame2", 64, 48}, {"frame3", 64, 48, {{20, 20}}}});
  std::vector<pnd::SourceRef> sources;
  for (size_t i = 0; i < set.images.size(); ++i)
    sources.push_back(pnd::SourceInfo::create({.imageName = set.images[i], .dataPath = set.labelFiles[i]}));

  pndtest::RecordingApp app;
  // The job appends without a lock, and the order is compared exactly below, so both rely on jobs
  // running one at a time.
  std::vector<std::string> paths;  // seen by the job, on its worker
  bool ended = false;
  // No store function is passed, so the runner's default does the writing checked below.
  auto batch = BatchProcess::create(
      app, [&] { ended = true; },
      [&](const BatchProcess::Source& s) -> BatchProcess::Result {
        paths.push_back(s->getImagePath());
        // Answering null for frame2 makes the runner skip it: no store, no announcement, and its
        // label file stays as it was.
        return s->getName() == "frame2" ? nullptr : detected(s->getName() == "frame1" ? 4 : 2);
      },
      [&] { return std::vector<BatchProcess::Source>(sources.begin(), sources.end()); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the end callback and an empty queue, because results are stored by calls that this
  // thread must pump itself. The 20 s deadline keeps a stuck batch from hanging the test.
  while (!(ended && nme::pendingMainThreadJobs() == 0) && std::chrono::steady_clock::now() < deadline) {
    host->pump();
    nme::waitForMainThreadJobs(0.05);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(paths, set.images);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"getStage", "onSourceWritten frame1", "onSourceWritten frame3"}));

  struct Expect {
    size_t source;
    int status;
    size_t points;
  } expected[] = {{0, pnd::Data::StatusUnverified, 4}, {1, pnd::Data::StatusUnprocessed, 0},
                  {2, pnd::Data::StatusUnverified, 2}};
  for (const Expect& e : expected) {
    // Reading the files back, not the sources' memory, shows that the results reached the disk.
    const pnd::DataRef onDisk = pnd::Data::fromJson(set.labelFiles[e.source]);
    EXPECT_EQ(onDisk->status, e.status) << set.labelFiles[e.source];
    EXPECT_EQ(onDisk->points ? onDisk->points->size() : 0u, e.points) << set.labelFiles[e.source];
  }
  EXPECT_EQ(sources[0]->getCount(), 4) << "the summary follows the new labels";
}
