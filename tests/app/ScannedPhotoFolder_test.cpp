// File > Scan Folder over a folder of photographs as beekeepers keep them:
// folders with spaces and letters beyond ASCII, upper- and mixed-case
// extensions, photographs from other encoders (progressive, grey, ink,
// 16-bit, a palette with transparency), a PNG under a JPEG name, a copy
// that lost its end marker, hidden files and folders, a link back up the
// tree, other files, and photographs cut short or empty.  Every photograph
// becomes one tile whose thumbnail the image cache fills with its picture;
// the damaged ones stay blank and say why in the trace.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/gm2d/MenuBar.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "pnd/BitmapManager.h"
#include "pnd/Thumbnail.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "tests/app/DetectorFixture.h"
#include "tests/support/PipeRelease.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
// Scans a folder through File > Scan Folder and waits until the scan has
// ended and its first photograph is open.
class ScannedPhotoFolderTest : public DetectorTest {
 protected:
  void scanThroughTheMenu(const std::string& folder) {
    auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
    dialogs->answers.push_back(std::vector<std::string>{folder});
    nme::setFileDialogProvider(dialogs);
    bar().invoke("File/Scan Folder");
    ASSERT_TRUE(pumpUntil([&] { return !app->scanner && app->project && nme::pendingMainThreadJobs() == 0; }));
  }
  // A click on the browser's row, as the user opens a photograph.
  void clickRow(int row) {
    const auto& tiles = app->srcView->active();
    ASSERT_TRUE(tiles.count(row)) << row;
    const nme::Point at = tiles.at(row)->localToGlobal(nme::Point(60, 20));
    host->mouse("mouseDown", at.x, at.y);
    host->mouse("mouseUp", at.x, at.y);
    host->step();
    ASSERT_TRUE(pumpUntil([&] { return app->project && nme::pendingMainThreadJobs() == 0; }));
  }
};

TEST_F(ScannedPhotoFolderTest, EveryPhotographBecomesATileShowingItsPicture) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string root = images->path();
  auto place = [&](const std::string& rel) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    return root + "/" + rel;
  };
  // Photographs of one colour each, by the kit's encoders, under the names
  // users give them.
  const std::map<std::string, uint32_t> coloured = {
      {"Bienenstand Süd/Volk 3/Rähmchen 1.JPG", 0xFFE02020u},
      {"Bienenstand Süd/Volk 3/rähmchen 2.Jpeg", 0xFF20E020u},
      {"Hive A/frame 01.PNG", 0xFF2020E0u},
      {"brood frame (copy).jpg", 0xFFE0E020u},
  };
  for (const auto& [rel, colour] : coloured)
    nme::BitmapData::create(640, 480, false, colour)
        ->save(place(rel), fs::path(rel).extension() == ".PNG" ? "png" : "jpg");
  // A photograph whose copy lost its end marker, every pixel still there.
  const nme::ByteArray magenta = nme::BitmapData::create(640, 480, false, 0xFFE020E0u)->encode("jpg", 0.9);
  nme::ByteArray(magenta.data(), magenta.length() - 2).writeFile(place("Hive A/no end marker.jpg"));
  // A PNG that carries a JPEG name is read by its contents.
  nme::BitmapData::create(300, 200, false, 0xFF20E0E0u)->encode("png").writeFile(place("Hive A/saved as.jpg"));
  // Other encoders' files.
  const std::string fixtures = PHOTO_FIXTURES;
  const std::set<std::string> encoded = {"progressive.jpg", "grey.jpg", "cmyk.jpg", "rgb16.png",
                                         "palette-transparent.png"};
  for (const std::string& name : encoded) fs::copy_file(fixtures + "/" + name, place("other encoders/" + name));
  // Cut short and empty.
  const nme::ByteArray whole = nme::BitmapData::create(640, 480, false, 0xFF808080u)->encode("jpg", 0.9);
  nme::ByteArray(whole.data(), whole.length() / 2).writeFile(place("Hive A/cut short.jpg"));
  nme::ByteArray().writeFile(place("empty.jpg"));
  // Never sources: hidden files and folders, a link back up, other files.
  whole.writeFile(place(".hidden.jpg"));
  whole.writeFile(place("Hive A/._frame 01.PNG"));
  whole.writeFile(place(".thumbnails/t.jpg"));
  fs::create_directory_symlink("..", place("Hive A/back up"));
  nme::ByteArray::fromString("notes").writeFile(place("notes.txt"));

  ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(root));
  const pnd::DatasetRef scanned = app->project->sourceInfo->dataset();

  std::set<std::string> names;
  for (const auto& s : scanned->getSourceList()) names.insert(s->imageName.value_or("?"));
  std::set<std::string> expected = {"Hive A/saved as.jpg", "Hive A/no end marker.jpg", "Hive A/cut short.jpg",
                                     "empty.jpg"};
  for (const auto& [rel, colour] : coloured) expected.insert(rel);
  for (const std::string& name : encoded) expected.insert("other encoders/" + name);
  EXPECT_EQ(names, expected);

  // Every tile brought near the window, as scrolling through the browser does.
  for (const auto& s : scanned->getSourceList()) s->setPriority(0);
  pnd::BitmapManager::pingMainLoop("scroll");
  const std::set<std::string> damaged = {"Hive A/cut short.jpg", "empty.jpg"};
  auto filled = [&](const pnd::SourceRef& s) { return s->thumb() && s->thumb()->isFilled(); };
  EXPECT_TRUE(pumpUntil([&] {
    for (const auto& s : scanned->getSourceList())
      if (!damaged.count(*s->imageName) && !filled(s)) return false;
    return true;
  }));
  for (const auto& s : scanned->getSourceList()) {
    const std::string& name = *s->imageName;
    SCOPED_TRACE(name);
    if (damaged.count(name)) {
      EXPECT_FALSE(filled(s)) << "a damaged photograph keeps its blank thumbnail";
      EXPECT_FALSE(tracedStarting("Could not read image " + s->getImagePath() + ": ").empty());
      continue;
    }
    ASSERT_TRUE(filled(s));
    const std::map<std::string, uint32_t> others = {{"Hive A/saved as.jpg", 0xFF20E0E0u},
                                                    {"Hive A/no end marker.jpg", 0xFFE020E0u}};
    auto it = coloured.find(name), other = others.find(name);
    const uint32_t want = it != coloured.end() ? it->second : other != others.end() ? other->second : 0;
    if (!want) continue;
    const uint32_t shown = s->thumb()->pixels()->getPixel32(26, 20);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(int(shown >> shift & 0xFF), int(want >> shift & 0xFF), 12) << std::hex << shown;
  }
}


