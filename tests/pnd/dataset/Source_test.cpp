// Image sources: what the catalog entry and the names give, the paths, the
// lazy label data with its summary, saving, status and use, counting, texts,
// thumbnails and closing.
#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <thread>

#include "pnd/geom/Circle.h"
#include "tests/pnd/dataset/DatasetFixture.h"

namespace datasettest {
namespace {

using pnd::Data;
using pnd::DataRef;
using pnd::SourceInfo;
using pnd::SourceRef;

class SourceTest : public DatasetTest {
 protected:
  // A dataset whose base folder is the test's folder (no cache folder).
  pnd::DatasetRef ds = pnd::Dataset::create(std::nullopt, std::nullopt, false);
  void SetUp() override {
    DatasetTest::SetUp();
    ds = pnd::Dataset::create(path("catalog.pndd"), std::nullopt, false);
    ds->catalogRequests.clear();
  }

  SourceRef make(SourceInfo::Args args) {
    if (!args.dataset) args.dataset = ds;
    if (!args.parent) args.parent = ds->root;
    return SourceInfo::create(args);
  }
  static DataRef withPoints(std::initializer_list<std::pair<double, double>> xy) {
    auto d = Data::make();
    d->points = std::make_shared<pnd::PointList>();
    for (auto [x, y] : xy) d->points->push_back(nme::Point::make(x, y));
    return d;
  }
  void writeLabels(const std::string& relative, const DataRef& d) {
    fs::create_directories(fs::path(path(relative)).parent_path());
    ASSERT_TRUE(d->save(path(relative)));
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(SourceTest, CatalogEntryFields) {
  struct Case {
    const char* entry;
    int width, height;
  };
  const Case cases[] = {
      {R"({"width": 640, "height": 480})", 640, 480},
      {R"({"width": 640, "height": 480, "srcWidth": 4000, "srcHeight": 3000})", 4000, 3000},
      {R"({"srcWidth": 4000, "height": 480})", 4000, 480},
      {R"({})", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto s = make({.imageName = "a.jpg", .entry = record(c.entry)});
    EXPECT_EQ(s->srcWidth.load(), c.width);
    EXPECT_EQ(s->srcHeight.load(), c.height);
  }
  auto s = make({.imageName = "b.jpg",
                 .entry = record(R"({"count": 12, "status": 2, "imageClass": "queen", "depth0": 1.5,
                                     "depth1": 2.5, "trayId": "T7", "id": 40})")});
  EXPECT_EQ(s->getCount(), 12);
  EXPECT_EQ(s->get_status(), 2);
  EXPECT_EQ(s->getImageClass(), "queen");
  EXPECT_EQ(s->depth0, 1.5);
  EXPECT_EQ(s->depth1, 2.5);
  EXPECT_EQ(s->trayId, "T7");
  EXPECT_EQ(s->id(), 40);
  EXPECT_EQ(s->data(), nullptr);  // nothing read
}

TEST_F(SourceTest, OddCatalogEntriesReadAsMissingFields) {
  // What a damaged or hand-written catalog may hold where a record belongs,
  // or in its fields: every odd value reads as missing or saturates.
  for (const char* entry : {"[1, 2]", "\"text\"", "17", "null",
                            R"({"count": "many", "status": null, "srcWidth": 1e12, "depth0": "deep"})"}) {
    SCOPED_TRACE(entry);
    auto s = make({.imageName = "odd.jpg", .entry = record(entry)});
    EXPECT_LE(s->getCount(), 0);
    EXPECT_EQ(s->get_status(), Data::StatusUnknown);
    EXPECT_EQ(s->depth0, 0);
    EXPECT_GE(s->srcWidth.load(), 0);
  }
  EXPECT_EQ(make({.imageName = "big.jpg", .entry = record(R"({"srcWidth": 1e12})")})->srcWidth.load(), 2147483647);
}

TEST_F(SourceTest, NamesAndPaths) {
  struct Case {
    pnd::OptString imageName, dataPath;
    std::string stored, dir, name, data, segs;
  };
  const Case cases[] = {
      {"a\\b\\c.d.jpg", std::nullopt, "a/b/c.d.jpg", "a/b", "c.d", "a/b/c.d.pndi", "a/b/c.d.segs"},
      {"top.jpg", std::nullopt, "top.jpg", "", "top", "top.pndi", "top.segs"},
      {std::nullopt, "sub/img.pndi", "sub/img.jpg", "sub", "img", "sub/img.pndi", "sub/img.segs"},
      {"noext", std::nullopt, "noext", "", "noext", "noext.pndi", "noext.segs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    auto s = make({.imageName = c.imageName, .dataPath = c.dataPath});
    EXPECT_EQ(s->imageName, c.stored);
    EXPECT_EQ(s->dir, c.dir);
    EXPECT_EQ(s->name(), c.name);
    EXPECT_EQ(s->dataPath, c.data);
    EXPECT_EQ(s->segsPath, c.segs);
    EXPECT_EQ(s->getZipImageName(), c.stored);
  }

  // Absolute stored paths stay; relative ones follow the base folder.
  auto windows = pnd::Dataset::create("C:\\data\\set\\catalog.pndd", std::nullopt, false);
  struct PathCase {
    std::string stored, resolved;
  };
  for (const PathCase& c : {PathCase{"C:/x/a.jpg", "C:/x/a.jpg"}, PathCase{"/x/a.jpg", "/x/a.jpg"},
                            PathCase{"x/a.jpg", "C:/data/set/x/a.jpg"}, PathCase{"d:\\x\\a.jpg", "d:/x/a.jpg"},
                            // a colon second in a file name is no drive
                            PathCase{"9:30 frame.jpg", "C:/data/set/9:30 frame.jpg"},
                            PathCase{"a:b/c.jpg", "C:/data/set/a:b/c.jpg"}}) {
    auto s = SourceInfo::create({.dataset = windows, .imageName = c.stored});
    EXPECT_EQ(s->getImagePath(), c.resolved);
  }
  auto explicitPath = make({.imageName = "x.jpg", .imagePath = "/elsewhere/x.png"});
  EXPECT_EQ(explicitPath->getImagePath(), "/elsewhere/x.png");
  EXPECT_EQ(explicitPath->getDataPath(), path("x.pndi"));
  SourceInfo::dataPathExt = ".crv";
  EXPECT_EQ(make({.imageName = "frame.1.jpg"})->dataPath, "frame.1.crv");
}

TEST_F(SourceTest, EmptyLabelPathMeansNoLabelFile) {
  // No label file can ever tell an unknown status: a stored 0 reads as good,
  // a known stored status is kept (see below).
  struct Stored {
    const char* entry;
    int status;
  };
  for (const Stored& c : {Stored{R"({"status": 0})", Data::StatusGood}, Stored{R"({"status": null})", Data::StatusGood},
                          Stored{R"({"status": 4})", Data::StatusBad}, Stored{R"({"status": 1})", Data::StatusUnprocessed}}) {
    SCOPED_TRACE(c.entry);
    auto s = make({.imageName = "coco.jpg", .dataPath = "", .entry = record(c.entry)});
    EXPECT_EQ(s->defaultStatus.load(), c.status);
    EXPECT_TRUE(s->isReportReady());
  }
  auto plain = make({.imageName = "coco2.jpg", .dataPath = ""});
  EXPECT_EQ(plain->get_status(), Data::StatusGood);
  EXPECT_EQ(plain->getDataPath(), "");
  EXPECT_TRUE(plain->saveData());
  EXPECT_TRUE(fs::is_empty(folder));  // nothing written

  auto loaded = make({.imageName = "coco3.jpg", .dataPath = "", .loadNow = true});
  ASSERT_NE(loaded->data(), nullptr);
  EXPECT_EQ(loaded->get_status(), Data::StatusUnprocessed);  // default data of the empty path
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SourceTest, LabelLoaderGetsOnlyUnknownSourcesWithALabelFile) {
  struct Case {
    const char* name;
    pnd::OptString dataPath;
    const char* entry;
    bool queued;
  };
  const Case cases[] = {
      {"unknown", std::nullopt, "{}", true},
      {"known", std::nullopt, R"({"status": 2})", false},
      {"nolabels", "", "{}", false},
      {"nolabelsStored", "", R"({"status": 0})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    make({.imageName = std::string(c.name) + ".jpg", .dataPath = c.dataPath, .entry = record(c.entry)});
    EXPECT_EQ(events.size(), c.queued ? 1u : 0u);
  }
}

TEST_F(SourceTest, UseAndVerificationFollowLoadedData) {
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"status": 2})")});
  EXPECT_EQ(s->get_use(), Data::UseIgnore);
  EXPECT_FALSE(s->isUnverified());
  EXPECT_TRUE(s->isReportReady());
  struct Case {
    int status, use, expectedUse;
    bool unverified;
  };
  const Case cases[] = {
      {Data::StatusBad, Data::UseTraining, Data::UseIgnore, true},
      {Data::StatusUnverified, Data::UseTraining, Data::UseUnknown, true},
      {Data::StatusUnknown, Data::UseTraining, Data::UseUnknown, false},
      {Data::StatusGood, Data::UseTesting, Data::UseTesting, false},
      {Data::StatusUnprocessed, Data::UseTraining, Data::UseTraining, false},
  };
  for (const Case& c : cases) {
    auto d = Data::make();
    d->status = c.status;
    d->use = c.use;
    s->setData(d, true);
    EXPECT_EQ(s->get_use(), c.expectedUse) << c.status;
    EXPECT_EQ(s->isUnverified(), c.unverified) << c.status;
  }
}

TEST_F(SourceTest, CountInsideTheProcessingCircle) {
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"count": 9})")});
  EXPECT_EQ(s->getCount(), 9);
  auto d = withPoints({{0, 0}, {5, 0}, {10, 0}, {11, 0}, {50, 50}});  // 10,0 lies on the edge
  s->setData(d);
  EXPECT_EQ(s->getCount(), 5);
  d->set_mainCircle(std::make_shared<pnd::Circle>(-10, 0, 10, 0));
  EXPECT_EQ(s->getCount(), 3);
  EXPECT_EQ(s->get_subtitle(), "count:3");

  auto polys = Data::make();  // no point list: polygons plus text points
  polys->polys = std::make_shared<pnd::PolyList>(2);
  polys->textPoints = std::make_shared<pnd::TextPointList>(1);
  polys->polyTypes = std::make_shared<pnd::IntList>(pnd::IntList{1, 0});
  s->setData(polys, true);
  EXPECT_EQ(s->getCount(), 3);
  SourceInfo::countPolygonType = 1;
  EXPECT_EQ(s->getCount(), 1);
  EXPECT_EQ(s->get_subtitle(), "rows:1");
}

TEST_F(SourceTest, DepthText) {
  auto s = make({.imageName = "a.jpg"});
  struct Case {
    double d0, d1;
    const char* text;
  };
  for (const Case& c : {Case{12.34, 15.06, "12.3 .. 15.1"}, Case{5, 5, "unknown"}, Case{7, 3, "unknown"},
                        Case{0.05, 100, "0.1 .. 100"}}) {
    s->depth0 = c.d0;
    s->depth1 = c.d1;
    EXPECT_EQ(s->getDepthText(), c.text);
  }
}

TEST_F(SourceTest, SyncDataMovesSizeDepthTrayAndSummary) {
  struct Case {
    bool force;
    double dataD0, dataD1;  // the data's range after the sync
    bool changed;
  };
  for (const Case& c : {Case{true, 10, 20, true}, Case{false, 30, 40, false}}) {
    SCOPED_TRACE(c.force);
    auto s = make({.imageName = "a.jpg", .entry = record(R"({"depth0": 10, "depth1": 20})")});
    auto d = Data::make();
    d->srcWidth = 100;
    d->srcHeight = 50;
    d->depth0 = 30;
    d->depth1 = 40;
    s->setData(d);
    EXPECT_EQ(s->srcWidth.load(), 100);  // the source learnt the data's size
    EXPECT_EQ(*d->imageName, "a.jpg");
    EXPECT_EQ(s->syncData(c.force), c.changed);
    EXPECT_EQ(d->depth0, c.dataD0);
    EXPECT_EQ(d->depth1, c.dataD1);
    EXPECT_EQ(s->depth0, 10);
    EXPECT_EQ(s->depth1, 20);
  }
  // A data without a size takes the source's; tray ids go both ways.
  auto s = make({.imageName = "b.jpg", .entry = record(R"({"srcWidth": 64, "srcHeight": 48, "trayId": "T1"})")});
  auto d = Data::make();
  EXPECT_TRUE((s->setData(d), d->srcWidth == 64 && d->srcHeight == 48));
  EXPECT_EQ(d->trayId, "T1");
  auto t = make({.imageName = "c.jpg"});
  auto e = Data::make();
  e->trayId = "T9";
  e->depth0 = 1;
  e->depth1 = 2;
  t->setData(e);
  EXPECT_EQ(t->trayId, "T9");
  EXPECT_EQ(t->depth1, 2);
}

TEST_F(SourceTest, SetDataKeepsLoadedDataUnlessForced) {
  auto s = make({.imageName = "a.jpg"});
  auto first = Data::make();
  auto second = Data::make();
  s->setData(first);
  s->setData(second);
  EXPECT_EQ(s->data(), first);
  s->setData(second, true);
  EXPECT_EQ(s->data(), second);
}

TEST_F(SourceTest, LoadingReadsTheLabelFileOnce) {
  auto d = withPoints({{1, 1}, {2, 2}});
  d->status = Data::StatusGood;
  writeLabels("sub/a.pndi", d);
  auto s = make({.imageName = "sub/a.jpg", .entry = record(R"({"status": 0})")});
  EXPECT_EQ(events, (std::vector<std::string>{"labels+:a"}));
  ASSERT_NE(s->loadData(), nullptr);
  EXPECT_EQ(s->getCount(), 2);
  EXPECT_EQ(s->defaultStatus.load(), Data::StatusGood);
  EXPECT_TRUE(ds->isDirty());
  auto loaded = s->data();
  EXPECT_EQ(s->loadData(), loaded);  // not read again
  s->reloadData();
  EXPECT_NE(s->data(), loaded);
  EXPECT_NE(s->loadNewData(), s->data());  // a fresh record, not attached

  // The loader's summary of a file: kept, the data itself not.
  auto header = make({.imageName = "sub/a.jpg", .entry = record(R"({"status": 0})")});
  header->setHeaderData(header->loadNewData());
  EXPECT_EQ(header->data(), nullptr);
  EXPECT_EQ(header->get_status(), Data::StatusGood);
  EXPECT_EQ(header->getCount(), 2);
  auto none = make({.imageName = "none.jpg", .entry = record(R"({"status": 0})")});
  none->setHeaderData(nullptr);
  EXPECT_EQ(none->get_status(), Data::StatusUnprocessed);
}

// A label file that fails part-way says nothing about what its reader had
// not reached: the status and the class the catalog recorded stand for it
// (also in the file written over it), while what the file did say wins.
TEST_F(SourceTest, ADamagedLabelFileLeavesWhatItCouldNotSayToTheCatalog) {
  struct Case {
    const char* name;
    const char* file;
    const char* entry;
    int status;
    pnd::OptString imageClass;
  };
  const Case cases[] = {
      {"cut short after the points", R"({"points": [{"t": 0, "x": 1, "y": 2}], "sta)",
       R"({"status": 3, "imageClass": "queen", "count": 1})", Data::StatusGood, "queen"},
      {"a status of the wrong kind", R"({"status": "good", "imageClass": "drone"})",
       R"({"status": 4, "imageClass": "queen"})", Data::StatusBad, "queen"},
      {"failing after the status", R"({"status": 2, "use": "all"})", R"({"status": 4, "imageClass": "queen"})",
       Data::StatusUnverified, "queen"},
      {"an unknown status in the catalog", R"({"points": [)", R"({"status": 0})", Data::StatusUnprocessed,
       std::nullopt},
      {"a whole file", R"({"status": 1, "points": [{"t": 0, "x": 1, "y": 2}]})",
       R"({"status": 3, "imageClass": "queen"})", Data::StatusUnprocessed, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    { std::ofstream(path("a.pndi")) << c.file; }
    auto s = make({.imageName = "a.jpg", .entry = record(c.entry)});
    ASSERT_NE(s->loadData(), nullptr);
    EXPECT_EQ(s->get_status(), c.status);
    EXPECT_EQ(s->getImageClass(), c.imageClass);
    EXPECT_EQ(s->defaultStatus.load(), c.status) << "the catalog's next write";
    EXPECT_EQ(s->defaultImageClass, c.imageClass);
    ASSERT_TRUE(s->saveData(false));
    auto written = Data::fromJson(path("a.pndi"));
    EXPECT_EQ(written->status, c.status);
    EXPECT_EQ(written->imageClass, c.imageClass);
    // A status given afterwards is the user's, also when the data is synced again.
    s->set_status(Data::StatusBad);
    s->syncData();
    EXPECT_EQ(s->get_status(), Data::StatusBad);
  }
}

TEST_F(SourceTest, LoaderReadWritesCatalogDepthsBackOnlyWhenForced) {
  auto d = withPoints({{1, 1}});
  d->srcWidth = 64;
  d->srcHeight = 48;
  writeLabels("core.pndi", d);
  for (bool force : {false, true}) {
    SCOPED_TRACE(force);
    traces.clear();
    auto s = make({.imageName = "core.jpg", .entry = record(R"({"status": 1, "depth0": 10, "depth1": 20})")});
    ASSERT_NE(s->checkLoadDataAsync(force), nullptr);
    EXPECT_EQ(tracesWith("Update depth in data").size(), force ? 1u : 0u);
    EXPECT_EQ(Data::fromJson(path("core.pndi"))->depth1, force ? 20 : 0);
  }
  auto none = make({.imageName = "none.jpg", .entry = record(R"({"status": 1})")});
  EXPECT_EQ(none->checkLoadDataAsync(true), nullptr);  // no file: nothing read
  EXPECT_FALSE(fs::exists(path("none.pndi")));
}

TEST_F(SourceTest, SaveDataAsksForTheCatalogSaveItNeeds) {
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"status": 1, "count": 0})")});
  s->loadData();  // no file: default data, the summary unchanged
  ds->catalogRequests.clear();
  EXPECT_TRUE(s->saveData());
  EXPECT_TRUE(fs::exists(path("a.pndi")));
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{true, false}}));

  s->data()->points = std::make_shared<pnd::PointList>(4, nme::Point::make(1, 1));
  ds->catalogRequests.clear();
  EXPECT_TRUE(s->saveData());
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{false, false}}));
  EXPECT_EQ(s->defaultCount, 4);

  s->set_status(Data::StatusBad);
  ds->catalogRequests.clear();
  EXPECT_TRUE(s->saveData(false));  // the summary is stored, no catalog request
  EXPECT_TRUE(ds->catalogRequests.empty());
  EXPECT_EQ(s->defaultStatus.load(), Data::StatusBad);
}

