// The dataset backup: the archive's entries (order, names, label JSON,
// methods, times), the sources left out, progress, cancel and failures that
// leave the target as it was, and the two menu commands through the shell.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/FileChooser.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/FileDialogs.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "pnd/shell/DatasetBackup.h"
#include "pnd/shell/ZipWriter.h"
#include "tests/pnd/shell/HeldScan.h"
#include "tests/pnd/shell/ImageShellFixture.h"
#include "tests/pnd/shell/ZipReading.h"

namespace pnd::testing {
namespace {

TEST(BackupRecordTest, TheRecordIsWrittenFieldByFieldWithNullsForWhatIsAbsent) {
  Data d;
  EXPECT_EQ(backup::recordJson(d),
            R"({"rects":null,"points":null,"pointTypes":null,"polys":null,"polyTypes":null,"textPoints":null,)"
            R"("circles":null,"status":1,"use":1,"srcWidth":0,"srcHeight":0,"scale0":10,"scale1":20,"depth0":0,)"
            R"("depth1":0,"trayId":null,"imageName":null,"imageClass":null,"segsName":null,"segsCount":0,"segsSize":0})");

  d.rects = std::make_shared<RectList>(RectList{std::make_shared<nme::Rectangle>(1, 2, 3.5, 4)});
  d.points = std::make_shared<PointList>(PointList{nme::Point::make(5, 6.25)});
  d.pointTypes = std::make_shared<IntList>(IntList{2});
  d.polys = std::make_shared<PolyList>(
      PolyList{std::make_shared<Polygon>(Polygon{nme::Point::make(0, 0), nme::Point::make(1, 0)})});
  d.textPoints = std::make_shared<TextPointList>(TextPointList{TextPoint::make(7, 8, std::string("a\"b"), 3)});
  d.circles = std::make_shared<CircleList>(CircleList{std::make_shared<Circle>(0, 1, 2, 3)});
  d.depth0 = std::numeric_limits<double>::quiet_NaN();
  d.imageClass = "comb";
  const std::string json = backup::recordJson(d);
  for (const char* part : {R"("rects":[{"height":4,"width":3.5,"x":1,"y":2}])", R"("points":[{"x":5,"y":6.25}])",
                           R"("pointTypes":[2])", R"("polys":[[{"x":0,"y":0},{"x":1,"y":0}]])",
                           R"("textPoints":[{"x":7,"y":8,"text":"a\"b","type":3}])",
                           R"("circles":[{"x0":0,"y0":1,"x1":2,"y1":3}])", R"("depth0":null)",
                           R"("imageClass":"comb")"})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
}

TEST(BackupRecordTest, EntryNamesAreRelativeWithForwardSlashes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b.crv", "a/b.crv"},
      {"b c/ü.crv", "b c/ü.crv"},  // relative names stay byte for byte
      {"/home/u/x.crv", "home/u/x.crv"},
      {"//server/x.crv", "server/x.crv"},
      {"C:/data/x.crv", "data/x.crv"},
      {"C:\\data\\x.crv", "data/x.crv"},
      {"../up/x.crv", "__/up/x.crv"},
      {"a/./b/../x.crv", "a/./b/__/x.crv"},
      {"./frames/x.crv", "./frames/x.crv"},  // unpacks to frames/x.crv
      {"a..b/x..crv", "a..b/x..crv"},
      {"a:b.crv", "a:b.crv"},  // a colon second in a file name is no drive
      {"9:30 frame.crv", "9:30 frame.crv"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(backup::entryName(in), out) << in;
}

// A dataset folder with sources s0 (label file with points), s1 (no label
// file), s2 (label file), and the images.
class BackupWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SourceInfo::resetStatics();
    Dataset::resetStatics();
    folder = std::make_unique<pndtest::DatasetFolder>(std::vector<pndtest::SourceSpec>{
        {.name = "s0", .points = {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        {.name = "s1", .labelFile = false},
        {.name = "s2"},
    });
    dataset = Dataset::create(folder->catalog, std::nullopt, false);
    for (const char* name : {"s0", "s1", "s2"})
      sources.push_back(SourceInfo::create({.dataset = dataset,
                                            .imageName = std::string(name) + ".jpg",
                                            .dataPath = std::string(name) + ".crv"}));
    target = folder->folder() + "/backup.zip";
  }
  void TearDown() override {
    sources.clear();
    dataset.reset();
    // The label loader reads the label-file reader: it goes idle first.
    DataScanner::resetForTests();
    SourceInfo::resetStatics();
    Dataset::resetStatics();
  }
  bool write(bool withImages, std::vector<int>* progress = nullptr, std::atomic<bool>* stop = nullptr) {
    std::atomic<bool> go{true};
    backup::Request r{.sources = sources, .withImages = withImages, .target = target};
    return backup::write(r, stop ? *stop : go, [&](int p) {
      if (progress) progress->push_back(p);
    });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : readCentralDirectory(readFile(target))) out.push_back(e.name);
    return out;
  }

  std::unique_ptr<pndtest::DatasetFolder> folder;
  DatasetRef dataset;
  std::vector<SourceInfoRef> sources;
  std::string target;
};