// A beekeeper's link "latest" to the newest day's folder, and two links to
// one folder on another disk: each photograph is one tile with one label
// file.  Shown twice, a photograph's labels were read by both tiles, and
// saving the copy opened second wrote its stale labels over the first's.
TEST_F(ScannedPhotoFolderTest, LinkedFoldersShowEachPhotographOnce) {
  images = std::make_unique<pndtest::TempFolder>();
  const pndtest::TempFolder elsewhere;
  const std::string root = images->path();
  fs::create_directories(root + "/2024-06-12");
  fs::create_directories(root + "/apiary");
  const nme::BitmapDataRef photo = nme::BitmapData::create(320, 240, false, 0xFFC08040u);
  photo->save(root + "/2024-06-12/frame 1.jpg", "jpg");
  photo->save(elsewhere.path() + "/frame 2.jpg", "jpg");
  fs::create_directory_symlink("2024-06-12", root + "/latest");
  fs::create_directory_symlink(elsewhere.path(), root + "/apiary/usb stick");
  fs::create_directory_symlink(elsewhere.path(), root + "/usb stick");

  ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(root));
  std::multiset<std::string> names;
  for (const auto& s : app->project->sourceInfo->dataset()->getSourceList()) names.insert(s->imageName.value_or("?"));
  EXPECT_EQ(names, (std::multiset<std::string>{"2024-06-12/frame 1.jpg", "apiary/usb stick/frame 2.jpg"}));
}