// A catalog may keep the label files apart from the photographs, in a
// folder that does not exist yet: the first save makes it, as it makes the
// photograph's own folder, instead of failing every save of the labels.
TEST_F(SourceTest, SaveDataMakesTheLabelFilesFolder) {
  struct Case {
    const char* imageName;
    const char* dataPath;
    const char* written;  // relative to the base folder
  };
  const std::string absolute = path("elsewhere/deep/b.crv");
  const Case cases[] = {{"photos/a.jpg", "labels/2024/a.crv", "labels/2024/a.crv"},
                        {"b.jpg", absolute.c_str(), "elsewhere/deep/b.crv"},
                        {"frames/c.jpg", nullptr, "frames/c.pndi"}};
  for (const Case& c : cases) {
    auto s = make({.imageName = c.imageName,
                   .dataPath = c.dataPath ? pnd::OptString(c.dataPath) : std::nullopt,
                   .entry = record(R"({"status": 1})")});
    s->loadData();
    s->data()->points = std::make_shared<pnd::PointList>(2, nme::Point::make(1, 1));
    EXPECT_TRUE(s->saveData()) << c.imageName;
    auto back = Data::fromJson(path(c.written));
    ASSERT_TRUE(back && back->points) << c.written;
    EXPECT_EQ(back->points->size(), 2u) << c.written;
  }
}

