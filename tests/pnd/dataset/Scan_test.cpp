// The folder scan on real temporary trees: which names become sources and
// groups, odd and invalid names, link loops, the hand-over to the main
// thread and the callbacks' order.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <future>
#include <random>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Utf8.h"
#include "pnd/Thumbnail.h"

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

// Photographs whose names differ only after the last "." would share one
// label file: the first in name order is kept, in both catalog forms.
TEST_F(ScanTest, OneSourcePerLabelFileName) {
  for (bool coco : {false, true}) {
    SCOPED_TRACE(coco ? "coco" : "native");
    fs::remove_all(folder);
    const std::string top = coco ? "data/" : "";
    for (const char* f : {"a.jpg", "a.JPG", "a.jpeg", "b.PNG", "b.png", "c.tar.jpg", "c.tar.jpeg", "d.jpg",
                          "d.png", "s/a.jpg"})
      touch(top + f);
    traces.clear();
    calls.clear();
    auto ds = dataset();
    ds->cocoFormat = coco;
    scan(ds);
    EXPECT_EQ(sources(ds), (std::set<std::string>{":" + top + "a.JPG", ":" + top + "b.PNG", ":" + top + "c.tar.jpeg",
                                                   ":" + top + "d.jpg", "s:" + top + "s/a.jpg"}));
    std::set<std::string> labelFiles;
    for (const auto& s : ds->flatSources)
      if (!s->dataPath.empty()) {
        EXPECT_TRUE(labelFiles.insert(s->dataPath).second) << s->dataPath;
      }
    EXPECT_EQ(tracesWith(" passed over: its label file would be ").size(), 4u);
    EXPECT_EQ(tracesWith("Scan : " + top + "a.jpg passed over: its label file would be " + top + "a.JPG's").size(),
              1u);
  }
}

TEST_F(ScanTest, EntersEightLevelsDownButNotNine) {
  std::string eight = "d1/d2/d3/d4/d5/d6/d7/d8/";
  touch(eight + "y.jpg");
  touch(eight + "d9/x.jpg");
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{"d1/d2/d3/d4/d5/d6/d7/d8:" + eight + "y.jpg"}));
}

TEST_F(ScanTest, OddNamesKeptAndNamesThatAreNotUtf8OrHoldABackslashPassedOver) {
  const std::string odd = "Rähmchen 7 (#1) & 'ß' ;$x.jpg";
  touch(odd);
  touch("sub dir/line\nbreak.jpg");
  touch("bad\xff.jpg");
  touch("sub dir/also\xc3(.jpg");
  touch("bad\xfe" "folder/inside.jpg");
  // Names a Windows archive leaves when unpacked here: a stored path would
  // read the backslash as a folder separator.
  touch("Volk 3\\Rahmen 1.jpg");
  touch("sub dir/Volk 4\\inside/x.jpg");
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{":" + odd, "sub dir:sub dir/line\nbreak.jpg"}));
  // One trace per folder holding such names.
  EXPECT_EQ(tracesWith("not UTF-8").size(), 2u);
  EXPECT_EQ(tracesWith("Scan : 1 names holding \"\\\" passed over in ").size(), 2u);
  for (const auto& line : traces) EXPECT_EQ(nme::validUtf8(line), line);
}

// Links as users make them: one back up the tree, one ("latest") to a
// folder of the scan, two to one folder outside it, one to a hidden folder.
// Every photograph becomes one source and every label file belongs to one:
// a photograph shown twice would read and write one label file from two
// sources, and the copy read first would later be saved over the other's
// edits.  A link to a folder the walk reaches by its own path is passed
// over; a folder reached only through links is walked once.
TEST_F(ScanTest, EveryFolderIsWalkedOnceWhateverLinksLeadToIt) {
  touch("a/x.jpg");
  touch("other/y.jpg");
  touch(".private/h.jpg");
  const fs::path outside = folder.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "z.jpg") << "not decoded by the scan";
  fs::create_directory_symlink("..", folder / "a" / "back");
  fs::create_directory_symlink("../other", folder / "a" / "linked");
  fs::create_directory_symlink("other", folder / "latest");
  fs::create_directory_symlink(outside, folder / "ext");
  fs::create_directory_symlink(outside, folder / "a" / "ext");
  fs::create_directory_symlink("../.private", folder / "a" / "private");
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{"a:a/x.jpg", "other:other/y.jpg", "a/ext:a/ext/z.jpg",
                                                 "a/private:a/private/h.jpg"}));
  std::set<std::string> labelFiles;
  for (const auto& s : ds->flatSources) {
    const fs::path file = s->getDataPath();
    EXPECT_TRUE(labelFiles.insert((fs::canonical(file.parent_path()) / file.filename()).string()).second)
        << s->dataPath;
  }
  EXPECT_EQ(tracesWith("Scan : a/linked passed over: a link to a folder the scan walks by its own path").size(), 1u);
  EXPECT_EQ(tracesWith("Scan : latest passed over: a link").size(), 1u);
  fs::remove_all(outside);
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

