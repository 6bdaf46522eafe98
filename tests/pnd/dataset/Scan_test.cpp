// The folder scan on real temporary trees: which names become sources and
// groups, odd and invalid names, link loops, the hand-over to the main
// thread and the callbacks' order.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <random>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Utf8.h"

#include "tests/pnd/dataset/ScanFixture.h"

namespace datasettest {
namespace {

using pnd::DirectoryScanner;

TEST_F(ScanTest, AcceptsImagesByExtensionAndPassesOverTheRest) {
  for (const char* f : {"top.jpg", "c1/a.jpg", "c1/a.png", "c2/a.jpg", "c2/b.png", "c3/a.JPEG", "c3/a.png",
                        "c4/A.JPG", "c4/B.Png", "c4/c.txt", "c4/d.gif", "c4/png", "c4/jpg", "c5/pndda/x.jpg",
                        "c5/z.jpg", "pndda", "c6/pndda", ".hidden/x.jpg", "c1/.x.jpg", "c1/.tmp123.jpg",
                        "thumbs.jpg/y.jpg", "c6/thumbs.jpg", "empty/inner/notes.txt"})
    touch(f);
  fs::create_directories(folder / "bare" / "deeper");
  auto ds = dataset();
  ds->cacheDir = "thumbs.jpg";  // a folder of that name is not entered; a file of that name is kept
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{":top.jpg", "c1:c1/a.jpg", "c2:c2/a.jpg", "c2:c2/b.png",
                                                 "c3:c3/a.JPEG", "c4:c4/A.JPG", "c4:c4/B.Png", "c5:c5/z.jpg",
                                                 "c6:c6/thumbs.jpg"}));
  // Empty folders never appear; every group is a plain folder group.
  EXPECT_EQ(groups(ds), (std::set<std::string>{"c1(group)", "c2(group)", "c3(group)", "c4(group)", "c5(group)",
                                                "c6(group)"}));
  EXPECT_EQ(ds->getFileCount(), 9);
  EXPECT_EQ(tracesWith("Flat source:9").size(), 1u);
  EXPECT_EQ(tracesWith("Scan : " + ds->baseDir).size(), 1u);
  EXPECT_EQ(calls.front(), "progress");
}

TEST_F(ScanTest, EntersEightLevelsDownButNotNine) {
  std::string eight = "d1/d2/d3/d4/d5/d6/d7/d8/";
  touch(eight + "y.jpg");
  touch(eight + "d9/x.jpg");
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{"d1/d2/d3/d4/d5/d6/d7/d8:" + eight + "y.jpg"}));
}

TEST_F(ScanTest, OddNamesKeptAndNamesThatAreNotUtf8PassedOver) {
  const std::string odd = "Rähmchen 7 (#1) & 'ß' ;$x.jpg";
  touch(odd);
  touch("sub dir/line\nbreak.jpg");
  touch("bad\xff.jpg");
  touch("sub dir/also\xc3(.jpg");
  touch("bad\xfe" "folder/inside.jpg");
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{":" + odd, "sub dir:sub dir/line\nbreak.jpg"}));
  // One trace per folder holding such names.
  EXPECT_EQ(tracesWith("not UTF-8").size(), 2u);
  for (const auto& line : traces) EXPECT_EQ(nme::validUtf8(line), line);
}

TEST_F(ScanTest, LinkLoopsAreNotWalkedAgain) {
  touch("a/x.jpg");
  touch("other/y.jpg");
  fs::create_directory_symlink("..", folder / "a" / "back");
  fs::create_directory_symlink("../other", folder / "a" / "linked");
  auto ds = dataset();
  scan(ds);
  // A link elsewhere is followed; one back up the walk's path is not.
  EXPECT_EQ(sources(ds),
            (std::set<std::string>{"a:a/x.jpg", "other:other/y.jpg", "a/linked:a/linked/y.jpg"}));
}

TEST_F(ScanTest, CocoFormWalksTheDataFolder) {
  touch("data/x.jpg");
  touch("data/sub/z.png");
  touch("y.jpg");
  auto ds = dataset();
  ds->cocoFormat = true;
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{":data/x.jpg", "sub:data/sub/z.png"}));
  EXPECT_EQ(tracesWith("Scan : " + ds->baseDir + "/data").size(), 1u);
  // No label file: the sources read none.
  for (const auto& s : ds->flatSources) EXPECT_EQ(s->dataPath, "");
}

TEST_F(ScanTest, NothingFoundReportsOnlyTheEnd) {
  touch("notes.txt");
  fs::create_directories(folder / "empty");
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(calls, (std::vector<std::string>{"stopped"}));
  EXPECT_TRUE(ds->root->children.empty());
}

// Holds every listing until released, so the test acts while the walk waits.
struct HeldListing {
  std::promise<void> release;
  std::shared_future<void> gate{release.get_future().share()};
  void install() {
    auto gate = this->gate;
    DirectoryScanner::listFolder = [gate](const std::string& path) {
      gate.wait();
      return DirectoryScanner::listFileSystem(path);
    };
  }
};