TEST_F(SourceTest, FailedLabelWriteLeavesSummaryAndCatalogAlone) {
  fs::create_directories(path("blocked"));
  std::ofstream(path("blocked/sub")) << "a file where a folder should be";
  auto s = make({.imageName = "blocked/sub/a.jpg", .entry = record(R"({"status": 1})")});
  s->loadData();
  s->data()->points = std::make_shared<pnd::PointList>(3, nme::Point::make(1, 1));
  s->data()->status = Data::StatusGood;
  ds->catalogRequests.clear();
  traces.clear();
  EXPECT_FALSE(s->saveData());
  EXPECT_EQ(tracesWith("Could not save : ").size(), 1u);
  EXPECT_TRUE(ds->catalogRequests.empty());
  EXPECT_EQ(s->defaultCount, 0);
  EXPECT_EQ(s->defaultStatus.load(), Data::StatusUnprocessed);
}

TEST_F(SourceTest, TheBatchRunnerStoresThroughTheSource) {
  auto s = make({.imageName = "frames/f.jpg", .entry = record(R"({"status": 1})")});
  pnd::IBatchSource& batch = *s;
  EXPECT_EQ(batch.getName(), "f");
  EXPECT_EQ(batch.getImagePath(), path("frames/f.jpg"));
  auto result = withPoints({{1, 1}, {2, 2}});
  result->status = Data::StatusUnverified;
  batch.setData(result, true);
  EXPECT_TRUE(batch.saveData());  // the image's folder is made for the label file
  EXPECT_EQ(Data::fromJson(path("frames/f.pndi"))->points->size(), 2u);
  EXPECT_EQ(s->defaultStatus.load(), Data::StatusUnverified);
}

