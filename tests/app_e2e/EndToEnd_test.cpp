// The application end to end, driven only as a user drives it: scripted
// file dialogs, the menu bar, and mouse and keys through the headless host.
// A folder of photographs made from the sample is scanned, the first one
// detected and corrected by hand, marked good, the rest batch processed,
// the report exported, the dataset backed up and the program left; then a
// second application opened on the catalog finds everything again.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Matrix.h"
#include "pnd/BatchProcess.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/DatasetBackup.h"
#include "tests/app/AppFixture.h"
#include "tests/app/ChildProcess.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace {

using pnd::Data;
using apptest::Child;
using pnd::testing::capture;
using pnd::testing::readFile;

struct Spot {
  double x, y;
  bool operator==(const Spot&) const = default;
  auto operator<=>(const Spot&) const = default;
};

std::vector<Spot> spots(const pnd::PointList& points) {
  std::vector<Spot> out;
  for (const auto& p : points) out.push_back({p->x, p->y});
  std::sort(out.begin(), out.end());
  return out;
}

// Equal coordinates, as far as the label file's decimal numbers keep them.
::testing::AssertionResult sameSpots(const std::vector<Spot>& a, const std::vector<Spot>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " points for " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i].x - b[i].x) > 1e-9 || std::abs(a[i].y - b[i].y) > 1e-9)
      return ::testing::AssertionFailure() << "(" << a[i].x << ", " << a[i].y << ") for (" << b[i].x << ", " << b[i].y << ")";
  return ::testing::AssertionSuccess();
}

class EndToEndTest : public AppTest {
 protected:

  // The networks run unoptimised in the checked build: a minute at most.
  bool pumpUntil(const std::function<bool()>& done) { return AppTest::pumpUntil(done, 60); }

  // The photographs, made with the kit from the sample: as it is, mirrored,
  // cut to 3:1, and scaled to 4000 x 3000.
  void makePhotographs() {
    photos = std::make_unique<pndtest::TempFolder>();
    const auto brood = nme::BitmapData::load(APP_SAMPLE_PHOTO);
    ASSERT_TRUE(brood);
    const int w = brood->width(), h = brood->height();
    std::filesystem::copy_file(APP_SAMPLE_PHOTO, photos->path() + "/Brood.jpg");
    auto mirrored = nme::BitmapData::create(w, h, false);
    nme::Matrix flip(-1, 0, 0, 1, w, 0);
    mirrored->draw(*brood, &flip);
    mirrored->save(photos->path() + "/Mirrored.jpg", "jpg");
    auto wide = nme::BitmapData::create(w, w / 3, false);
    wide->copyPixels(*brood, nme::Rectangle(0, (h - w / 3) / 2.0, w, w / 3), nme::Point(0, 0));
    wide->save(photos->path() + "/Wide.jpg", "jpg");
    auto large = nme::BitmapData::create(4000, 3000, false);
    nme::Matrix scale(4000.0 / w, 0, 0, 3000.0 / h);
    large->draw(*brood, &scale, nullptr, nullptr, nullptr, true);
    large->save(photos->path() + "/Large.jpg", "jpg");
    for (const auto& e : std::filesystem::directory_iterator(photos->path()))
      originals[e.path().filename().string()] = readFile(e.path().string());
  }

  std::string catalog() const { return photos->path() + "/catalog.crvs"; }
  int shownCount() const { return std::stoi(app->countField->text); }
  std::shared_ptr<gm2d::Widget> tool(const std::string& name) const {
    for (const auto& t : app->toolbar->tools())
      if (t->name == name) return t;
    return nullptr;
  }
  void click(nme::Point at) {
    host->mouse("mouseDown", at.x, at.y);
    host->mouse("mouseUp", at.x, at.y);
    host->step();
  }
  void clickTool(const std::string& name) {
    auto t = tool(name);
    ASSERT_TRUE(t) << name;
    click(t->localToGlobal(nme::Point(16, 16)));
  }
  void ctrlKey(char letter) {
    host->key(letter, true, {.ctrl = true});
    host->key(letter, false, {.ctrl = true});
    host->step();
  }

