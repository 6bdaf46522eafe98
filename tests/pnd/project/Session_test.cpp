// The edit session itself: construction, the history it keeps, saving and
// the edited state, the processing area and the whole-set steps.

#include <filesystem>
#include <functional>

#include "ProjectFixture.h"
#include "platform/nme/ByteArray.h"

namespace projecttest {
namespace {

std::string fileText(const std::string& file) {
  auto bytes = nme::ByteArray::readFile(file);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

TEST_F(ProjectTest, ConstructionTakesTheSourcesOwnDataAndRefreshesOnce) {
  auto data = sample();
  data->save(path("img.pndi"));
  source = SourceInfo::fromDataPath(path("img.pndi"));
  std::vector<bool> calls;
  Project project(source, nullptr, [&](bool f) { calls.push_back(f); });
  EXPECT_EQ(calls, std::vector<bool>{true});
  EXPECT_EQ(project.data, source->data());
  EXPECT_EQ(project.data->points->size(), 6u);
  EXPECT_EQ(project.segs, nullptr);
  EXPECT_EQ(project.ado->stepCount(), 0u);
  EXPECT_FALSE(project.isEdited());

  // Without a callback nothing runs, neither now nor on a step.
  Project quiet(source, nullptr);
  quiet.deleteLast();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ProjectTest, TheHistoryKeepsItsListsThroughEmptyStepsAndUndo) {
  auto project = open(sample());
  EXPECT_FALSE(project->ado->undo());
  EXPECT_TRUE(refreshes.empty());

  project->addPoint(nme::Point::make(1, 1));
  project->addPoint(nme::Point::make(2, 2));
  project->ado->undo();
  ASSERT_EQ(project->ado->undone.size(), 1u);
  project->beginEdit("Drag Point");
  project->finishEdit();
  EXPECT_EQ(project->ado->undone.size(), 1u);
  EXPECT_EQ(project->ado->redoText, "Add Point");

  project->deleteLast();
  EXPECT_TRUE(project->ado->undone.empty());
  EXPECT_FALSE(project->ado->redoText);
}

TEST_F(ProjectTest, EditedCountsStepsSinceCreationOrSave) {
  auto project = open(sample());
  EXPECT_FALSE(project->isEdited());
  project->addPoint(nme::Point::make(1, 1));
  EXPECT_TRUE(project->isEdited());
  project->ado->undo();
  EXPECT_FALSE(project->isEdited());
  project->ado->redo();
  EXPECT_TRUE(project->save());
  EXPECT_FALSE(project->isEdited());
  project->ado->undo();
  EXPECT_TRUE(project->isEdited());
}

// The saved state is the one the label file holds: a history that reaches
// the saved step count again by other steps is still edited, while undo and
// redo back to the saved step count are saved again.
TEST_F(ProjectTest, EditedUntilTheHistoryIsBackAtTheSavedStep) {
  struct Case {
    const char* name;
    std::function<void(Project&)> afterSave;
    bool edited;
  } cases[] = {
      {"undo, then redo", [](Project& p) { p.ado->undo(), p.ado->redo(); }, false},
      {"undo, then another point", [](Project& p) { p.ado->undo(), p.addPoint(nme::Point::make(9, 9)); }, true},
      {"undo twice, then two other points",
       [](Project& p) {
         p.ado->undo(), p.ado->undo();
         p.addPoint(nme::Point::make(8, 8)), p.addPoint(nme::Point::make(9, 9));
       },
       true},
      {"a polygon type merged into the saved step", [](Project& p) { p.setPolyType(1, 2, true); }, true},
      {"a drag under way", [](Project& p) { p.dragTextPoint(0, nme::Point::make(3, 3)); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto project = open(sample());
    project->addPoint(nme::Point::make(1, 1));
    project->setPolyType(0, 1);
    ASSERT_TRUE(project->save());
    c.afterSave(*project);
    EXPECT_EQ(project->isEdited(), c.edited);
  }
}

TEST_F(ProjectTest, SaveWritesTheStatusClosesTheOpenStepAndPrintsThePath) {
  auto project = open(sample());
  project->dragPolyPoint(0, 0, nme::Point::make(-1, -1));
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(project->save(3));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Saved:" + path("img.pndi") + "\n");
  EXPECT_FALSE(project->ado->hasBegun());
  EXPECT_EQ(project->ado->stepCount(), 1u);
  EXPECT_FALSE(project->isEdited());
  EXPECT_NE(fileText(path("img.pndi")).find("\"status\": 3"), std::string::npos);
  EXPECT_EQ(Data::fromJson(path("img.pndi"))->status, 3);
  // The status is no step: undoing the drag leaves it.
  project->ado->undo();
  EXPECT_EQ(project->data->status, 3);
  EXPECT_FALSE(project->ado->undo());
}

TEST_F(ProjectTest, AFailedSaveReachesTheSinkAndKeepsTheSessionEdited) {
  auto project = open(sample());
  std::vector<std::string> errors;
  project->onError = [&](const std::string& m) { errors.push_back(m); };
  project->addPoint(nme::Point::make(1, 1));
  // The label file's folder becomes a plain file: nothing can be written there.
  source->dataPath = path("blocked/img.pndi");
  nme::ByteArray::fromString("x").writeFile(path("blocked"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(project->save());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Could not save : ", 0), 0u) << errors[0];
  EXPECT_TRUE(project->isEdited());

  // No label-file path: nothing written or printed, and saved.
  source->dataPath = "";
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(project->save());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(project->isEdited());
  EXPECT_EQ(errors.size(), 1u);
}

// A status given to a save that fails is on the labels shown but not in the
// file: the session stays edited until a save writes it, also when nothing
// else was changed.
TEST_F(ProjectTest, AStatusThatCouldNotBeWrittenKeepsTheSessionEdited) {
  auto project = open(sample());
  std::vector<std::string> errors;
  project->onError = [&](const std::string& m) { errors.push_back(m); };
  const std::string file = path("img.pndi");
  const int before = project->data->status;
  ASSERT_NE(before, Data::StatusGood);
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);  // a file cannot replace a folder
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_FALSE(project->save(Data::StatusGood));
    EXPECT_EQ(project->data->status, Data::StatusGood);
    EXPECT_TRUE(project->isEdited()) << "attempt " << attempt;
  }
  EXPECT_EQ(errors.size(), 2u);
  std::filesystem::remove(file);
  EXPECT_TRUE(project->save());
  EXPECT_FALSE(project->isEdited());
  EXPECT_EQ(Data::fromJson(file)->status, Data::StatusGood);
}

// A catalog may keep the label files in a folder of their own that no save
// has made yet: the open image's save makes it, as the dataset's own saves
// do, instead of failing every time.
TEST_F(ProjectTest, SaveMakesTheLabelFilesFolder) {
  auto project = open(sample());
  source->dataPath = path("labels/frames/img.pndi");
  project->addPoint(nme::Point::make(1, 1));
  std::vector<std::string> errors;
  project->onError = [&](const std::string& m) { errors.push_back(m); };
  EXPECT_TRUE(project->save(Data::StatusGood));
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_FALSE(project->isEdited());
  EXPECT_EQ(Data::fromJson(path("labels/frames/img.pndi"))->toJson(), project->data->toJson());
}

// An image without a label file (a COCO catalog's) keeps its labels in the
// catalog: a status given to save marks them, and after the status or an
// edit the dataset counts as changed (so closing asks, and the catalog is
// written) and the tile is refreshed.
TEST_F(ProjectTest, AStatusSavedWithoutALabelFileReachesTheCatalog) {
  auto ds = Dataset::create(path("catalog.pndd"), std::nullopt, false);
  ds->cocoFormat = true;
  auto coco = SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "frame.jpg", .dataPath = ""});
  ds->root->add(coco);
  ds->update();
  int tileRefreshes = 0;
  coco->setWatcher(this, [&] { ++tileRefreshes; });
  Project project(coco, nullptr);
  ds->clearDirty();
  tileRefreshes = 0;
  for (int status : {Data::StatusGood, Data::StatusBad, Data::StatusUnverified}) {
    SCOPED_TRACE(status);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(project.save(status));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // nothing written
    EXPECT_EQ(coco->get_status(), status);
    EXPECT_TRUE(ds->isDirty());
    EXPECT_GE(tileRefreshes, 1);
    ds->clearDirty();
    tileRefreshes = 0;
  }
  EXPECT_FALSE(std::filesystem::exists(path("frame.pndi")));
  // Without a status nothing changed: the dataset stays as it was; after an
  // edit it counts as changed again.
  EXPECT_TRUE(project.save());
  EXPECT_FALSE(ds->isDirty());
  project.addPoint(nme::Point::make(3, 4));
  EXPECT_TRUE(project.save());
  EXPECT_TRUE(ds->isDirty());
  EXPECT_FALSE(project.isEdited());
}

TEST_F(ProjectTest, SetPolysAddsOneTypeOptionallyReplacingIt) {
  auto fresh = poly({{0, 0}, {1, 0}, {1, 1}});
  auto given = std::make_shared<PolyList>(PolyList{fresh});

  auto empty = open(Data::make());
  empty->setPolys(given, 2, true);
  EXPECT_EQ(empty->data->polys, given);
  EXPECT_EQ(*empty->data->polyTypes, (IntList{2}));
  empty->ado->undo();
  EXPECT_EQ(empty->data->polys, nullptr);
  EXPECT_EQ(empty->data->polyTypes, nullptr);

  struct Case {
    bool drop;
    IntList types;
    std::vector<int> kept;  // indices of the old polygons that stay
  };
  for (const Case& c : {Case{true, {0, 1, 2}, {0, 2}}, Case{false, {0, 2, 1, 2, 2}, {0, 1, 2, 3}}}) {
    SCOPED_TRACE(c.drop);
    auto data = sample();
    data->polys->push_back(poly({{60, 0}, {70, 0}, {70, 10}}));
    data->polyTypes->push_back(2);  // types 0, 2, 1, 2
    auto project = open(data);
    const Snapshot before(*project->data);
    const PolyList old = *project->data->polys;
    project->setPolys(given, 2, c.drop, "Found Cores");
    EXPECT_EQ(project->ado->undoText, "Found Cores");
    EXPECT_EQ(*project->data->polyTypes, c.types);
    PolyList expected;
    for (int i : c.kept) expected.push_back(old[size_t(i)]);
    expected.push_back(fresh);
    EXPECT_EQ(*project->data->polys, expected);
    project->ado->undo();
    EXPECT_EQ(Snapshot(*project->data), before);
  }
}

TEST_F(ProjectTest, ProcessRectangleAndCircle) {
  auto data = sample();
  data->rects = std::make_shared<RectList>(RectList{std::make_shared<nme::Rectangle>(1, 2, 3, 4),
                                                    std::make_shared<nme::Rectangle>(5, 6, 7, 8),
                                                    std::make_shared<nme::Rectangle>(9, 9, 9, 9)});
  auto project = open(data);
  EXPECT_EQ(project->get_processRect(), project->data->rects->front());  // the stored object
  EXPECT_EQ(project->get_processCircle(), nullptr);
  project->setProcessRect(nullptr);
  EXPECT_EQ(project->data->rects, nullptr);
  project->ado->undo();
  ASSERT_EQ(project->data->rects->size(), 1u);
  EXPECT_EQ(project->get_processRect()->x, 1);
  EXPECT_EQ(project->get_processRect()->height, 4);

  project->setProcessCircle(std::make_shared<Circle>(0, 0, 2, 0));
  project->setProcessCircle(nullptr);
  EXPECT_EQ(project->get_processCircle(), nullptr);
  project->ado->undo();
  EXPECT_EQ(project->get_processCircle()->x1, 2);
}

TEST_F(ProjectTest, PointCountAndPolygonCounts) {
  struct Case {
    int polys;  // -1: no list
    int points;
    int count;
  };
  for (const Case& c : {Case{3, 50, 3}, Case{0, 50, 50}, Case{-1, 50, 50}, Case{-1, -1, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.polys) + "/" + std::to_string(c.points));
    auto data = Data::make();
    if (c.polys >= 0) data->setPolys(std::vector<Polygon>(size_t(c.polys), *poly({{0, 0}, {1, 1}, {0, 1}})));
    if (c.points >= 0) {
      data->points = std::make_shared<PointList>();
      for (int i = 0; i < c.points; ++i) data->points->push_back(nme::Point::make(i, i));
    }
    auto project = open(data);
    EXPECT_EQ(project->get_pointCount(), c.count);
  }
  auto project = open(sample());
  EXPECT_EQ(project->countPolys(2), 1);
  EXPECT_EQ(project->countPolys(7), 0);
  project->data->polyTypes = nullptr;
  EXPECT_EQ(project->countPolys(0), 0);
}

TEST_F(ProjectTest, SetDataSwapsOnlyTheSessionsReference) {
  auto project = open(sample());
  const DataRef own = project->data;
  auto computed = Data::make();
  computed->points = std::make_shared<PointList>(PointList{nme::Point::make(1, 1)});
  project->setData(computed);
  EXPECT_EQ(project->ado->undoText, "Set data");
  EXPECT_EQ(project->data, computed);
  EXPECT_EQ(source->data(), own);
  EXPECT_TRUE(project->save());
  EXPECT_EQ(Data::fromJson(path("img.pndi"))->points->size(), 1u);
  project->ado->undo();
  EXPECT_EQ(project->data, own);
}

TEST_F(ProjectTest, StepsOutliveTheSessionAndTheDataTheyWereMadeOn) {
  std::shared_ptr<gm2d::Ado> history;
  DataRef data;
  {
    auto project = open(sample());
    data = project->data;
    project->deletePolys({0});
    project->setData(Data::make());
    source->clearData();
    history = project->ado;
  }
  refreshes.clear();
  EXPECT_EQ(history->undo(), "Set data");
  EXPECT_EQ(history->undo(), "Delete Polygons");
  EXPECT_EQ(data->polys->size(), 3u);
  EXPECT_TRUE(refreshes.empty());
}

// A label file edited through a session reads back as the session left it.
TEST_F(ProjectTest, EditsSavedThroughTheSessionReadBack) {
  auto project = open(sample());
  project->addPoint(nme::Point::make(7, 7), 1);
  for (int i = 0; i < 3; ++i) project->dragTextPoint(1, nme::Point::make(60 + i, 30));
  project->finishEdit();
  project->deletePolys({0, 2});
  project->setPoints(std::make_shared<PointList>(PointList{nme::Point::make(8, 8), nme::Point::make(9, 9)}));
  EXPECT_TRUE(project->save());
  EXPECT_FALSE(project->isEdited());

  auto again = SourceInfo::fromDataPath(path("img.pndi"));
  EXPECT_EQ(again->loadData()->toJson(), project->data->toJson());
  EXPECT_EQ(again->loadData()->polys->size(), 1u);
  EXPECT_EQ((*again->loadData()->textPoints)[1]->x, 62);
  project->ado->undo();
  EXPECT_TRUE(project->isEdited());
}

}  // namespace
}  // namespace projecttest