TEST_F(ScanTest, StopBeforeTheFirstImage) {
  touch("a.jpg");
  touch("s/b.jpg");
  HeldListing held;
  held.install();
  auto ds = dataset();
  auto scanner = started(ds);
  scanner->stop();
  held.release.set_value();
  ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"stopped"}));
  EXPECT_TRUE(ds->root->children.empty());
}

TEST_F(ScanTest, StopAfterTheFirstBatchAddsNothingMore) {
  touch("a.jpg");
  touch("s/b.jpg");
  touch("s/c.jpg");
  // The sub-folder's listing waits until the test has stopped the scan.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  DirectoryScanner::listFolder = [gate](const std::string& path) {
    if (path.ends_with("s/")) gate.wait();
    return DirectoryScanner::listFileSystem(path);
  };
  auto ds = dataset();
  auto scanner = started(ds);
  ASSERT_TRUE(pumpUntil([this] { return !calls.empty() && calls.back() == "first"; }));
  scanner->stop();
  release.set_value();
  ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"progress", "first", "stopped"}));
  EXPECT_EQ(sources(ds), (std::set<std::string>{":a.jpg"}));
  EXPECT_EQ(ds->getFileCount(), 1);
}

TEST_F(ScanTest, TheCallerMayDropItsScannerWhileTheWalkRuns) {
  touch("a.jpg");
  HeldListing held;
  held.install();
  auto ds = dataset();
  started(ds);  // the caller keeps no reference
  held.release.set_value();
  ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"progress", "first", "stopped"}));
}

TEST_F(ScanTest, AFailingListingStillEndsTheScan) {
  touch("a.jpg");
  DirectoryScanner::listFolder = [](const std::string&) -> std::vector<DirectoryScanner::Entry> {
    throw std::runtime_error("listing failed");
  };
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(calls, (std::vector<std::string>{"stopped"}));
}

TEST_F(ScanTest, AFailureMakingOneSourceLeavesThatImageOutAndGoesOn) {
  touch("a.jpg");
  touch("b.jpg");
  touch("c.jpg");
  int made = 0;
  pnd::SourceInfo::thumbFactory = [&made]() -> pnd::ThumbnailRef {
    if (++made == 2) throw std::runtime_error("no thumbnail");
    return nullptr;
  };
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{":a.jpg", ":c.jpg"}));
  EXPECT_EQ(tracesWith("Error while holding mutex:no thumbnail").size(), 1u);
}

TEST_F(ScanTest, OneHandOverJobPerBatch) {
  for (int i = 0; i < 40; ++i) touch("g" + std::to_string(i % 4) + "/img" + std::to_string(i) + ".jpg");
  auto ds = dataset();
  ds->setDirty();  // already changed: the worker's sources post no change job
  started(ds);
  // The main thread takes nothing while the walk runs: the finds gather in
  // one batch, and only the completion step joins its job.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (nme::pendingMainThreadJobs() < 2 && std::chrono::steady_clock::now() < deadline)
    nme::waitForMainThreadJobs(0.02);
  EXPECT_EQ(nme::pendingMainThreadJobs(), 2u);
  EXPECT_EQ(nme::pollMainThreadJobs(), 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"progress", "first", "stopped"}));
  EXPECT_EQ(ds->getFileCount(), 40);
}

TEST_F(ScanTest, PhotographsWithLabelFilesGiveStatusAndCount) {
  // Real photographs in nested folders, label files beside some.
  auto photo = nme::BitmapData::create(64, 48, false, 0xff806040);
  fs::create_directories(folder / "frames" / "deep");
  photo->save(path("frames/f1.jpg"), "jpg");
  photo->save(path("frames/f2.jpg"), "jpg");
  photo->save(path("frames/deep/f3.png"), "png");
  touch("frames/.f1.jpg.tmp");  // a crashed save's leftover
  touch("frames/.save-3.jpg");
  for (auto [name, points, status] : {std::tuple{"frames/f1", 3, pnd::Data::StatusGood},
                                      std::tuple{"frames/deep/f3", 5, pnd::Data::StatusUnverified}}) {
    auto d = pnd::Data::make();
    d->points = std::make_shared<pnd::PointList>();
    for (int i = 0; i < points; ++i) d->points->push_back(nme::Point::make(i, i));
    d->status = status;
    ASSERT_TRUE(d->save(path(std::string(name) + pnd::SourceInfo::dataPathExt)));
  }
  auto ds = dataset();
  scan(ds);
  std::map<std::string, std::pair<int, int>> summary;
  for (const auto& s : ds->flatSources) summary[*s->imageName] = {s->get_status(), s->getCount()};
  EXPECT_EQ(summary, (std::map<std::string, std::pair<int, int>>{
                         {"frames/f1.jpg", {pnd::Data::StatusGood, 3}},
                         {"frames/f2.jpg", {pnd::Data::StatusUnprocessed, 0}},
                         {"frames/deep/f3.png", {pnd::Data::StatusUnverified, 5}}}));
  // Sorted: groups before sources at every level.
  EXPECT_EQ(names(ds->flatSources), (std::vector<std::string>{"f3", "f1", "f2"}));
}

}  // namespace
}  // namespace datasettest