TEST_F(SourceTest, ClearDataKeepsTheCachedSummary) {
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"status": 1, "count": 0})")});
  s->loadData();
  s->data()->points = std::make_shared<pnd::PointList>(2, nme::Point::make(1, 1));
  ds->catalogRequests.clear();
  s->clearData();
  EXPECT_EQ(s->data(), nullptr);
  EXPECT_EQ(s->getCount(), 0);  // back to what was last saved
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{false, false}}));
  s->loadData();
  ds->catalogRequests.clear();
  s->clearData();
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{true, false}}));
}

// Dropped labels that count what was last saved still write the catalog
// when its last write took them while they counted otherwise (unsaved
// edits since undone): left unwritten, it named a count no label file
// holds.  Once written from the saved summary, a drop asks only for a
// write of a changed catalog again.
TEST_F(SourceTest, ClearDataWritesACatalogThatRecordedUnsavedLabels) {
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"status": 1, "count": 0})")});
  ds->root->add(s);
  s->loadData();
  s->data()->points = std::make_shared<pnd::PointList>(2, nme::Point::make(1, 1));
  ASSERT_TRUE(ds->save());
  s->data()->points->clear();
  ds->catalogRequests.clear();
  s->clearData();
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{false, false}}));

  s->loadData();
  ds->catalogRequests.clear();
  s->clearData();
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{true, false}}));
}