TEST_F(BackupWriteTest, LabelThenImageInSourceOrderAndSourcesWithoutLabelFilesLeftOut) {
  std::vector<int> progress;
  ASSERT_TRUE(write(true, &progress));
  EXPECT_EQ(run("unzip -tqq " + target), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"s0.crv", "s0.jpg", "s2.crv", "s2.jpg"}));
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));

  const std::string archive = readFile(target);
  const auto entries = readCentralDirectory(archive);
  const std::string label = capture("unzip -p " + target + " s0.crv");
  EXPECT_EQ(label, backup::recordJson(*sources[0]->loadData()));
  EXPECT_NE(label.find(R"("points":[{"x":1,"y":2},)"), std::string::npos) << label;
  EXPECT_EQ(entries[0].method, 8) << "the record's nulls deflate well";
  EXPECT_EQ(entries[0].crc, ZipWriter::crc(label));
  EXPECT_EQ(entries[1].method, 0) << "images are stored";
  EXPECT_EQ(entryData(archive, entries[1]), readFile(folder->images[0]));

  // The entry's time is now, in MS-DOS form (seconds halved).
  const nme::LocalTime now = nme::localTime(double(std::time(nullptr)));
  EXPECT_EQ(entries[0].date, nme::dosDate(now));
  EXPECT_NEAR(entries[0].time, nme::dosTime(now), 2 * 32);  // within a minute or so
  const std::string info = capture("zipinfo -v " + target + " s0.crv");
  EXPECT_NE(info.find("compression method:                             deflated"), std::string::npos) << info;
}

TEST_F(BackupWriteTest, AnImageThatCannotBeReadIsLeftOutAndTheBackupGoesOn) {
  std::filesystem::remove(folder->images[0]);                   // missing
  std::filesystem::remove(folder->images[2]);
  std::filesystem::create_directory(folder->images[2]);         // a folder in its place
  ASSERT_TRUE(write(true));
  EXPECT_EQ(names(), (std::vector<std::string>{"s0.crv", "s2.crv"}));
  EXPECT_EQ(run("unzip -tqq " + target), 0);
}

