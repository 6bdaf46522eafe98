// The program's start on the headless host: the window and the shell, the
// asset table, the switches and categories, the first-run sample, the
// settings bindings and the command line read twice.

#include <cstdlib>
#include <fstream>

#include "app/AppAssets.h"
#include "platform/gm2d/Button.h"
#include "platform/gm2d/TwoPhase.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/Stage.h"
#include "pnd/labels/LabelInfo.h"
#include "pnd/shell/ShellLinks.h"
#include "settings/SharedObject.h"
#include "tessel/host/Backends.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using corvane::ApplicationDocument;
using corvane::Corvane;
using pnd::LabelShape;
using pnd::LabelType;
using settings::SharedObject;

// Whether any pixel of the bitmap is not fully transparent.
bool anyVisible(const nme::BitmapData& b) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x)
      if ((b.getPixel32(x, y) >> 24) != 0) return true;
  return false;
}

// The tool bar as a user reads it: each tool's name, "|" for a separator.
std::vector<std::string> toolNames(const gm2d::ToolBar& bar) {
  std::vector<std::string> out;
  for (const auto& tool : bar.tools()) out.push_back(bar.isSeparator(*tool) ? "|" : tool->name);
  return out;
}

TEST_F(AppTest, StartOpensTheWindowWithTheShell) {
  start();
  ASSERT_TRUE(app);
  auto stage = nme::Lib::stage();
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->stageWidth(), 800);
  EXPECT_EQ(stage->stageHeight(), 600);
  EXPECT_EQ(stage->backgroundColor, 0x404040u);
  EXPECT_EQ(stage->frameRate, 0);
  EXPECT_EQ(nme::Lib::title(), "Corvane");
  EXPECT_EQ(app->parent(), nme::Lib::current().get());
  EXPECT_EQ(gm2d::Screen::current(), app);
  EXPECT_EQ(pnd::PendryApp::theApp, app.get());
  // The shell as this application asks for it: no label list, processing
  // rectangle and circle tools, no selection tool.
  EXPECT_FALSE(app->labelView);
  ASSERT_TRUE(app->toolbar);
  EXPECT_EQ(toolNames(*app->toolbar),
            (std::vector<std::string>{"Create label", "Eraser", "Processing rectangle", "Processing circle", "|",
                                      "Run detector", "Undo", "Redo"}));
  ASSERT_TRUE(app->countField);
  EXPECT_EQ(app->countField->text, "0");
  // The first frame is drawn; an idle program draws nothing more.
  EXPECT_TRUE(host->step());
  const int frames = host->frameCount();
  EXPECT_FALSE(host->step());
  EXPECT_EQ(host->frameCount(), frames);
  app->invalidate();
  EXPECT_TRUE(host->step());
}

TEST_F(AppTest, TheDisplaysScaleReachesTheSkinBeforeTheShellIsBuilt) {
  start(2);
  EXPECT_EQ(gm2d::Skin::getSkin().dpiScale(), 2);
  // The tool bar's icons are 16 units: 32 pixels at scale 2.
  auto pencil = std::static_pointer_cast<gm2d::Button>(app->toolbar->tools().front());
  ASSERT_TRUE(pencil->bitmap());
  EXPECT_EQ(pencil->bitmap()->bitmapData->width(), 32);
}

TEST_F(AppTest, EveryAssetOfTheTableExistsAndEveryIconShows) {
  start();
  for (const std::string& name : corvane::appAssetNames()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(nme::Assets::exists(name));
    ASSERT_TRUE(nme::Assets::getBytes(name));
  }
  // Icons: every name after the four networks and files.
  const auto& names = corvane::appAssetNames();
  for (size_t i = 4; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    auto icon = gm2d::Skin::getSkin().createBitmapData(names[i], 24);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 24);
    EXPECT_TRUE(anyVisible(*icon));
  }
  EXPECT_TRUE(tracedStarting("Icon ").empty());
}

// An application object that records the events it is sent once built.
class ProbeDocument : public ApplicationDocument {
 public:
  std::vector<std::string> events;
  void init() override {
    ApplicationDocument::init();
    for (const char* type : {nme::Event::ADDED_TO_STAGE, nme::Event::ADDED})
      listeners.push_back(addEventListener(type, [this](nme::Event& e) { events.push_back(e.type); }));
  }
  std::vector<nme::ListenerHandle> listeners;
};

TEST_F(AppTest, AddedToStageThenAddedOnceEachAfterConstruction) {
  start();
  auto probe = gm2d::create<ProbeDocument>();
  EXPECT_EQ(probe->events, (std::vector<std::string>{nme::Event::ADDED_TO_STAGE, nme::Event::ADDED}));
  probe->listeners.clear();
  probe->parent()->removeChild(probe);
}