TEST_F(SourceTest, ImportKeepsAnExistingFile) {
  writeLabels("kept.pndi", withPoints({{1, 1}}));
  std::string before = read(path("kept.pndi"));
  auto s = make({.imageName = "kept.jpg", .entry = record(R"({"status": 1})")});
  s->setData(withPoints({{1, 1}, {2, 2}, {3, 3}}));
  s->onImport(true);
  EXPECT_EQ(tracesWith("onImport - keeping existing file " + path("kept.pndi")).size(), 1u);
  EXPECT_EQ(read(path("kept.pndi")), before);
  EXPECT_EQ(s->data(), nullptr);
  EXPECT_EQ(s->getCount(), 3);
  EXPECT_EQ(s->get_status(), Data::StatusGood);

  auto fresh = make({.imageName = "fresh.jpg", .entry = record(R"({"status": 1})")});
  fresh->setData(withPoints({{1, 1}}));
  fresh->onImport(true);  // no file yet: written
  ASSERT_TRUE(fs::exists(path("fresh.pndi")));
  EXPECT_EQ(Data::fromJson(path("fresh.pndi"))->status, Data::StatusGood);
}

TEST_F(SourceTest, ReportRow) {
  auto s = make({.imageName = "x/frame.jpg", .entry = record(R"({"status": 3, "count": 17})")});
  EXPECT_EQ(s->getReport(), (std::vector<std::string>{"frame", "x", "Good", "17"}));
  auto odd = make({.imageName = "y.jpg", .entry = record(R"({"status": 9})")});
  EXPECT_EQ(odd->getReport()[2], "9");  // a status outside the codes prints as its number
  EXPECT_EQ(odd->toString(), "SourceInfo(y)");
}