// What the archive lacks is named for the user: each photograph whose file
// could not be read and each label file the reader could not take, under
// the entry's name they would have had.
TEST_F(BackupWriteTest, WhatTheArchiveLacksIsNamed) {
  // Cut short before anything reads it (the label loader may still be
  // reading the whole file).
  ASSERT_TRUE(DataScanner::waitUntilIdle(30));
  { std::ofstream(folder->labelFiles[0], std::ios::binary) << "{\"status\":3,\"points\":["; }
  std::atomic<bool> go{true};
  backup::LeftOut leftOut;
  backup::Request labelsOnly{.sources = sources, .withImages = false, .target = target};
  ASSERT_TRUE(backup::write(labelsOnly, go, nullptr, &leftOut));
  EXPECT_TRUE(leftOut.images.empty());
  EXPECT_EQ(leftOut.labelFiles, std::vector<std::string>{"s0.crv"});
  EXPECT_EQ(backup::leftOutMessage(leftOut), "1 label file could not be read, so the backup holds no copy: s0.crv");

  // With images: a photograph gone and one replaced by a folder; the one
  // left out with its damaged label file is not named again.
  std::filesystem::remove(folder->images[0]);
  std::filesystem::remove(folder->images[2]);
  std::filesystem::create_directory(folder->images[2]);
  leftOut = {};
  backup::Request withImages{.sources = sources, .withImages = true, .target = target};
  ASSERT_TRUE(backup::write(withImages, go, nullptr, &leftOut));
  EXPECT_EQ(names(), std::vector<std::string>{"s2.crv"});
  EXPECT_EQ(leftOut.images, std::vector<std::string>{"s2.jpg"});
  EXPECT_EQ(leftOut.labelFiles, std::vector<std::string>{"s0.crv"});
  EXPECT_EQ(backup::leftOutMessage(leftOut),
            "1 photograph could not be read, so the backup holds no copy: s2.jpg\n"
            "1 label file could not be read, so the backup holds no copy: s0.crv");

  EXPECT_EQ(backup::leftOutMessage({.images = {"a.jpg", "b.jpg"}}),
            "2 photographs could not be read, so the backup holds no copy: a.jpg, b.jpg");
  EXPECT_EQ(backup::leftOutMessage({}), "");
}

// The reader gives such a file's source a record of defaults; in the archive
// it would replace the file's labels when restored.
TEST_F(BackupWriteTest, AnUnreadableLabelFileLeavesItsSourceOutWithItsImage) {
  // The label loader may still be reading the whole file: its read, done
  // after the file is cut, would clear the mark the damaged read leaves.
  ASSERT_TRUE(DataScanner::waitUntilIdle(30));
  { std::ofstream(folder->labelFiles[0], std::ios::binary) << "{\"status\":3,\"points\":["; }  // cut short
  ASSERT_TRUE(write(true));
  EXPECT_EQ(names(), (std::vector<std::string>{"s2.crv", "s2.jpg"}));
  EXPECT_EQ(run("unzip -tqq " + target), 0);

  // Read before the backup (the record held in memory) it is left out too;
  // once a record is saved over it, the file counts again.
  ASSERT_TRUE(sources[0]->loadData());
  ASSERT_TRUE(write(false));
  EXPECT_EQ(names(), (std::vector<std::string>{"s2.crv"}));
  ASSERT_TRUE(sources[0]->loadData()->save(sources[0]->getDataPath()));
  ASSERT_TRUE(write(false));
  EXPECT_EQ(names(), (std::vector<std::string>{"s0.crv", "s2.crv"}));
}

TEST_F(BackupWriteTest, WithoutLabelFilesTheArchiveIsTheEndRecordAlone) {
  for (auto& path : folder->labelFiles) std::filesystem::remove(path);
  sources[0]->loadData();  // labels in memory do not count without the file
  ASSERT_TRUE(write(true));
  EXPECT_EQ(readFile(target).size(), 22u);
  EXPECT_EQ(readEnd(readFile(target)).entries, 0u);
}

TEST_F(BackupWriteTest, AGivenRecordStandsForTheSourcesOwnAndEqualNamesGiveTwoEntries) {
  backup::Request r{.sources = {sources[2], sources[2]}, .target = target};
  r.records[sources[2].get()] = R"({"given":true})";
  std::atomic<bool> go{true};
  ASSERT_TRUE(backup::write(r, go, nullptr));
  EXPECT_EQ(names(), (std::vector<std::string>{"s2.crv", "s2.crv"}));
  EXPECT_EQ(capture("unzip -p " + target + " s2.crv"), R"({"given":true}{"given":true})");
}

