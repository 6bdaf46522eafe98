// A beekeeper's day through the window, over a folder as it really is on a
// laptop: nested folders, names with spaces, accents and an emoji, upper-case
// extensions, a photograph copied under another name, a grey one, one
// stored turned, an empty file and files that are not photographs.  The
// folder is scanned, one photograph goes away and one is damaged before the
// batch, the batch runs with the shipped networks, cells are corrected by
// hand, photographs are tagged good, bad and unknown, the report and a
// backup are written, and the catalog is opened again and rescanned after
// photographs were added and deleted on disk.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/MenuBar.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Matrix.h"
#include "pnd/BatchProcess.h"
#include "pnd/browser/SourceTile.h"
#include "pnd/browser/SourceView.h"
#include "tests/app/AppFixture.h"
#include "tests/app/WindowDriving.h"
#include "tests/pnd/shell/ZipReading.h"

namespace apptest {
namespace beekeeper_day {

using pnd::Data;
using pnd::testing::capture;
using pnd::testing::readFile;

class BeekeeperDayTest : public AppTest {
 protected:
  bool pumpUntil(const std::function<bool()>& done) { return AppTest::pumpUntil(done, 90); }
  std::string path(const std::string& rel) const { return photos->path() + "/" + rel; }
  void place(const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
  }

  void makeFolder() {
    photos = std::make_unique<pndtest::TempFolder>();
    const auto brood = nme::BitmapData::load(APP_SAMPLE_PHOTO);
    ASSERT_TRUE(brood);
    const int w = brood->width(), h = brood->height();
    auto copy = [&](const std::string& rel) {
      place(rel);
      std::filesystem::copy_file(APP_SAMPLE_PHOTO, path(rel));
    };
    copy("Bienenstand Süd/Volk 3/Rähmchen 1.JPG");
    copy("Bienenstand Süd/Volk 3/Rähmchen 1 Kopie.jpg");
    copy("Hive A/deleted later.jpg");
    copy("Hive A/damaged later.jpg");
    auto grey = nme::BitmapData::load(APP_SAMPLE_PHOTO);
    turnGrey(*grey);
    place("Hive A/Wabe 🐝 grau.jpeg");
    grey->save(path("Hive A/Wabe 🐝 grau.jpeg"), "jpg");
    auto turned = nme::BitmapData::create(h, w, false);
    nme::Matrix quarter(0, 1, -1, 0, h, 0);
    turned->draw(*brood, &quarter);
    place("Hive A/gedreht.JPEG");
    turned->save(path("Hive A/gedreht.JPEG"), "jpg");
    place("Hive A/empty.jpg");
    nme::ByteArray().writeFile(path("Hive A/empty.jpg"));
    const auto bytes = nme::ByteArray::fromString("Volk 3 sanftmütig");
    bytes.writeFile(path("notes.txt"));
    bytes.writeFile(path("Hive A/Stockkarte.pdf"));
  }