TEST_F(SourceTest, MaskFile) {
  auto s = make({.imageName = "m.jpg"});
  EXPECT_EQ(s->loadSegs(), nullptr);  // no file
  std::ofstream(path("m.segs")) << "not masks";
  traces.clear();
  EXPECT_EQ(s->loadSegs(), nullptr);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("Error loading segs:Not SEGS file"), std::string::npos) << traces[0];
}

// The mask file beside the image in its folder, as bytes on disk: a 4 x 3
// image with the region (1, 0)-(3, 2) in three one-byte runs 1, 2, 1.  A
// damaged copy is traced and the image goes on without masks.
TEST_F(SourceTest, MaskFileBesideTheImage) {
  const std::string example = std::string("SEGS\x04\0\0\0\x03\0\0\0\x01\0\0\0", 16) +
                              std::string("\x01\0\0\0\x03\0\x02\0\x19\0\0\0\x01\x02\x01", 15);
  fs::create_directories(path("sub"));
  auto s = make({.imageName = "sub/m.jpg"});
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // "" when the masks load
  } cases[] = {
      {"whole", example, ""},
      {"trailing bytes", example + "\xFF\xFF", ""},
      {"empty", "", corvane::io::kEndOfInputMessage},
      {"cut in the runs", example.substr(0, 30), corvane::io::kEndOfInputMessage},
      {"runs past the box", example.substr(0, 30) + "\x02", "Bad data sync"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(path("sub/m.segs"), std::ios::binary) << c.bytes;
    traces.clear();
    std::shared_ptr<pnd::Segs> segs = s->loadSegs();
    if (c.error.empty()) {
      ASSERT_NE(segs, nullptr);
      EXPECT_TRUE(traces.empty());
      EXPECT_EQ(segs->toString(), "Segs(4,3,1)");
      EXPECT_TRUE(segs->segs[0]->hits(nme::Point(2, 0)));
      EXPECT_FALSE(segs->segs[0]->hits(nme::Point(1, 0)));
    } else {
      EXPECT_EQ(segs, nullptr);
      ASSERT_EQ(traces.size(), 1u);
      EXPECT_NE(traces[0].find("Error loading segs:" + c.error), std::string::npos) << traces[0];
    }
  }
}