TEST_F(BackupWriteTest, AFolderAndImagesNamedBeyondAsciiUnpackUnderTheirOwnNames) {
  const std::string hive = "ruche \xC3\xA9t\xC3\xA9", frame = "cadre \xE5\xB7\xA3";
  std::filesystem::create_directory(folder->folder() + "/" + hive);
  std::filesystem::copy_file(folder->labelFiles[0], folder->folder() + "/" + hive + "/" + frame + ".crv");
  std::filesystem::copy_file(folder->images[0], folder->folder() + "/" + hive + "/" + frame + ".jpg");
  sources = {SourceInfo::create({.dataset = dataset,
                                 .imageName = hive + "/" + frame + ".jpg",
                                 .dataPath = hive + "/" + frame + ".crv"})};
  ASSERT_TRUE(write(true));
  EXPECT_EQ(run("unzip -tqq " + target), 0);
  const std::string into = folder->folder() + "/restored";
  ASSERT_EQ(run("unzip -qo " + target + " -d " + into), 0);
  EXPECT_EQ(readFile(into + "/" + hive + "/" + frame + ".jpg"), readFile(folder->images[0]));
  EXPECT_EQ(readFile(into + "/" + hive + "/" + frame + ".crv"), backup::recordJson(*sources[0]->loadData()));
}

// Python's zipfile as another reader: it checks every CRC, compares each
// local header's name with the directory's and decodes a name as UTF-8 only
// when flag bit 11 says so.  Each entry comes out under its own name, with
// the day it was written, the label records as JSON objects of the 21 keys in order
// and the images byte for byte.
TEST_F(BackupWriteTest, PythonsZipfileReadsEveryEntryBackUnderItsOwnName) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no Python";
  const std::vector<std::string> stems = {"hive 2, top/frame \"a\" 1", "ruche \xC3\xA9t\xC3\xA9/cadre #2 \xE5\xB7\xA3",
                                          "plain"};
  sources.clear();
  for (const std::string& stem : stems) {
    const std::filesystem::path base = folder->folder() + "/" + stem;
    std::filesystem::create_directories(base.parent_path());
    if (stem != "plain") {
      std::filesystem::copy_file(folder->labelFiles[0], base.string() + ".crv");
      std::filesystem::copy_file(folder->images[0], base.string() + ".jpg");
    }
    sources.push_back(SourceInfo::create({.dataset = dataset,
                                          .imageName = stem == "plain" ? "s2.jpg" : stem + ".jpg",
                                          .dataPath = stem == "plain" ? "s2.crv" : stem + ".crv"}));
  }
  ASSERT_TRUE(write(true));
  const std::string script = folder->folder() + "/read.py", into = folder->folder() + "/restored";
  std::ofstream(script) << R"(import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    keys = ""
    if i.filename.endswith(".crv"):
        keys = ",".join(k for k, v in json.loads(z.read(i), object_pairs_hook=list))
    print(json.dumps([i.filename, i.compress_type, "%04d-%02d-%02d" % i.date_time[:3], keys], ensure_ascii=False))
z.extractall(sys.argv[2])
)";
  const std::string listed = capture("/usr/bin/python3 " + script + " " + target + " " + into + " 2>&1");
  // The day the writer stamped (today, as the first entry's test checks),
  // as Python decodes it from the MS-DOS date.
  const uint16_t stamped = readCentralDirectory(readFile(target)).at(0).date;
  char today[16];
  std::snprintf(today, sizeof today, "%04d-%02d-%02d", (stamped >> 9) + 1980, (stamped >> 5) & 15, stamped & 31);
  const std::string keys =
      "rects,points,pointTypes,polys,polyTypes,textPoints,circles,status,use,srcWidth,srcHeight,scale0,scale1,"
      "depth0,depth1,trayId,imageName,imageClass,segsName,segsCount,segsSize";
  auto line = [&](const std::string& name, int method, const std::string& k) {
    std::string quotedName;
    for (char c : name) quotedName += c == '"' ? std::string("\\\"") : std::string(1, c);
    return "[\"" + quotedName + "\", " + std::to_string(method) + ", \"" + today + "\", \"" + k + "\"]\n";
  };
  std::string expected;
  for (const std::string& stem : stems) {
    const std::string name = stem == "plain" ? "s2" : stem;
    expected += line(name + ".crv", 8, keys) + line(name + ".jpg", 0, "");
  }
  EXPECT_EQ(listed, expected);
  for (size_t i = 0; i < stems.size(); ++i) {
    const std::string name = stems[i] == "plain" ? "s2" : stems[i];
    EXPECT_EQ(readFile(into + "/" + name + ".jpg"), readFile(sources[i]->getImagePath())) << name;
    EXPECT_EQ(readFile(into + "/" + name + ".crv"), backup::recordJson(*sources[i]->loadData())) << name;
  }
}