// Rescan Dataset while the first scan still walks a day's sub-folder: the
// photographs that scan had found there never reach the tree, and the image
// cache is no longer asked for their thumbnails (it went on decoding every
// one of them for tiles nobody would see).
TEST_F(ScannedPhotoFolderTest, ARescanBeforeTheScanEndedLeavesNoPhotographOfItLoading) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string root = images->path();
  fs::create_directories(root + "/day 1/later");
  const nme::BitmapDataRef photo = nme::BitmapData::create(160, 120, false, 0xFF8040C0u);
  photo->save(root + "/a.jpg", "jpg");
  for (int i = 0; i < 10; ++i) photo->save(root + "/day 1/f" + std::to_string(i) + ".jpg", "jpg");
  photo->save(root + "/day 1/later/z.jpg", "jpg");

  // The first walk waits in "day 1/later" until the rescan has begun.
  struct Held {
    std::promise<void> reached, release;
    std::atomic<int> visits{0};
  };
  auto held = std::make_shared<Held>();
  std::shared_future<void> gate = held->release.get_future().share();
  pnd::DirectoryScanner::listFolder = [held, gate](const std::string& path) {
    if (path.ends_with("day 1/later/") && held->visits++ == 0) {
      held->reached.set_value();
      gate.wait();
    }
    return pnd::DirectoryScanner::listFileSystem(path);
  };
  struct ResetScanner {
    ~ResetScanner() { pnd::DirectoryScanner::resetStatics(); }
  } resetScanner;
  // Every source whose thumbnail the image cache is asked for.
  struct Made {
    std::mutex mutex;
    std::vector<pnd::SourceRef> sources;
  };
  auto made = std::make_shared<Made>();
  auto& queues = pnd::SourceInfo::queues();
  queues.queueThumbnail = [made, original = queues.queueThumbnail](const pnd::CacheSourceRef& s) {
    {
      std::lock_guard lock(made->mutex);
      made->sources.push_back(std::dynamic_pointer_cast<pnd::SourceInfo>(s));
    }
    original(s);
  };

  auto dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  dialogs->answers.push_back(std::vector<std::string>{root});
  nme::setFileDialogProvider(dialogs);
  bar().invoke("File/Scan Folder");
  held->reached.get_future().wait();
  ASSERT_TRUE(pumpUntil([&] { return app->project && nme::pendingMainThreadJobs() == 0; }));
  // The first walk's worker holds its scanner to its end: the test waits for
  // it too, so no walk is still in the test's lister when that is put back.
  const std::weak_ptr<pnd::DirectoryScanner> firstWalk = app->scanner;
  ASSERT_FALSE(firstWalk.expired());
  bar().invoke("File/Rescan Dataset");
  held->release.set_value();
  ASSERT_TRUE(pumpUntil(
      [&] { return !app->scanner && firstWalk.expired() && nme::pendingMainThreadJobs() == 0; }));
  const pnd::SourceList& shown = app->dataset->getSourceList();
  EXPECT_EQ(shown.size(), 12u);
  auto loading = [&] {
    std::lock_guard lock(made->mutex);
    std::vector<std::string> out;
    for (const auto& s : made->sources)
      if (s->thumb() && std::find(shown.begin(), shown.end(), s) == shown.end()) out.push_back(*s->imageName);
    return out;
  };
  pumpUntil([&] { return loading().empty(); }, 10);
  EXPECT_EQ(loading(), std::vector<std::string>{});
}


// Photographs changed on disk while the dataset is open, after the program
// had read them for the photographs around the open one: opened again, each
// shows what its file now holds (the view kept the picture read before,
// even after Rescan Dataset, while the tile and the detector read the new).
TEST_F(ScannedPhotoFolderTest, APhotographChangedOnDiskShowsWhatItsFileNowHolds) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string root = images->path();
  struct Case {
    const char* name;
    bool readableBefore;
    int width, height;  // after the change; 0: no picture
    uint32_t colour;
  } cases[] = {
      {"a turned.jpg", true, 480, 640, 0xFF20C020u},   // turned upright in an editor
      {"b mended.jpg", false, 640, 480, 0xFF2020E0u},  // a damaged copy fetched again
      {"c removed.jpg", true, 0, 0, 0},                // deleted
  };
  const nme::ByteArray red = nme::BitmapData::create(640, 480, false, 0xFFE02020u)->encode("jpg", 0.9);
  for (const Case& c : cases)
    (c.readableBefore ? red : nme::ByteArray(red.data(), red.length() / 3)).writeFile(root + "/" + c.name);
  ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(root));
  // The first opened once all are listed; the others are read beside it.
  ASSERT_NO_FATAL_FAILURE(clickRow(0));
  ASSERT_TRUE(pumpUntil([&] {
    const auto kept = pnd::BitmapManager::instance().cachedPaths();
    return kept && kept->size() == std::size(cases) && pnd::BitmapManager::instance().pendingPreloadJobs() == 0;
  }));

  for (const Case& c : cases) {
    const std::string path = root + "/" + c.name;
    if (c.width)
      nme::BitmapData::create(c.width, c.height, false, c.colour)->save(path, "jpg");
    else
      fs::remove(path);
  }
  for (int row = 0; row < int(std::size(cases)); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(clickRow(row));
    ASSERT_EQ(app->project->sourceInfo->getImagePath(), root + "/" + c.name);
    const nme::BitmapDataRef shown = app->project->image;
    if (!c.width) {
      EXPECT_FALSE(shown);
      EXPECT_EQ(app->statusBar()->getText(), "Could not read image " + root + "/" + c.name);
      continue;
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width(), c.width);
    EXPECT_EQ(shown->height(), c.height);
    const uint32_t centre = shown->getPixel32(shown->width() / 2, shown->height() / 2);
    for (int shift : {16, 8, 0})
      EXPECT_NEAR(int(centre >> shift & 0xFF), int(c.colour >> shift & 0xFF), 12) << std::hex << centre;
  }
}