  std::unique_ptr<pndtest::TempFolder> photos, outputs;
  std::map<std::string, std::string> originals;
};

TEST_F(EndToEndTest, ScanDetectCorrectBatchExportBackupExitThenReopen) {
  ASSERT_NO_FATAL_FAILURE(makePhotographs());
  outputs = std::make_unique<pndtest::TempFolder>();
  const std::string csv = outputs->path() + "/results.csv", zip = outputs->path() + "/backup.zip";
  start();
  auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(dialogs);
  host->step();

  // File > Scan Folder: the catalog is written at the scan's end and the
  // first photograph opens.
  dialogs->answers.push_back(std::vector<std::string>{photos->path()});
  bar().invoke("File/Scan Folder");
  ASSERT_TRUE(pumpUntil([&] { return idle() && app->project; }));
  ASSERT_TRUE(app->dataset);
  EXPECT_EQ(app->dataset->getFileCount(), 4);
  EXPECT_TRUE(std::filesystem::exists(catalog()));
  auto first = app->project->sourceInfo;
  ASSERT_TRUE(first);
  EXPECT_EQ(first, app->dataset->getFirst());
  // The scan's later batches leave the open image the browser's current one.
  EXPECT_EQ(app->srcView->current(), first);

  // Process > Run Detector: the points and the count field.
  bar().invoke("Process/Run Detector");
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));
  auto& data = *app->project->data;
  ASSERT_TRUE(data.points);
  const auto detected = spots(*data.points);
  ASSERT_GT(detected.size(), 300u);
  EXPECT_EQ(shownCount(), int(detected.size()));

  // The eraser on the most isolated point: the fine eraser (Space held)
  // whose circle holds that point alone.
  size_t lonely = 0;
  double gap = 0;
  for (size_t i = 0; i < detected.size(); ++i) {
    double nearest = 1e18;
    for (size_t j = 0; j < detected.size(); ++j)
      if (i != j) nearest = std::min(nearest, std::hypot(detected[i].x - detected[j].x, detected[i].y - detected[j].y));
    if (nearest > gap) gap = nearest, lonely = i;
  }
  const nme::Point target(detected[lonely].x, detected[lonely].y);
  clickTool("Eraser");
  ASSERT_EQ(app->view->mouseMode.kind, pnd::MouseMode::mmErase);
  // Zoomed in about the point with the wheel; the zoom outlives the
  // redraws that follow (each one updates the count field).
  const double home = app->view->trans->scale;
  for (int i = 0; i < 3; ++i) {
    const nme::Point at = app->view->trans->projectToGlobal(target);
    host->wheel(at.x, at.y, 1);
    host->step();
  }
  const double zoomed = app->view->trans->scale;
  EXPECT_NEAR(zoomed, home * 1.25 * 1.25 * 1.25, 1e-9);
  ASSERT_LT(app->view->markerSize / zoomed, gap) << "the fine eraser holds one point";
  host->key(' ', true);
  click(app->view->trans->projectToGlobal(target));
  host->key(' ', false);
  EXPECT_DOUBLE_EQ(app->view->trans->scale, zoomed);
  EXPECT_EQ(shownCount(), int(detected.size()) - 1);

  // A click in the labelling mode adds one point, away from the others.
  clickTool("Create label");
  const nme::Point added(target.x + gap / 2, target.y);
  click(app->view->trans->projectToGlobal(added));
  ASSERT_EQ(shownCount(), int(detected.size()));
  const auto corrected = spots(*app->project->data->points);
  EXPECT_NE(corrected, detected);

  // Undo twice: the detector's points; redo twice: both corrections.
  ctrlKey('Z');
  EXPECT_EQ(shownCount(), int(detected.size()) - 1);
  ctrlKey('Z');
  EXPECT_EQ(shownCount(), int(detected.size()));
  EXPECT_EQ(spots(*app->project->data->points), detected);
  ctrlKey('Y');
  EXPECT_EQ(shownCount(), int(detected.size()) - 1);
  ctrlKey('Y');
  EXPECT_EQ(shownCount(), int(detected.size()));
  EXPECT_EQ(spots(*app->project->data->points), corrected);

  // "Mark as Good + Go Next": tagged good, saved, the next one open.
  bar().invoke("Source/Mark as Good + Go Next");
  // The next photograph is read at once (or taken from the preloads).
  ASSERT_TRUE(pumpUntil([&] { return app->project && app->project->sourceInfo != first; }))
      << "the next photograph did not open; current source still the first: "
      << (app->srcView && app->srcView->current() == first);
  ASSERT_TRUE(pumpUntil([&] { return idle(); }))
      << "scanner " << bool(app->scanner) << ", batch " << bool(app->batchProcess) << ", progress "
      << bool(app->progress) << ", main-thread jobs " << nme::pendingMainThreadJobs();
  EXPECT_EQ(first->get_status(), Data::StatusGood);
  ASSERT_TRUE(std::filesystem::exists(first->getDataPath()));
  ASSERT_TRUE(app->project);
  EXPECT_NE(app->project->sourceInfo, first);
  bar().invoke("File/Save");
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));

  // Process > Batch Process on the rest, until "Complete.".
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(app->batchProcess);
  auto batch = app->batchProcess;
  ASSERT_TRUE(pumpUntil([&] { return batch->processingLabel()->getText() == "Complete."; }));
  batch->hide();
  batch.reset();
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));

  // Process > Export Results, File > Backup Dataset and Images, File > Exit.
  dialogs->answers.push_back(std::vector<std::string>{csv});
  bar().invoke("Process/Export Results");
  ASSERT_TRUE(pumpUntil([&] { return idle() && std::filesystem::exists(csv); }));
  dialogs->answers.push_back(std::vector<std::string>{zip});
  bar().invoke("File/Backup Dataset and Images");
  ASSERT_TRUE(pumpUntil([&] { return idle() && std::filesystem::exists(zip); }));
  EXPECT_FALSE(gm2d::currentDialog());
  bar().invoke("File/Exit");
  EXPECT_FALSE(gm2d::currentDialog()) << "nothing to ask";
  EXPECT_TRUE(host->closed());
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));

  // Teardown, then a second application on the catalog.
  first.reset();
  nme::setFileDialogProvider(nullptr);
  stop();
  EXPECT_EQ(nme::pendingMainThreadJobs(), 0u);
  pnd::SourceInfo::resetStatics();
  pnd::Dataset::resetStatics();
  setArgs({catalog()});
  start();
  host->step();
  ASSERT_TRUE(pumpUntil([&] { return app->dataset && app->project && idle(); }));
  host->step();
  const auto sources = app->dataset->getSourceList();
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(app->project->sourceInfo, sources[0]);

  // The corrected points, on screen and in the label file.
  ASSERT_TRUE(app->project->data->points);
  EXPECT_TRUE(sameSpots(spots(*app->project->data->points), corrected));
  EXPECT_EQ(shownCount(), int(corrected.size()));
  EXPECT_TRUE(sameSpots(spots(*Data::fromJson(sources[0]->getDataPath())->points), corrected));
  EXPECT_EQ(sources[0]->get_status(), Data::StatusGood);
  for (size_t i = 1; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]->getName());
    const auto stored = Data::fromJson(sources[i]->getDataPath());
    EXPECT_EQ(stored->status, Data::StatusUnverified);
    ASSERT_TRUE(stored->points);
    EXPECT_GT(stored->points->size(), 100u);
    EXPECT_EQ(sources[i]->get_status(), Data::StatusUnverified);
    EXPECT_EQ(sources[i]->getCount(), int(stored->points->size()));
  }

  // The browser's tiles show every source's count.
  int tilesSeen = 0;
  for (const auto& [index, tile] : app->srcView->active())
    if (auto* t = tile->asSourceTile(); t && t->source()) {
      auto* source = dynamic_cast<pnd::SourceInfo*>(t->source().get());
      ASSERT_TRUE(source);
      const auto stored = Data::fromJson(source->getDataPath());
      EXPECT_EQ(t->count->getText(), "count:" + std::to_string(stored->points->size())) << source->getName();
      ++tilesSeen;
    }
  EXPECT_EQ(tilesSeen, int(sources.size()));

  // The report's rows: names, folders, statuses and counts.
  const auto rows = textLines(readFile(csv));
  ASSERT_EQ(rows.size(), sources.size() + 1);
  EXPECT_EQ(rows[0], "\"File\",\"Directory\",\"Status\",\"Count\"");
  for (size_t i = 0; i < sources.size(); ++i) {
    const auto stored = Data::fromJson(sources[i]->getDataPath());
    const std::string status(Data::statusNames[size_t(stored->status)]);
    EXPECT_EQ(rows[i + 1], "\"" + sources[i]->getName() + "\",\"" + sources[i]->getReport()[1] + "\",\"" + status +
                               "\"," + std::to_string(stored->points->size()));
  }

  // The archive: each label record equals its label file, each image its
  // photograph; and the photographs are as they were made.
  const auto entries = pnd::testing::readCentralDirectory(readFile(zip));
  ASSERT_EQ(entries.size(), 2 * sources.size());
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    const std::string stored = capture("unzip -p " + zip + " '" + e.name + "'");
    if (e.name.ends_with(".jpg")) {
      EXPECT_EQ(stored, originals.at(e.name));
    } else {
      EXPECT_EQ(stored, pnd::backup::recordJson(*Data::fromJson(photos->path() + "/" + e.name)));
    }
  }
  for (const auto& [name, bytes] : originals) EXPECT_EQ(readFile(photos->path() + "/" + name), bytes) << name;

  const std::string stagePng = std::string(E2E_ARTIFACT_DIR) + "/end_to_end.png";
  host->savePng(stagePng);

  // The program itself on the same catalog, headless: it opens it, idles,
  // writes its last frame and ends with status 0.  Its view shows what the
  // second application shows (the first photograph with the corrected
  // points), and nothing on disk changes.
  std::map<std::string, std::string> labelFiles;
  for (const auto& s : sources) labelFiles[s->getDataPath()] = readFile(s->getDataPath());
  const std::string programPng = outputs->path() + "/program.png";
  pndtest::TempFolder programHome;
  Child program({CORVANE_PROGRAM, catalog()},
                {"CORVANE_HEADLESS=1", "CORVANE_HEADLESS_IDLE=1", "CORVANE_HEADLESS_PNG=" + programPng,
                 "XDG_DATA_HOME=" + programHome.path(), "ASAN_OPTIONS=detect_leaks=0"});
  ASSERT_EQ(program.wait(120), 0) << program.output;
  EXPECT_NE(program.output.find("Found:" + std::to_string(sources.size())), std::string::npos) << program.output;
  const auto shot = nme::BitmapData::load(programPng), stage = nme::BitmapData::load(stagePng);
  ASSERT_TRUE(shot && stage);
  ASSERT_EQ(shot->width(), stage->width());
  ASSERT_EQ(shot->height(), stage->height());
  const nme::Point corner = app->view->localToGlobal(nme::Point(0, 0));
  int differing = 0, compared = 0;
  for (int y = int(corner.y); y < int(corner.y + app->view->viewHeight) && y < shot->height(); ++y)
    for (int x = int(corner.x); x < int(corner.x + app->view->viewWidth) && x < shot->width(); ++x, ++compared)
      differing += shot->getPixel32(x, y) != stage->getPixel32(x, y);
  EXPECT_GT(compared, 0);
  EXPECT_EQ(differing, 0) << "of " << compared << " view pixels";
  for (const auto& [path, bytes] : labelFiles) EXPECT_EQ(readFile(path), bytes) << path;
  for (const auto& [name, bytes] : originals) EXPECT_EQ(readFile(photos->path() + "/" + name), bytes) << name;
}

}  // namespace
}  // namespace apptest