TEST_F(SourceTest, ThumbnailsOnlyWithAFactoryAndClosingLeavesTheQueues) {
  auto without = make({.imageName = "a.jpg", .entry = record(R"({"status": 1})")});
  EXPECT_EQ(without->thumb(), nullptr);
  EXPECT_TRUE(events.empty());

  SourceInfo::thumbFactory = [] { return pnd::Thumbnail::create(52, 40); };
  auto with = make({.imageName = "b.jpg"});  // status unknown: both queues
  ASSERT_NE(with->thumb(), nullptr);
  EXPECT_FALSE(with->thumb()->hasPixels());
  EXPECT_EQ(events, (std::vector<std::string>{"thumb+:b", "labels+:b"}));

  int refreshed = 0;
  with->setWatcher(this, [&] { ++refreshed; });
  with->setThumb(nme::BitmapData::create(60, 50, false, 0xFF112233));
  EXPECT_TRUE(with->thumb()->isFilled());
  EXPECT_EQ(refreshed, 1);

  auto thumb = with->thumb();
  events.clear();
  with->close();
  EXPECT_EQ(events, (std::vector<std::string>{"labels-:b", "thumb-:b"}));
  EXPECT_EQ(with->thumb(), nullptr);
  EXPECT_FALSE(thumb->hasPixels());
}