TEST_F(BackupWriteTest, PathsRecordedFromTheCurrentFolderUnpackWhereTheyWere) {
  std::filesystem::create_directory(folder->folder() + "/hive");
  std::filesystem::copy_file(folder->labelFiles[0], folder->folder() + "/hive/f.crv");
  std::filesystem::copy_file(folder->images[0], folder->folder() + "/hive/f.jpg");
  sources = {SourceInfo::create({.dataset = dataset, .imageName = "./hive/f.jpg", .dataPath = "./hive/./f.crv"})};
  ASSERT_TRUE(write(true));
  EXPECT_EQ(names(), (std::vector<std::string>{"./hive/./f.crv", "./hive/f.jpg"}));
  const std::string into = folder->folder() + "/restored";
  ASSERT_EQ(run("unzip -qo " + target + " -d " + into), 0);
  EXPECT_EQ(readFile(into + "/hive/f.jpg"), readFile(folder->images[0]));
  EXPECT_EQ(readFile(into + "/hive/f.crv"), backup::recordJson(*sources[0]->loadData()));
}

TEST_F(BackupWriteTest, AStopOrAFailureLeavesTheOldTargetAndNoTemporary) {
  { std::ofstream(target) << "old"; }
  auto leftovers = [&] {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(folder->folder()))
      if (e.path().filename().string().rfind(".backup.zip.", 0) == 0) ++n;
    return n;
  };

  std::atomic<bool> stop{true};
  std::vector<int> progress;
  backup::Request r{.sources = sources, .target = target};
  EXPECT_FALSE(backup::write(r, stop, [&](int p) {
    progress.push_back(p);
    stop = false;  // the cancel arrives while the first source is written
  }));
  EXPECT_EQ(progress, std::vector<int>{33}) << "the loop ends before the next source";
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(leftovers(), 0);

  // The write dies half-way: the temporary holds part of the archive when
  // the file system fails.
  auto saved = corvane::io::testing::setReplaceHook([](const std::string&, const std::string& temp) {
    EXPECT_GT(std::filesystem::file_size(temp), 0u);
    throw corvane::io::FileError("Could not write file: disk full");
  });
  EXPECT_THROW(write(true), corvane::io::FileError);
  corvane::io::testing::setReplaceHook(saved);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(leftovers(), 0);

  // A target folder that does not exist.
  target = folder->folder() + "/none/backup.zip";
  EXPECT_THROW(write(false), corvane::io::FileError);
}

// The two menu commands through the shell: the question without data, the
// save dialog, the progress dialog and its end.
class ShellBackupTest : public ImageShellTest {
 protected:
  void TearDown() override {
    nme::setFileDialogProvider(nullptr);
    ImageShellTest::TearDown();
  }
};

TEST_F(ShellBackupTest, WithoutSourcesTheCommandSaysSoAndAsksForNoFile) {
  build(categories({"a"}));
  auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(scripted);
  shell->onBackupDataset(false);
  EXPECT_EQ(question(), (std::vector<std::string>{"Save Dataset", "No data are loaded", "Ok"}));
  answer("Ok");
  makeDataset(0);
  shell->onBackupDataset(true);
  EXPECT_EQ(question().at(1), "No data are loaded");
  EXPECT_TRUE(scripted->requests.empty());
}