TEST_F(AppTest, SwitchesAndCategories) {
  start();
  EXPECT_EQ(pnd::SourceInfo::dataPathExt, ".crv");
  EXPECT_FALSE(pnd::PendryApp::showTraining);
  EXPECT_FALSE(pnd::PendryApp::showPolyMenu);
  EXPECT_EQ(pnd::PendryApp::datasetExtension, "crvs");
  EXPECT_FALSE(pnd::View::allowSelect);
  EXPECT_FALSE(nme::BitmapData::respectExifOrientation);
  struct Row {
    const char* name;
    LabelType type;
    LabelShape shape;
    int colour, id;
  } rows[] = {
      {"Brood Cell", LabelType::LabelPoint, LabelShape::CircleLabel, 0x00FFFF, 0},
      {"Good Match", LabelType::LabelTextPoint, LabelShape::CircleLabel, 0x808080, 1},
      {"Missing", LabelType::LabelTextPoint, LabelShape::SmallCircleLabel, 0xFF0000, Corvane::MISSING},
      {"Extra", LabelType::LabelTextPoint, LabelShape::CircleLabel, 0xFFFF00, Corvane::EXTRA},
  };
  ASSERT_TRUE(app->labels);
  ASSERT_EQ(app->labels->size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto& c = *app->labels->at(i);
    EXPECT_EQ(c.name, rows[i].name);
    EXPECT_EQ(c.type, rows[i].type);
    EXPECT_EQ(c.shape, rows[i].shape);
    EXPECT_EQ(c.colour, rows[i].colour);
    EXPECT_EQ(c.id, rows[i].id);
    EXPECT_DOUBLE_EQ(c.alpha, 0.2);
    EXPECT_EQ(c.export_, pnd::Export::ExpNone);
  }
  EXPECT_EQ(Corvane::MISSING, 2);
  EXPECT_EQ(Corvane::EXTRA, 3);
  EXPECT_EQ(app->totalTest, 0);
  EXPECT_EQ(app->totalErr, 0);
}

TEST_F(AppTest, PhotographsAreUsedAsStored) {
  start();
  // A JPEG 32 by 16 whose orientation tag says "turned a quarter".
  auto stored = nme::BitmapData::create(32, 16, false, 0xFF336699u);
  std::string jpeg = stored->encode("jpg", 0.95).toString();
  std::string exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 32);
  std::string segment = std::string("\xFF\xE1", 2) + char((exif.size() + 2) >> 8) + char((exif.size() + 2) & 0xFF) + exif;
  jpeg.insert(2, segment);
  auto loaded = nme::BitmapData::loadFromBytes(nme::ByteArray::fromString(jpeg));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width(), 32);
  EXPECT_EQ(loaded->height(), 16);
}

// Without a temporary folder named in the environment the image and kernel
// cache goes into the storage folder, which a first start has not made yet
// when the shell looks for that cache: it must exist by then, or the cache
// lands in the working folder.
TEST_F(AppTest, TheStorageFolderExistsWhenTheShellLooksForItsCache) {
  ASSERT_FALSE(fs::exists(storage()));
  int asked = 0;
  bool storageThere = false;
  const auto kept = pnd::ShellLinks::defaultCacheDir;
  pnd::ShellLinks::defaultCacheDir = [&] {
    ++asked;
    storageThere = fs::is_directory(storage());
    return storage() + "/cache";
  };
  start();
  pnd::ShellLinks::defaultCacheDir = kept;
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(storageThere);
}

TEST_F(AppTest, FirstRunCopiesTheSampleOnce) {
  start();
  const std::string copy = storage() + "/Brood.jpg";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_EQ(fs::file_size(copy), fs::file_size(APP_SAMPLE_PHOTO));
  EXPECT_EQ(tracedStarting("Wrote "), std::vector<std::string>{"Wrote " + copy});
  EXPECT_TRUE(SharedObject::getLocal("init").data.field("dataCreated").asBool());
  // File > Load starts where the sample lies, no image folder being known.
  EXPECT_EQ(app->defaultLoadPath, storage());

  // The second start copies nothing, even when the copy has gone.
  fs::remove(copy);
  traces->lines.clear();
  start();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(tracedStarting("Wrote ").empty());
  EXPECT_TRUE(tracedStarting("Error creating data").empty());
}