TEST_F(SourceTest, CocoImagesKeepTheirStoredStatusAndClass) {
  hostrt::Dyn annotations = record(R"([{"image_id": 5, "category_id": 1, "id": 0,
                                        "segmentation": [[0, 0, 10, 0, 10, 10, 0, 10]]}])");
  struct Case {
    const char* entry;
    bool annotated;
    int status;
    pnd::OptString imageClass;
  };
  const Case cases[] = {
      {R"({"id": 5, "status": 4, "imageClass": "queen"})", true, 4, "queen"},
      {R"({"id": 5, "status": 2})", false, 2, std::nullopt},
      {R"({"id": 5, "imageClass": "drone"})", false, Data::StatusGood, "drone"},
      // Without stored keys the defaults stand: converted data, else good.
      {R"({"id": 5})", true, Data::StatusUnprocessed, std::nullopt},
      {R"({"id": 5})", false, Data::StatusGood, std::nullopt},
      // A stored unknown status tells nothing, and no label file ever will.
      {R"({"id": 5, "status": 0})", true, Data::StatusUnprocessed, std::nullopt},
      {R"({"id": 5, "status": 0})", false, Data::StatusGood, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.annotated ? " annotated" : ""));
    auto s = make({.imageName = "data/img.jpg",
                   .dataPath = "",
                   .entry = record(c.entry),
                   .annotations = c.annotated ? annotations : hostrt::Dyn()});
    EXPECT_EQ(s->get_status(), c.status);
    EXPECT_EQ(s->getImageClass(), c.imageClass);
    if (c.annotated) {
      EXPECT_EQ(s->data()->polys->size(), 1u);
    }
  }
}

TEST_F(SourceTest, WorkerThreadsMarkChangesWithoutCallingWatchers) {
  int dirtyCalls = 0;
  bool onMain = false;
  pnd::Dataset::onDirty = [&](pnd::Dataset&) {
    ++dirtyCalls;
    onMain = nme::isMainThread();
  };
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"status": 1})")});
  s->setData(Data::make());
  ds->clearDirty();
  dirtyCalls = 0;
  int watched = 0;
  s->setWatcher(this, [&] { ++watched; });

  std::thread worker([&] {
    s->setImageSizeAsync(800, 600);
    s->updateUi();
    EXPECT_EQ(s->get_status(), Data::StatusUnprocessed);
  });
  worker.join();
  EXPECT_TRUE(ds->isDirty());
  EXPECT_EQ(dirtyCalls, 0);  // posted, not called on the worker
  EXPECT_EQ(watched, 0);
  EXPECT_EQ(s->srcWidth.load(), 800);
  nme::pollMainThreadJobs();
  EXPECT_EQ(dirtyCalls, 1);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(s->data()->srcWidth, 800);  // copied into the data on the main thread
  EXPECT_EQ(watched, 0);
}

TEST_F(SourceTest, LoaderThreadsReadWhileTheMainThreadSwapsTheData) {
  // What the image cache's loader and the label loader read from their
  // threads, while the main thread loads, replaces and drops the data.
  auto s = make({.imageName = "a.jpg", .entry = record(R"({"status": 1})")});
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread loader([&] {
    while (!stop.load()) {
      int status = s->get_status();
      EXPECT_TRUE(status >= Data::StatusUnknown && status <= Data::StatusBad) << status;
      if (DataRef d = s->data()) {  // kept alive by the copy
        EXPECT_EQ(d->points->size(), 1u);
      }
      EXPECT_GE(s->srcWidth.load(), 0);
      s->setImageSizeAsync(640 + reads % 2, 480);
      s->setPriority(reads);
      ++reads;
    }
  });
  for (int i = 0; i < 2000 || reads.load() < 100; ++i) {
    auto d = withPoints({{1, 1}});
    d->status = 1 + i % 4;
    s->setData(d, true);
    s->set_status(1 + (i + 1) % 4);
    if (i % 3 == 0) s->clearData();
    nme::pollMainThreadJobs();
  }
  stop = true;
  loader.join();
  nme::pollMainThreadJobs();
  EXPECT_GT(reads.load(), 0);
}

TEST_F(SourceTest, ASourceOutlivesItsTree) {
  // A queued job keeps the source after the dataset closed and dropped it.
  SourceRef queued;
  pnd::SourceInfo::queues().queueLabels = [&](const SourceRef& s) { queued = s; };
  {
    auto other = pnd::Dataset::create(path("other.pndd"), std::nullopt, false);
    other->addSource(SourceInfo::create({.dataset = other, .parent = other->root, .imageName = "late.jpg"}));
    other->close();
  }
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->dataset(), nullptr);
  queued->setHeaderData(withPoints({{1, 1}}));  // applied late: no dataset to mark, no crash
  EXPECT_EQ(queued->getCount(), 1);
  EXPECT_TRUE(queued->saveData());  // nothing to write, no catalog to ask
}

}  // namespace
}  // namespace datasettest