// Holds the listings of the folders whose paths end with `folder` (every
// listing when empty) until released, so the test acts while the walk waits.
struct HeldListing {
  std::promise<void> release;
  std::shared_future<void> gate{release.get_future().share()};
  void install(std::string folder = "") {
    auto gate = this->gate;
    DirectoryScanner::listFolder = [gate, folder](const std::string& path) {
      if (path.ends_with(folder)) gate.wait();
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
  HeldListing held;
  held.install("s/");
  auto ds = dataset();
  auto scanner = started(ds);
  ASSERT_TRUE(pumpUntil([this] { return !calls.empty() && calls.back() == "first"; }));
  scanner->stop();
  held.release.set_value();
  ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  EXPECT_EQ(calls, (std::vector<std::string>{"progress", "first", "stopped"}));
  EXPECT_EQ(sources(ds), (std::set<std::string>{":a.jpg"}));
  EXPECT_EQ(ds->getFileCount(), 1);
}

// A scan left in a sub-folder (the user rescans the dataset): the
// photographs found so far that never reached the tree are closed, so the
// image cache does not go on decoding them for tiles nobody will see, nor
// the label loader reading their files.
TEST_F(ScanTest, AStoppedScanClosesWhatNeverReachedTheTree) {
  pnd::SourceInfo::thumbFactory = [] { return pnd::Thumbnail::create(52, 40); };
  touch("a.jpg");
  for (int i = 0; i < 20; ++i) touch("day 1/f" + std::to_string(i) + ".jpg");
  touch("day 1/later/z.jpg");
  HeldListing held;
  std::promise<void> reached;
  DirectoryScanner::listFolder = [gate = held.gate, &reached](const std::string& path) {
    if (path.ends_with("day 1/later/")) {
      reached.set_value();
      gate.wait();
    }
    return DirectoryScanner::listFileSystem(path);
  };
  auto ds = dataset();
  auto scanner = started(ds);
  // The images of "day 1" are made and handed over into its group, which
  // joins the tree only once its sub-folder has been walked.
  reached.get_future().wait();
  ASSERT_TRUE(pumpUntil([&] { return nme::pendingMainThreadJobs() == 0; }));
  scanner->stop();
  held.release.set_value();
  ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  EXPECT_EQ(sources(ds), (std::set<std::string>{":a.jpg"}));
  std::multiset<std::string> queued, dropped;
  for (const std::string& e : events) {
    if (e.starts_with("thumb+:")) queued.insert(e.substr(7));
    if (e.starts_with("thumb-:")) dropped.insert(e.substr(7));
  }
  queued.erase("a");
  EXPECT_EQ(dropped, queued);
}

// The first image lies in a sub-folder whose group is handed over only when
// that folder's walk ends; the main thread takes the image before that
// (the walk is held in a deeper folder until it has).  The first call then
// waits until a source is in the tree, where the shell looks for one to open.
TEST_F(ScanTest, TheFirstCallComesWhenASourceIsInTheTree) {
  touch("s/a.jpg");
  touch("s/z/b.jpg");
  HeldListing held;
  held.install("s/z/");
  auto ds = dataset();
  std::vector<size_t> sourcesAtFirst;
  DirectoryScanner::start(
      ds, nullptr,
      [&] {
        ds->update();
        sourcesAtFirst.push_back(ds->flatSources.size());
      },
      [this](const pnd::DirectoryScannerRef&) { calls.push_back("stopped"); },
      [this] { calls.push_back("progress"); });
  ASSERT_TRUE(pumpUntil([this] { return !calls.empty(); }));
  held.release.set_value();
  ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  ASSERT_EQ(sourcesAtFirst.size(), 1u);
  EXPECT_GE(sourcesAtFirst[0], 1u);
  EXPECT_EQ(sources(ds), (std::set<std::string>{"s:s/a.jpg", "s/z:s/z/b.jpg"}));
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

// A folder that cannot be listed (unreadable to the user, or removed while
// the scan ran; the tests run as root, who reads every folder) adds nothing
// and says why.
TEST_F(ScanTest, AFolderThatCannotBeListedSaysWhy) {
  touch("a.jpg");
  fs::create_directories(folder / "gone");
  // The folder goes once its parent was listed.
  DirectoryScanner::listFolder = [this](const std::string& p) {
    auto entries = DirectoryScanner::listFileSystem(p);
    std::error_code ec;
    fs::remove_all(folder / "gone", ec);
    return entries;
  };
  auto ds = dataset();
  scan(ds);
  EXPECT_EQ(sources(ds), (std::set<std::string>{":a.jpg"}));
  EXPECT_EQ(tracesWith("Scan : could not list " + ds->baseDir + "gone/: ").size(), 1u);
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

// A user's folder as it comes: photographs with upper- and mixed-case
// extensions, spaces and non-ASCII letters in nested folders, label files
// beside some, hidden files, other files and an empty folder.  The user
// labels and tags photographs, then adds, removes and renames some and
// scans again: the others keep their labels, nothing on disk is rewritten,
// and a renamed photograph's old label file is still there.
TEST_F(ScanTest, ARescanAfterPhotographsChangedKeepsTheLabelsOfTheOthers) {
  for (const char* f : {"Frame A.JPG", "Brut/Wabe \xc3\xa4 1.Jpeg", "Brut/Nord/x.PNG", "Brut/Nord/old name.jpg",
                        "gone.jpg", "notes.txt", "Brut/Thumbs.db", ".git/HEAD.jpg", "Brut/.x.jpg"})
    touch(f);
  fs::create_directories(folder / "leer");
  struct Labels {
    const char* stem;
    int points, status;
    const char* imageClass;
    int use;
  };
  const Labels labelled[] = {{"Frame A", 3, pnd::Data::StatusGood, "queen", pnd::Data::UseTraining},
                             {"Brut/Wabe \xc3\xa4 1", 5, pnd::Data::StatusBad, "drone", pnd::Data::UseTesting},
                             {"Brut/Nord/old name", 2, pnd::Data::StatusGood, "worker", pnd::Data::UseRandom},
                             {"gone", 1, pnd::Data::StatusGood, "gone", pnd::Data::UseRandom}};
  std::map<std::string, std::string> onDisk;  // label file -> its bytes
  for (const Labels& l : labelled) {
    auto d = pnd::Data::make();
    d->points = std::make_shared<pnd::PointList>();
    for (int i = 0; i < l.points; ++i) d->points->push_back(nme::Point::make(i, i));
    d->status = l.status;
    d->imageClass = l.imageClass;
    d->use = l.use;
    const std::string file = path(std::string(l.stem) + pnd::SourceInfo::dataPathExt);
    ASSERT_TRUE(d->save(file));
    onDisk[file] = readText(file);
  }
  auto summary = [](const pnd::DatasetRef& ds) {
    std::map<std::string, std::string> out;
    for (const auto& s : ds->flatSources) {
      auto d = s->loadData();
      out[*s->imageName] = std::to_string(s->get_status()) + "/" + std::to_string(s->getCount()) + "/" +
                           s->getImageClass().value_or("-") + "/" + std::to_string(d ? d->use : -1);
    }
    return out;
  };
  auto ds = pnd::Dataset::create(path("catalog.pndd"));
  scan(ds);
  ds->save();
  EXPECT_EQ(summary(ds), (std::map<std::string, std::string>{{"Frame A.JPG", "3/3/queen/2"},
                                                             {"Brut/Wabe \xc3\xa4 1.Jpeg", "4/5/drone/3"},
                                                             {"Brut/Nord/x.PNG", "1/0/-/1"},
                                                             {"Brut/Nord/old name.jpg", "3/2/worker/1"},
                                                             {"gone.jpg", "3/1/gone/1"}}));
  EXPECT_EQ(names(ds->root->children), (std::vector<std::string>{"g:Brut", "Frame A", "gone"}));

  fs::remove(folder / "gone.jpg");
  fs::rename(folder / "Brut/Nord/old name.jpg", folder / "Brut/Nord/new name.jpg");
  touch("Brut/Nord/added.JPG");
  calls.clear();
  ds->clearFiles();
  scan(ds);
  ds->save();
  EXPECT_EQ(summary(ds), (std::map<std::string, std::string>{{"Frame A.JPG", "3/3/queen/2"},
                                                             {"Brut/Wabe \xc3\xa4 1.Jpeg", "4/5/drone/3"},
                                                             {"Brut/Nord/x.PNG", "1/0/-/1"},
                                                             {"Brut/Nord/new name.jpg", "1/0/-/1"},
                                                             {"Brut/Nord/added.JPG", "1/0/-/1"}}));
  EXPECT_EQ(tracesWith("Flat source:5").size(), 2u);
  for (const auto& [file, bytes] : onDisk) EXPECT_EQ(readText(file), bytes) << file << " is left as it was";
  // The catalog names what is there now.
  const std::string catalog = readText(path("catalog.pndd"));
  EXPECT_EQ(catalog.find("gone.jpg"), std::string::npos);
  EXPECT_EQ(catalog.find("old name.jpg"), std::string::npos);
  EXPECT_NE(catalog.find("new name.jpg"), std::string::npos);
}

// A rescan over a label file damaged since the last one (cut short, so it
// reads as nothing): the photograph keeps the status and class the dataset
// had for it, while whole label files say their own.
TEST_F(ScanTest, ARescanOverADamagedLabelFileKeepsTheStatusAndClassItHad) {
  for (const char* f : {"a.jpg", "b.jpg", "c.jpg"}) touch(f);
  for (const auto& [stem, status] : {std::pair{"a", pnd::Data::StatusGood}, {"b", pnd::Data::StatusBad}}) {
    auto d = pnd::Data::make();
    d->status = status;
    d->imageClass = "queen";
    ASSERT_TRUE(d->save(path(std::string(stem) + pnd::SourceInfo::dataPathExt)));
  }
  auto ds = pnd::Dataset::create(path("catalog.pndd"));
  scan(ds);
  ASSERT_TRUE(ds->save());
  {
    std::ofstream(path("a" + pnd::SourceInfo::dataPathExt)) << "{\n \"status\": 3,\n \"use\": 1,\n \"points\": [";
    auto whole = pnd::Data::make();
    whole->status = pnd::Data::StatusUnverified;
    ASSERT_TRUE(whole->save(path("b" + pnd::SourceInfo::dataPathExt)));
  }
  auto reopened = opened(path("catalog.pndd"));
  calls.clear();
  reopened->clearFiles();
  scan(reopened);
  ASSERT_TRUE(reopened->save());
  // What the catalog file says now.
  std::map<std::string, std::string> catalog;
  const hostrt::Dyn files = hostrt::getField(corvane::json::parse(readText(path("catalog.pndd"))), "files");
  ASSERT_TRUE(hostrt::as<hostrt::ValueArray>(files));
  for (const hostrt::Dyn& e : hostrt::as<hostrt::ValueArray>(files)->items) {
    const hostrt::Dyn cls = hostrt::getField(e, "imageClass");
    catalog[hostrt::toText(hostrt::getField(e, "imageName"))] =
        hostrt::toText(hostrt::getField(e, "status")) + "/" + (cls.isNull() ? "-" : hostrt::toText(cls));
  }
  EXPECT_EQ(catalog, (std::map<std::string, std::string>{{"a.jpg", "3/queen"}, {"b.jpg", "2/-"}, {"c.jpg", "1/-"}}));
}

// A catalog may name label files elsewhere than beside the photograph under
// this program's extension (another writer's layout, an older extension):
// a rescan keeps each known photograph's label file, so its hand labels,
// status and count stay, and the catalog goes on naming that file.  A new
// photograph gets the usual name.
TEST_F(ScanTest, ARescanKeepsTheLabelFileTheCatalogNamed) {
  for (const char* f : {"photos/a.jpg", "b.jpg", "c.jpg", "new.jpg"}) touch(f);
  fs::create_directories(folder / "labels");
  struct Labelled {
    const char* file;
    int points, status;
  };
  const Labelled labelled[] = {{"labels/a.json", 4, pnd::Data::StatusGood},
                               {"b.old", 2, pnd::Data::StatusBad},
                               {"c.pndi", 3, pnd::Data::StatusUnverified}};
  std::map<std::string, std::string> onDisk;
  for (const Labelled& l : labelled) {
    auto d = pnd::Data::make();
    d->points = std::make_shared<pnd::PointList>();
    for (int i = 0; i < l.points; ++i) d->points->push_back(nme::Point::make(i, i));
    d->status = l.status;
    ASSERT_TRUE(d->save(path(l.file)));
    onDisk[l.file] = readText(path(l.file));
  }
  writeText(path("catalog.pndd"), R"({"remote": {"type": "local"}, "cacheDir": "pndda", "files": [
 {"name": "photos", "type": "group", "files": [
  {"imageName": "photos/a.jpg", "dataPath": "labels/a.json", "count": 4, "status": 3}]},
 {"imageName": "b.jpg", "dataPath": "b.old", "count": 2, "status": 4},
 {"imageName": "c.jpg", "count": 3, "status": 2}]})");
  auto ds = opened(path("catalog.pndd"));
  calls.clear();
  ds->clearFiles();
  scan(ds);
  ASSERT_TRUE(ds->save());
  std::map<std::string, std::string> seen;
  for (const auto& s : ds->flatSources) {
    ASSERT_TRUE(s->loadData());
    seen[*s->imageName] = s->dataPath + "/" + std::to_string(s->get_status()) + "/" + std::to_string(s->getCount());
  }
  EXPECT_EQ(seen, (std::map<std::string, std::string>{{"photos/a.jpg", "labels/a.json/3/4"},
                                                      {"b.jpg", "b.old/4/2"},
                                                      {"c.jpg", "c.pndi/2/3"},
                                                      {"new.jpg", "new.pndi/1/0"}}));
  const std::string catalog = readText(path("catalog.pndd"));
  for (const char* named : {"\"labels/a.json\"", "\"b.old\"", "\"c.pndi\""})
    EXPECT_NE(catalog.find(named), std::string::npos) << named;
  for (const auto& [file, bytes] : onDisk) EXPECT_EQ(readText(path(file)), bytes) << file << " is left as it was";
}

// The scan's tree is sorted as names compare in 16-bit code units: capitals
// before small letters, accented letters after both, and a letter beyond
// the 16-bit range (two code units from 0xD800) before a 16-bit one above
// 0xE000, where byte order would put it after.
TEST_F(ScanTest, ScannedNamesSortByTheirSixteenBitCodeUnits) {
  const char* const order[] = {"Zeta", "apfel", "\xc3\x84pfel", "\xc3\xa9mile", "\xf0\x9f\x90\x9d Biene",
                               "\xef\xbc\xa1"};
  for (const char* name : order) touch(std::string(name) + ".jpg");
  touch("z Ordner/x.jpg");
  auto ds = dataset();
  scan(ds);
  std::vector<std::string> expected{"g:z Ordner"};
  expected.insert(expected.end(), std::begin(order), std::end(order));
  EXPECT_EQ(names(ds->root->children), expected);
}

// A scanned dataset whose folder was moved (renamed, one level deeper)
// opens from its catalog there: every image and label file is found in the
// new place and the tree is the one scanned.
TEST_F(ScanTest, ADatasetWhoseFolderMovedOpensInItsNewPlace) {
  touch("alt/Frame 1.JPG");
  touch("alt/K\xc3\xb6rbe/b.png");
  auto d = pnd::Data::make();
  d->points = std::make_shared<pnd::PointList>(std::vector<nme::PointRef>{nme::Point::make(1, 1)});
  d->status = pnd::Data::StatusGood;
  ASSERT_TRUE(d->save(path("alt/Frame 1" + pnd::SourceInfo::dataPathExt)));
  auto ds = pnd::Dataset::create(path("alt/catalog.pndd"));
  scan(ds);
  ds->save();
  const std::string scanned = treeText(ds->root);
  ds->close();

  fs::create_directories(folder / "neu \xc3\xbc");
  fs::rename(folder / "alt", folder / "neu \xc3\xbc" / "tiefer");
  const std::string moved = path("neu \xc3\xbc/tiefer/catalog.pndd");
  auto reopened = opened(moved);
  EXPECT_EQ(treeText(reopened->root), scanned);
  for (const auto& s : reopened->getSourceList()) {
    EXPECT_TRUE(fs::exists(s->getImagePath())) << s->getImagePath();
    EXPECT_EQ(s->getImagePath().rfind(path("neu \xc3\xbc/tiefer/"), 0), 0u) << s->getImagePath();
  }
  auto first = reopened->findSource(std::string("Frame 1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->get_status(), pnd::Data::StatusGood);
  ASSERT_TRUE(first->loadData());
  EXPECT_EQ(first->getCount(), 1);
}

// In COCO form the labels live only in the catalog: a rescan's new sources
// take them over by image name (also those whose label data was dropped),
// so the next save writes them again; a new image starts without labels.
TEST_F(ScanTest, ACocoRescanKeepsTheLabelsOfTheCatalog) {
  touch("data/a.jpg");
  touch("data/Sub/b.JPG");
  writeText(path("catalog.pndd"),
            R"({"images":[{"id":1,"file_name":"a.jpg"},{"id":2,"file_name":"Sub/b.JPG"}],)"
            R"("annotations":[{"id":1,"image_id":1,"category_id":0,"bbox":[1,2,3,4]},)"
            R"({"id":2,"image_id":2,"category_id":0,"bbox":[5,6,7,8]}],"categories":[{"id":0,"name":"a"}]})");
  auto ds = opened(path("catalog.pndd"));
  ASSERT_TRUE(ds->cocoFormat);
  ds->findSource(std::string("b"))->clearData();
  touch("data/c.png");
  ds->clearFiles();
  scan(ds);
  EXPECT_TRUE(ds->keptLabels.empty());
  ds->save(true);
  const auto [files, boxes] = savedCoco(path("catalog.pndd"));
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(boxes, (std::map<std::string, std::string>{{"a.jpg", "[1,2,3,4]"}, {"Sub/b.JPG", "[5,6,7,8]"}}));
}

}  // namespace
}  // namespace datasettest

namespace datasettest {
namespace {

// The annotations of an image the catalog does not list are written back
// as read; the ids the rescan's new sources are given must not be theirs, or
// the next open gave them to a photograph of the folder.
TEST_F(ScanTest, ACocoRescanGivesNoNewImageTheIdOfAnUnlistedOne) {
  touch("data/a.jpg");
  touch("data/b.jpg");
  touch("data/c.jpg");
  touch("data/d.jpg");
  writeText(path("catalog.pndd"),
            R"({"images":[{"id":1,"file_name":"a.jpg"}],)"
            R"("annotations":[{"id":1,"image_id":1,"category_id":0,"bbox":[1,2,3,4]},)"
            R"({"id":2,"image_id":4,"category_id":0,"bbox":[5,6,7,8]}],"categories":[{"id":0,"name":"a"}]})");
  auto ds = opened(path("catalog.pndd"));
  ASSERT_TRUE(ds->cocoFormat);
  ds->clearFiles();
  scan(ds);
  ASSERT_EQ(ds->getFileCount(), 4);
  for (const auto& s : ds->flatSources) EXPECT_NE(s->id(), 4) << *s->imageName;
  ASSERT_TRUE(ds->save(true));
  // Each annotation's box under the file name of its image, after the save
  // and after a save of the catalog opened again.
  auto boxesByImage = [this] {
    const hostrt::Dyn saved = corvane::json::parse(readText(path("catalog.pndd")));
    std::map<int, std::string> files;
    for (const auto& i : hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "images"))->items)
      files[hostrt::toInt(hostrt::getField(i, "id"))] = hostrt::toText(hostrt::getField(i, "file_name"));
    std::map<std::string, std::string> boxes;
    for (const auto& a : hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "annotations"))->items) {
      auto file = files.find(hostrt::toInt(hostrt::getField(a, "image_id")));
      boxes[file == files.end() ? "unlisted" : file->second] += pnd::Json::encode(hostrt::getField(a, "bbox"));
    }
    return boxes;
  };
  const std::map<std::string, std::string> expected{{"a.jpg", "[1,2,3,4]"}, {"unlisted", "[5,6,7,8]"}};
  EXPECT_EQ(boxesByImage(), expected);
  ds->close();
  auto again = opened(path("catalog.pndd"));
  ASSERT_TRUE(again->save(true));
  EXPECT_EQ(boxesByImage(), expected);
}

}  // namespace
}  // namespace datasettest
