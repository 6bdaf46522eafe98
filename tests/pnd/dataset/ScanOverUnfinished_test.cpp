// A rescan over a tree that an earlier scan left unfinished: the earlier
// scan was stopped partway (the user rescans again before it ended), or it
// could not list the folder at all (a drive unplugged for a moment).  Such a
// tree holds only some of the photographs; what the dataset had kept for the
// others (COCO labels, the label file a catalog named, the status of an
// image whose label file is damaged) must reach the scan that follows.
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <tuple>

#include "pnd/dataset/Json.h"
#include "tests/pnd/dataset/ScanFixture.h"

namespace datasettest {
namespace {

using pnd::DirectoryScanner;

enum class Form { Native, Coco };
enum class EarlierScan { StoppedPartway, FolderAway };

struct Case {
  const char* what;
  Form form;
  EarlierScan earlier;
};

class ScanOverUnfinishedTest : public ScanTest, public ::testing::WithParamInterface<Case> {
 protected:
  // "x.jpg" at the top and "s/a.jpg" in a sub-folder, each with labels the
  // catalog holds (COCO) or names in a folder of their own (native).
  pnd::DatasetRef openedWithLabels() {
    const std::string top = GetParam().form == Form::Coco ? "data/" : "";
    touch(top + "x.jpg");
    touch(top + "s/a.jpg");
    if (GetParam().form == Form::Coco) {
      writeText(path("catalog.pndd"),
                R"({"images":[{"id":1,"file_name":"x.jpg"},{"id":2,"file_name":"s/a.jpg"}],)"
                R"("annotations":[{"id":1,"image_id":1,"category_id":0,"bbox":[1,2,3,4]},)"
                R"({"id":2,"image_id":2,"category_id":0,"bbox":[5,6,7,8]}],"categories":[{"id":0,"name":"c"}]})");
    } else {
      fs::create_directories(folder / "labels");
      for (auto [file, points, status] : {std::tuple{"labels/x.json", 2, pnd::Data::StatusGood},
                                          std::tuple{"labels/a.json", 3, pnd::Data::StatusBad}}) {
        auto d = pnd::Data::make();
        d->points = std::make_shared<pnd::PointList>();
        for (int i = 0; i < points; ++i) d->points->push_back(nme::Point::make(i, i));
        d->status = status;
        EXPECT_TRUE(d->save(path(file)));
      }
      writeText(path("catalog.pndd"), R"({"remote": {"type": "local"}, "cacheDir": "pndda", "files": [
 {"name": "s", "type": "group", "files": [
  {"imageName": "s/a.jpg", "dataPath": "labels/a.json", "count": 3, "status": 4}]},
 {"imageName": "x.jpg", "dataPath": "labels/x.json", "count": 2, "status": 3}]})");
    }
    return opened(path("catalog.pndd"));
  }

  // The earlier scan, left unfinished the way the case says, then the
  // rescan the shell makes next (stop, empty the tree, scan again).
  void rescanOverAnUnfinishedScan(const pnd::DatasetRef& ds) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    const std::string start = ds->baseDir + (GetParam().form == Form::Coco ? "data/" : "");
    auto away = std::make_shared<std::atomic<bool>>(GetParam().earlier == EarlierScan::FolderAway);
    DirectoryScanner::listFolder = [gate, start, away](const std::string& p) {
      if (*away && p == start) throw DirectoryScanner::FolderUnlisted("Could not list folder " + p + ": gone");
      if (p.ends_with("s/")) gate.wait();
      return DirectoryScanner::listFileSystem(p);
    };
    ds->clearFiles();
    auto earlier = started(ds);
    if (GetParam().earlier == EarlierScan::StoppedPartway) {
      // "x.jpg" is in the tree; the walk waits in "s".
      ASSERT_TRUE(pumpUntil([this] { return !calls.empty() && calls.back() == "first"; }));
      earlier->stop();
    } else {
      ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
      ASSERT_EQ(ds->getFileCount(), 0);
      *away = false;  // back again
    }
    ASSERT_TRUE(ds->isScanUnfinished());
    ds->clearFiles();
    bool ended = false;
    DirectoryScanner::start(
        ds, nullptr, [] {}, [&](const pnd::DirectoryScannerRef&) { ended = true; }, [] {});
    release.set_value();
    ASSERT_TRUE(pumpUntil([&] { return ended && nme::pendingMainThreadJobs() == 0; }));
    ASSERT_FALSE(ds->isScanUnfinished());
    ASSERT_EQ(ds->getFileCount(), 2);
  }

  // Each annotation's box under the file name of its image, as saved.
  std::map<std::string, std::string> savedBoxes() { return savedCoco(path("catalog.pndd")).boxes; }
};

TEST_P(ScanOverUnfinishedTest, EveryPhotographKeepsItsLabels) {
  auto ds = openedWithLabels();
  rescanOverAnUnfinishedScan(ds);
  if (GetParam().form == Form::Coco) {
    ASSERT_TRUE(ds->save(true));
    EXPECT_EQ(savedBoxes(), (std::map<std::string, std::string>{{"x.jpg", "[1,2,3,4]"}, {"s/a.jpg", "[5,6,7,8]"}}));
    return;
  }
  std::map<std::string, std::string> seen;
  for (const auto& s : ds->flatSources) {
    ASSERT_TRUE(s->loadData());
    seen[*s->imageName] = s->dataPath + "/" + std::to_string(s->get_status()) + "/" + std::to_string(s->getCount());
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"x.jpg", "labels/x.json/3/2"}, {"s/a.jpg", "labels/a.json/4/3"}}));
  ASSERT_TRUE(ds->save());
  const std::string catalog = readText(path("catalog.pndd"));
  for (const char* named : {"\"labels/x.json\"", "\"labels/a.json\""})
    EXPECT_NE(catalog.find(named), std::string::npos) << named;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanOverUnfinishedTest,
                         ::testing::Values(Case{"NativeStoppedPartway", Form::Native, EarlierScan::StoppedPartway},
                                           Case{"NativeFolderAway", Form::Native, EarlierScan::FolderAway},
                                           Case{"CocoStoppedPartway", Form::Coco, EarlierScan::StoppedPartway},
                                           Case{"CocoFolderAway", Form::Coco, EarlierScan::FolderAway}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace datasettest