// While a scan still walks the folder the dataset holds only the
// photographs found so far: a backup taken then (the scanning dialog's
// Cancel only closes it) left the rest out without a word.  The command
// shows the scan's wait dialog instead and asks for no file; once the scan
// has ended it backs up every photograph.
TEST_F(ShellBackupTest, ABackupDuringAScanShowsTheScanInsteadOfBackingUpPart) {
  build(categories({"a"}));
  folder = std::make_unique<pndtest::DatasetFolder>(std::vector<pndtest::SourceSpec>{{.name = "f0"}, {.name = "f1"}},
                                                    pndtest::DatasetOptions{.labelExt = ".pndi"});
  auto open = holdScanAtLateFolder(*folder);
  auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(scripted);
  const std::string target = folder->folder() + "/b.zip";
  scripted->answers = {nme::FileDialogAnswer{std::vector<std::string>{target}}};

  shell->doScanOrRescan(folder->folder(), nullptr, true);
  pumpUntil([&] { return shell->dataset->getFileCount() == 1; });
  answer("Cancel");  // the scanning dialog
  shell->onBackupDataset(false);
  EXPECT_TRUE(scripted->requests.empty()) << "no save dialog while the scan goes on";
  EXPECT_TRUE(shell->scanDialog);
  EXPECT_EQ(question().front(), "Corvane Is Scanning");
  *open = true;
  pumpUntil([&] { return shell->scanner == nullptr; });
  DirectoryScanner::resetStatics();
  EXPECT_FALSE(shell->scanDialog) << "closed at the scan's end";

  shell->onBackupDataset(false);
  ASSERT_EQ(scripted->requests.size(), 1u);
  pumpUntil([&] { return !shell->progress; });
  std::vector<std::string> names;
  for (const auto& e : readCentralDirectory(readFile(target))) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"late/f1.pndi", "f0.pndi"}));
}

TEST_F(ShellBackupTest, TheChosenFileGetsTheArchiveBehindTheProgressDialog) {
  makeDataset(3);
  for (int i = 0; i < 3; ++i) {
    open(i);
    addPoint();
    shell->onSave();  // label files for every source
  }
  open(1);
  addPoint();  // unsaved: the open image's record as edited goes in
  const std::string target = folder->folder() + "/b.zip";
  auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(scripted);
  shell->onBackupDataset(false);  // no answer: Cancel
  ASSERT_EQ(scripted->requests.size(), 1u);
  EXPECT_EQ(scripted->requests[0].title, "Save Dataset");
  EXPECT_EQ(scripted->requests[0].filter, "Dataset Backup Files(*.zip)|*.zip");
  EXPECT_FALSE(shell->progress);

  scripted->answers = {nme::FileDialogAnswer{std::vector<std::string>{target}}};
  shell->onBackupDataset(true);
  ASSERT_TRUE(shell->progress);
  EXPECT_EQ(shell->progress->dialog()->title(), "Creating backup with images");
  pumpUntil([&] { return !shell->progress; });
  EXPECT_EQ(run("unzip -tqq " + target), 0);
  const auto entries = readCentralDirectory(readFile(target));
  ASSERT_EQ(entries.size(), 6u);
  const std::string open = capture("unzip -p " + target + " " + entries[2].name);
  EXPECT_EQ(open, backup::recordJson(*shell->project->data));
  EXPECT_NE(open.find(R"("points":[{"x":5,"y":5},{"x":5,"y":5}])"), std::string::npos) << open;
}