// A pipe under a photograph's name, first in the folder (another program's
// stream left among the photographs): the scan opens it as the first
// photograph, and the program goes on at once with no picture and says why.
// It waited there for ever, the window frozen, until something wrote to it.
TEST_F(ScannedPhotoFolderTest, APipeUnderAPhotographsNameNeverHoldsTheProgram) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string root = images->path();
  testsupport::PipeRelease pipe(root + "/a stream.jpg", 5);
  ASSERT_TRUE(pipe.made());
  nme::BitmapData::create(640, 480, false, 0xFF20C020u)->save(root + "/b frame.jpg", "jpg");

  ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(root));
  EXPECT_EQ(app->project->sourceInfo->getImagePath(), root + "/a stream.jpg");
  EXPECT_FALSE(app->project->image);
  EXPECT_EQ(app->statusBar()->getText(), "Could not read image " + root + "/a stream.jpg");
  EXPECT_FALSE(tracedStarting("Could not read image " + root + "/a stream.jpg: Could not read file " + root +
                              "/a stream.jpg: Not a regular file")
                   .empty());
  // The tiles are filled, the pipe's left blank.
  for (const auto& s : app->dataset->getSourceList()) s->setPriority(0);
  pnd::BitmapManager::pingMainLoop("scroll");
  const pnd::SourceRef photo = app->dataset->getSourceList().at(1);
  ASSERT_TRUE(pumpUntil([&] { return photo->thumb() && photo->thumb()->isFilled(); }, 30));
  pipe.finish();
  EXPECT_FALSE(pipe.released()) << "the program waited on the pipe";
}

// A cut-out saved with transparency (an editor's erased background keeps
// its colours under alpha 0): its tile shows the erased part black, as the
// labelling view's fitted pictures do, not the colour hidden under it.
TEST_F(ScannedPhotoFolderTest, ATransparentCutOutShowsItsErasedPartBlack) {
  images = std::make_unique<pndtest::TempFolder>();
  const std::string root = images->path();
  auto cutOut = nme::BitmapData::create(640, 480, true, 0);
  cutOut->fillRect(nme::Rectangle(0, 0, 320, 480), 0x00FF0000u);
  cutOut->fillRect(nme::Rectangle(320, 0, 320, 480), 0xFF20C020u);
  cutOut->save(root + "/cut out.png", "png");

  ASSERT_NO_FATAL_FAILURE(scanThroughTheMenu(root));
  const pnd::SourceRef s = app->dataset->getFirst();
  ASSERT_TRUE(s);
  s->setPriority(0);
  pnd::BitmapManager::pingMainLoop("scroll");
  ASSERT_TRUE(pumpUntil([&] { return s->thumb() && s->thumb()->isFilled(); }, 30));
  const nme::BitmapDataRef shown = s->thumb()->pixels();
  const int y = shown->height() / 2;
  EXPECT_EQ(shown->getPixel32(4, y) & 0xFFFFFFu, 0u) << std::hex << shown->getPixel32(4, y);
  const uint32_t right = shown->getPixel32(shown->width() - 5, y);
  EXPECT_NEAR(int(right >> 8 & 0xFF), 0xC0, 12) << std::hex << right;
  EXPECT_NEAR(int(right >> 16 & 0xFF), 0x20, 12) << std::hex << right;
}

}  // namespace
}  // namespace apptest