// The sample gone, left empty by a broken install, or a folder in its place:
// nothing is copied and the first run is tried again next time.
TEST_F(AppTest, WithoutTheSampleTheStartGoesOnAndTriesAgainNextTime) {
  const std::string sample = programFolder->path() + "/images/Brood.jpg";
  const std::function<void()> breakings[] = {
      [] {},
      [&] { std::ofstream{sample}; },
      [&] { fs::create_directory(sample); },
  };
  for (size_t i = 0; i < std::size(breakings); ++i) {
    SCOPED_TRACE(i);
    fs::remove(sample);
    breakings[i]();
    traces->lines.clear();
    start();
    ASSERT_TRUE(app);
    EXPECT_EQ(tracedStarting("Error creating data: ").size(), 1u);
    EXPECT_TRUE(tracedStarting("Wrote ").empty());
    EXPECT_FALSE(fs::exists(SharedObject::getFilePath("init", "")));
    EXPECT_FALSE(fs::exists(storage() + "/Brood.jpg"));

    fs::remove(sample);
    fs::copy_file(APP_SAMPLE_PHOTO, sample);
    traces->lines.clear();
    start();
    EXPECT_EQ(tracedStarting("Wrote ").size(), 1u);
    EXPECT_EQ(fs::file_size(storage() + "/Brood.jpg"), fs::file_size(APP_SAMPLE_PHOTO));
    fs::remove(SharedObject::getFilePath("init", ""));
    fs::remove(storage() + "/Brood.jpg");
  }
}

// A record file holding a bare null (hand-edited) is no object to set a
// field on: the sample was copied over the user's copy at every start and
// no folder was ever remembered.
TEST_F(AppTest, ARecordHoldingANullStillStoresItsSettings) {
  fs::create_directories(storage());
  for (const char* record : {"init", "fileOpen"}) std::ofstream(storage() + "/" + record + ".sol") << "n";
  start();
  EXPECT_EQ(tracedStarting("Wrote ").size(), 1u);
  EXPECT_TRUE(SharedObject::getLocal("init").data.field("dataCreated").asBool());
  nme::rememberFolder("imageDirectory", "/photos");
  EXPECT_EQ(nme::rememberedFolder("imageDirectory"), "/photos");

  // The next start leaves the user's copy alone.
  std::ofstream(storage() + "/Brood.jpg", std::ios::trunc) << "edited";
  traces->lines.clear();
  start();
  EXPECT_TRUE(tracedStarting("Wrote ").empty());
  EXPECT_EQ(fs::file_size(storage() + "/Brood.jpg"), 6u);
}

TEST_F(AppTest, ARememberedImageFolderKeepsTheLoadFolder) {
  start();  // binds the settings
  nme::rememberFolder("imageDirectory", "/photos");
  start();
  EXPECT_NE(app->defaultLoadPath, storage());
  EXPECT_EQ(nme::rememberedFolder("imageDirectory"), "/photos");
}

TEST_F(AppTest, RememberedValuesLiveInTheSettingsRecords) {
  start();
  nme::rememberFolder("lastDirectory", "/data/frames");
  auto selectBy = settings::Value::object();
  selectBy.setField("status", 3);
  gm2d::panelMemory()->set("selectBy", selectBy);
  // Read back from the records' files.
  EXPECT_EQ(SharedObject::getLocal("fileOpen").data.field("lastDirectory").asString(), "/data/frames");
  EXPECT_EQ(SharedObject::getLocal("panelData").data.field("selectBy").field("status").asInt(), 3);
  // And through the kit after a fresh start.
  start();
  EXPECT_EQ(nme::rememberedFolder("lastDirectory"), "/data/frames");
  EXPECT_EQ(gm2d::panelMemory()->get("selectBy").field("status").asInt(), 3);
}

TEST_F(AppTest, TheCommandLineIsReadTwice) {
  setArgs({"-coreml", "cat.crvs"});
  start();
  EXPECT_EQ(app->pendingLoad, std::optional<std::string>("cat.crvs"));
  // The application's own choice is in force: a Core ML object, made after
  // the shell's.
  auto chosen = pnd::NNUtils::getAccelerator();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(std::dynamic_pointer_cast<tessel::Coreml>(chosen));
}

TEST_F(AppTest, ABareBackEndOptionListsTheDevicesAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setArgs({"-opencl"});
  // The ending child never reaches TearDown: its own folders go at its exit.
  static std::string childFolders[2];
  childFolders[0] = programFolder->path();
  childFolders[1] = storageFolder->path();
  EXPECT_EXIT(
      {
        std::atexit([] {
          std::error_code ignored;
          for (const auto& folder : childFolders) fs::remove_all(folder, ignored);
        });
        start();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace apptest