  std::string catalog() const { return photos->path() + "/catalog.crvs"; }
  void click(nme::Point at) { clickAt(*host, at); }
  void clickTool(const std::string& name) {
    auto t = toolNamed(*app->toolbar, name);
    ASSERT_TRUE(t) << name;
    click(t->localToGlobal(nme::Point(16, 16)));
  }
  // The label file of a photograph as the program wrote it; none without.
  pnd::DataRef stored(const pnd::SourceInfoRef& s) const {
    return std::filesystem::exists(s->getDataPath()) ? Data::fromJson(s->getDataPath()) : nullptr;
  }
  static size_t pointsOf(const pnd::DataRef& d) { return d && d->points ? d->points->size() : 0; }
  pnd::SourceInfoRef sourceNamed(const std::string& imageName) const {
    for (const auto& s : app->dataset->getSourceList())
      if (s->getZipImageName() == imageName) return s;
    return nullptr;
  }
  std::vector<std::string> imageNames() const {
    std::vector<std::string> out;
    for (const auto& s : app->dataset->getSourceList()) out.push_back(s->getZipImageName());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The report's lines as the label files say them: folder, name, status
  // and count of each photograph in the dataset's order; a photograph
  // without a label file is unprocessed with no cells.
  std::vector<std::string> reportFromLabelFiles() const {
    std::vector<std::string> out{"\"File\",\"Directory\",\"Status\",\"Count\""};
    for (const auto& s : app->dataset->getSourceList()) {
      const std::filesystem::path image(s->getZipImageName());
      const auto d = stored(s);
      const int status = d ? int(d->status) : Data::StatusUnprocessed;
      out.push_back("\"" + image.stem().string() + "\",\"" + image.parent_path().string() + "\",\"" +
                    std::string(Data::statusNames[size_t(status)]) + "\"," + std::to_string(pointsOf(d)));
    }
    return out;
  }
  // What each tile of the browser shows: name and count text.
  std::map<std::string, std::string> tileCounts() const {
    std::map<std::string, std::string> out;
    for (const auto& [index, tile] : app->srcView->active())
      if (auto* t = tile->asSourceTile(); t && t->source())
        if (auto* s = dynamic_cast<pnd::SourceInfo*>(t->source().get()))
          out[s->getZipImageName()] = t->label->getText() + " " + t->count->getText();
    return out;
  }
  std::string exportReport(const std::string& file) {
    dialogs->answers.push_back(std::vector<std::string>{file});
    bar().invoke("Process/Export Results");
    EXPECT_TRUE(pumpUntil([&] { return idle() && std::filesystem::exists(file); }));
    return readFile(file);
  }
  std::shared_ptr<nme::ScriptedFileDialogs> dialogs;

  std::unique_ptr<pndtest::TempFolder> photos, outputs;
};

TEST_F(BeekeeperDayTest, ScanBatchCorrectTagReportBackupReopenRescan) {
  ASSERT_NO_FATAL_FAILURE(makeFolder());
  outputs = std::make_unique<pndtest::TempFolder>();
  start();
  dialogs = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(dialogs);
  host->step();

  // File > Scan Folder: every photograph, nothing else; the first one open.
  dialogs->answers.push_back(std::vector<std::string>{photos->path()});
  bar().invoke("File/Scan Folder");
  ASSERT_TRUE(pumpUntil([&] { return idle() && app->project; }));
  host->step();
  const std::vector<std::string> scanned = {
      "Bienenstand Süd/Volk 3/Rähmchen 1 Kopie.jpg", "Bienenstand Süd/Volk 3/Rähmchen 1.JPG",
      "Hive A/Wabe 🐝 grau.jpeg", "Hive A/damaged later.jpg", "Hive A/deleted later.jpg", "Hive A/empty.jpg",
      "Hive A/gedreht.JPEG"};
  ASSERT_EQ(imageNames(), scanned);
  EXPECT_TRUE(std::filesystem::exists(catalog()));
  for (const auto& s : app->dataset->getSourceList())
    EXPECT_EQ(s->get_status(), Data::StatusUnprocessed) << s->getName();
  const auto first = app->project->sourceInfo;
  EXPECT_EQ(first, app->dataset->getFirst());

  // Between the scan and the batch one photograph goes and one is
  // overwritten by something that is no photograph.
  std::filesystem::remove(path("Hive A/deleted later.jpg"));
  nme::ByteArray::fromString("not a photograph any more").writeFile(path("Hive A/damaged later.jpg"));

  // Process > Batch Process with the shipped networks, until "Complete.";
  // the photographs it could not process are named with their folders.
  bar().invoke("Process/Batch Process");
  ASSERT_TRUE(app->batchProcess);
  auto batch = app->batchProcess;
  ASSERT_TRUE(pumpUntil([&] { return batch->processingLabel()->getText() == "Complete."; }));
  batch.reset();
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));
  host->step();
  ASSERT_TRUE(gm2d::currentDialog());
  EXPECT_EQ(gm2d::testing::currentTitle(), "Batch Processing");
  ASSERT_EQ(gm2d::testing::currentRows().size(), 1u);
  const std::string failed = gm2d::testing::currentRows()[0];
  EXPECT_TRUE(failed.starts_with("3 photographs could not be processed: ")) << failed;
  for (const char* name : {"Hive A/damaged later.jpg", "Hive A/deleted later.jpg", "Hive A/empty.jpg"})
    EXPECT_NE(failed.find(name), std::string::npos) << failed;
  gm2d::testing::press("Ok");
  host->step();
  EXPECT_FALSE(gm2d::currentDialog());

  // Every photograph that could be read holds the detector's cells in its
  // label file, unverified; the others are as the scan left them.
  for (const auto& s : app->dataset->getSourceList()) {
    SCOPED_TRACE(s->getZipImageName());
    const auto d = stored(s);
    if (s->getZipImageName().find("later") != std::string::npos || s->getName() == "empty") {
      EXPECT_FALSE(d);
      EXPECT_EQ(s->get_status(), Data::StatusUnprocessed);
      EXPECT_EQ(s->getCount(), 0);
    } else {
      ASSERT_TRUE(d);
      EXPECT_EQ(d->status, Data::StatusUnverified);
      EXPECT_GT(pointsOf(d), 300u);
      EXPECT_EQ(s->get_status(), Data::StatusUnverified);
      EXPECT_EQ(s->getCount(), int(pointsOf(d)));
    }
  }
  // The copy under another name counts as its original.
  const auto original = sourceNamed("Bienenstand Süd/Volk 3/Rähmchen 1.JPG"),
             copy = sourceNamed("Bienenstand Süd/Volk 3/Rähmchen 1 Kopie.jpg");
  ASSERT_TRUE(original && copy);
  EXPECT_EQ(original->getCount(), copy->getCount());
  // The open photograph shows the batch's cells.
  ASSERT_EQ(app->project->sourceInfo, first);
  EXPECT_EQ(std::stoi(app->countField->text), first->getCount());