// "Backup Dataset and Images" over a photograph deleted since its labels
// were saved: the archive is written without it and the user is told which
// one is missing, where the progress dialog used to close as after a whole
// copy.  A backup that lacks nothing ends without a word.
TEST_F(ShellBackupTest, ABackupWithoutAPhotographThatCouldNotBeReadSaysWhichOne) {
  makeDataset(2);
  for (int i = 0; i < 2; ++i) {
    open(i);
    addPoint();
    shell->onSave();
  }
  const std::string target = folder->folder() + "/b.zip";
  auto scripted = std::make_shared<nme::ScriptedFileDialogs>();
  nme::setFileDialogProvider(scripted);
  scripted->answers = {nme::FileDialogAnswer{std::vector<std::string>{target}}};
  shell->onBackupDataset(true);
  pumpUntil([&] { return !shell->progress && nme::pendingMainThreadJobs() == 0; });
  EXPECT_EQ(readCentralDirectory(readFile(target)).size(), 4u);
  EXPECT_FALSE(gm2d::currentDialog()) << "a whole copy ends without a word";

  std::filesystem::remove(folder->images[1]);
  scripted->answers = {nme::FileDialogAnswer{std::vector<std::string>{target}}};
  shell->onBackupDataset(true);
  pumpUntil([&] { return !shell->progress && nme::pendingMainThreadJobs() == 0; });
  EXPECT_EQ(readCentralDirectory(readFile(target)).size(), 3u);
  ASSERT_TRUE(gm2d::currentDialog());
  const std::string missing = std::filesystem::path(folder->images[1]).filename().string();
  EXPECT_EQ(question(), (std::vector<std::string>{"Save Dataset",
                                                  "1 photograph could not be read, so the backup holds no copy: " +
                                                      backup::entryName(source(1)->getZipImageName()),
                                                  "Ok"}));
  EXPECT_NE(question().at(1).find(missing), std::string::npos);
  answer("Ok");
}

// A name typed into the in-app save dialog without ".zip" gets it: the
// archive is "hive.zip", as the dialog's filter offers.
TEST_F(ShellBackupTest, ANameTypedWithoutTheExtensionWritesTheZipFile) {
  makeDataset(2);
  for (int i = 0; i < 2; ++i) {
    open(i);
    addPoint();
    shell->onSave();
  }
  gm2d::installInAppFileDialogs();
  shell->onBackupDataset(false);
  ASSERT_EQ(gm2d::testing::currentTitle(), "Save Dataset");
  gm2d::testing::typeIntoField(*host, "name", folder->folder() + "/hive");
  gm2d::testing::clickDialogButton(*host, "Save");
  pumpUntil([&] { return !shell->progress; });
  EXPECT_EQ(run("unzip -tqq " + folder->folder() + "/hive.zip"), 0);
  EXPECT_FALSE(std::filesystem::exists(folder->folder() + "/hive"));
}

TEST_F(ShellBackupTest, CancelInTheProgressDialogWritesNothingAndKeepsTheOldFile) {
  build(categories({"a"}));
  std::vector<pndtest::SourceSpec> specs{{.name = "l0"}, {.name = "l1"}};
  folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
  dataset = Dataset::create(std::nullopt, folder->images, false);
  shell->dataset = dataset;
  const std::string target = folder->folder() + "/b.zip";
  { std::ofstream(target) << "old"; }
  // The worker's first label read waits until the user has cancelled.  The
  // reader is swapped once the label loader has read the new sources.
  ASSERT_TRUE(DataScanner::waitUntilIdle(10));
  std::atomic<bool> entered{false}, cancelled{false};
  SourceInfo::dataFactory = [&](const std::string& path) {
    entered = true;
    for (int i = 0; i < 1000 && !cancelled; ++i) nme::Sys::sleep(0.005);
    return Data::fromJson(path);
  };
  shell->backupDataset(target, false);
  for (int i = 0; i < 1000 && !entered; ++i) nme::Sys::sleep(0.005);
  ASSERT_TRUE(entered);
  EXPECT_EQ(question(), (std::vector<std::string>{"Creating backup", "Progress", "Cancel"}));
  answer("Cancel");
  cancelled = true;
  pumpUntil([&] { return !shell->progress; });
  for (int i = 0; i < 20; ++i) host->pump(), nme::waitForMainThreadJobs(0.005);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_FALSE(gm2d::currentDialog()) << "no message after a cancel";
}

}  // namespace
}  // namespace pnd::testing