  // A cell added by hand, then the photographs tagged good, bad and unknown
  // one after the other with the Source menu.
  clickTool("Create label");
  const int detected = std::stoi(app->countField->text);
  click(app->view->trans->projectToGlobal(nme::Point(50, 50)));
  ASSERT_EQ(std::stoi(app->countField->text), detected + 1);
  std::vector<pnd::SourceInfoRef> tagged;
  for (const char* item : {"Source/Mark as Good + Go Next", "Source/Mark as Bad + Go Next",
                           "Source/Mark as Unknown + Go Next"}) {
    tagged.push_back(app->project->sourceInfo);
    bar().invoke(item);
    ASSERT_TRUE(pumpUntil([&] { return idle() && app->project && app->project->sourceInfo != tagged.back(); })) << item;
    host->step();
  }
  const std::vector<int> tags = {Data::StatusGood, Data::StatusBad, Data::StatusUnverified};
  for (size_t i = 0; i < tagged.size(); ++i) {
    SCOPED_TRACE(tagged[i]->getZipImageName());
    const auto d = stored(tagged[i]);
    ASSERT_TRUE(d);
    EXPECT_EQ(int(d->status), tags[i]);
    EXPECT_EQ(tagged[i]->get_status(), tags[i]);
  }
  EXPECT_EQ(pointsOf(stored(first)), size_t(detected + 1));

  // Process > Export Results: the report says what the label files say.
  const auto report = exportReport(outputs->path() + "/Zählung Mai.csv");
  EXPECT_EQ(report.find('\r'), std::string::npos);
  EXPECT_FALSE(report.ends_with("\n"));
  EXPECT_EQ(textLines(report), reportFromLabelFiles());

  // File > Backup Dataset and Images: each labelled photograph's record and
  // its bytes, under its own name; the others are left out.
  const std::string zip = outputs->path() + "/Sicherung.zip";
  dialogs->answers.push_back(std::vector<std::string>{zip});
  bar().invoke("File/Backup Dataset and Images");
  ASSERT_TRUE(pumpUntil([&] { return idle() && std::filesystem::exists(zip); }));
  EXPECT_FALSE(gm2d::currentDialog()) << "every labelled photograph could be read";
  std::set<std::string> entries;
  for (const auto& e : pnd::testing::readCentralDirectory(readFile(zip))) entries.insert(e.name);
  std::set<std::string> expected;
  for (const auto& s : app->dataset->getSourceList())
    if (stored(s)) {
      expected.insert(s->getZipName());
      expected.insert(s->getZipImageName());
    }
  EXPECT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries, expected);
  const std::string kept = capture("unzip -p '" + zip + "' 'Hive A/gedreht.JPEG'");
  EXPECT_EQ(kept, readFile(path("Hive A/gedreht.JPEG")));

  // File > Exit, then the program again on the catalog: nothing is lost.
  std::map<std::string, std::pair<int, int>> before;
  for (const auto& s : app->dataset->getSourceList()) before[s->getZipImageName()] = {s->get_status(), s->getCount()};
  bar().invoke("File/Exit");
  EXPECT_FALSE(gm2d::currentDialog()) << "nothing to ask";
  ASSERT_TRUE(pumpUntil([&] { return idle(); }));
  tagged.clear();
  nme::setFileDialogProvider(nullptr);
  stop();
  pnd::SourceInfo::resetStatics();
  pnd::Dataset::resetStatics();
  setArgs({catalog()});
  start();
  nme::setFileDialogProvider(dialogs);
  host->step();
  ASSERT_TRUE(pumpUntil([&] { return app->dataset && app->project && idle(); }));
  host->step();
  std::map<std::string, std::pair<int, int>> after;
  for (const auto& s : app->dataset->getSourceList()) after[s->getZipImageName()] = {s->get_status(), s->getCount()};
  EXPECT_EQ(after, before);
  EXPECT_EQ(std::stoi(app->countField->text), detected + 1);
  for (const auto& [name, shown] : tileCounts())
    EXPECT_TRUE(shown.ends_with(" count:" + std::to_string(before.at(name).second))) << name << ": " << shown;
  EXPECT_EQ(textLines(exportReport(outputs->path() + "/reopened.csv")), reportFromLabelFiles());

  // A photograph added and one deleted on disk, then File > Rescan Dataset:
  // the new one unprocessed, the deleted one gone, every other as it was.
  std::filesystem::copy_file(APP_SAMPLE_PHOTO, path("Hive A/neu.jpg"));
  std::filesystem::remove(path("Hive A/gedreht.JPEG"));
  bar().invoke("File/Rescan Dataset");
  ASSERT_TRUE(pumpUntil([&] { return idle() && app->project; }));
  host->step();
  std::map<std::string, std::pair<int, int>> rescanned;
  for (const auto& s : app->dataset->getSourceList())
    rescanned[s->getZipImageName()] = {s->get_status(), s->getCount()};
  auto expectedAfterRescan = before;
  expectedAfterRescan.erase("Hive A/gedreht.JPEG");
  expectedAfterRescan.erase("Hive A/deleted later.jpg");  // gone since the batch
  expectedAfterRescan["Hive A/neu.jpg"] = {Data::StatusUnprocessed, 0};
  EXPECT_EQ(rescanned, expectedAfterRescan);
  EXPECT_EQ(textLines(exportReport(outputs->path() + "/rescanned.csv")), reportFromLabelFiles());
}

}  // namespace beekeeper_day
}  // namespace apptest
