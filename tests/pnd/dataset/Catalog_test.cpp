// The native catalog file: what a dataset writes, how it reads back, the
// remote and cache keys, counting and the plain lines, all on real files
// without a shell.
#include <gtest/gtest.h>

#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

using pnd::Dataset;

// Pins the catalog format by round trips: a test opens a catalog text, checks the tree and
// flatSources built from it, saves, and compares the file's text or parsed fields with what the
// writer must give. Opening the same path without a text reads what the last save left there,
// which is how the tests prove that nothing is lost. Where a failure itself matters, fromDynamic
// or load is called directly instead. The fixture supplies the folder, the completed flag and the
// collected trace lines, and completed speaks of the latest open.
const char* const kGroupsAB = R"({
 "remote": {
  "type": "local"
 },
 "cacheDir": "pndda",
 "files": [
  {
   "name": "A",
   "type": "group",
   "files": [
    {
     "dataPath": "A/a1.pndi",
     "count": 3,
     "status": 2,
     "imageClass": "brood",
     "imageName": "A/a1.jpg",
     "srcWidth": 640,
     "srcHeight": 480,
     "trayId": "T1",
     "depth0": 1.5,
     "depth1": 2
    },
    {
     "dataPath": "A/a2.pndi",
     "count": 0,
     "status": 1,
     "imageName": "A/a2.jpg",
     "depth0": 0,
     "depth1": 7.25
    }
   ]
  },
  {
   "name": "B",
   "type": "group"
  }
 ]
})";

// The same constant is input and expected output, so a change in key order, indentation or number
// form shows up here. For example, 1.5 keeps its fraction while the depth 2 must not become 2.0.
TEST_F(CatalogTest, GroupsWriteTheGoldenFileAndReadBackIntoTheSameTree) {
  const std::string file = path("catalog.pndd");
  auto ds = open(file, kGroupsAB);
  EXPECT_EQ(completed, true);
  const std::string tree = treeText(ds->root);
  // Each level indents by one space; a group prints as g:name(type), a source as image name, bar,
  // label path.
  EXPECT_EQ(tree, "g:A(group)\n A/a1.jpg|A/a1.pndi\n A/a2.jpg|A/a2.pndi\ng:B(group)\n");
  ds->save();
  EXPECT_EQ(readText(file), kGroupsAB);  // B has no "files"; size keys only when known

  // No text is passed, so this second dataset is built from the bytes just saved and shares
  // nothing with the first.
  auto again = open(file);
  EXPECT_EQ(completed, true);
  EXPECT_EQ(treeText(again->root), tree);
  EXPECT_EQ(again->flatSources[0]->getImageClass(), "brood");
  EXPECT_EQ(again->flatSources[0]->srcWidth.load(), 640);
  EXPECT_DOUBLE_EQ(again->flatSources[1]->depth1, 7.25);
  again->save(true);
  EXPECT_EQ(readText(file), kGroupsAB);
}

// Written by hand: keys in another order, the older "cache" key, nested
// drill-hole groups, an image named by "path" with "width" and "height", a
// whole count written as a float, absolute paths.
const char* const kHandWritten = R"({"files": [
  {"name": "loose", "files": [], "type": "group"},
  {"status": 4, "path": "loose.jpg", "width": 800, "height": 600},
  {"imageName": "/abs/images/x.jpg", "count": 2.0, "dataPath": "/abs/labels/x.pndi"},
  {"type": "drillhole", "name": "BH01", "files": [
    {"name": "wet", "type": "drillhole_variation", "files": [
      {"depth1": 12, "depth0": 10.5, "trayId": "1", "srcHeight": 3000, "srcWidth": 4000, "imageClass": "cores",
       "status": 3, "count": 12, "dataPath": "BH01/wet/T1.pndi", "imageName": "BH01/wet/T1.jpg"}]}]}],
 "cache": "thumbs",
 "remote": {"dir": "//nas/frames", "type": "network"}})";

// What the writer makes of it: keys in the writer's order, "cacheDir",
// sorted children, an empty group without "files".
const char* const kHandWrittenSaved = R"({
 "remote": {
  "type": "network",
  "dir": "//nas/frames"
 },
 "cacheDir": "thumbs",
 "files": [
  {
   "name": "BH01",
   "type": "drillhole",
   "files": [
    {
     "name": "wet",
     "type": "drillhole_variation",
     "files": [
      {
       "dataPath": "BH01/wet/T1.pndi",
       "count": 12,
       "status": 3,
       "imageClass": "cores",
       "imageName": "BH01/wet/T1.jpg",
       "srcWidth": 4000,
       "srcHeight": 3000,
       "trayId": "1",
       "depth0": 10.5,
       "depth1": 12
      }
     ]
    }
   ]
  },
  {
   "name": "loose",
   "type": "group"
  },
  {
   "dataPath": "loose.pndi",
   "count": 0,
   "status": 4,
   "imageName": "loose.jpg",
   "srcWidth": 800,
   "srcHeight": 600
  },
  {
   "dataPath": "/abs/labels/x.pndi",
   "count": 2,
   "status": 0,
   "imageName": "/abs/images/x.jpg"
  }
 ]
})";

// Input and expected output differ on purpose here: the reader accepts looser forms than the
// writer produces, and the forced save at the end shows them all brought to one form.
TEST_F(CatalogTest, AHandWrittenCatalogReadsAsItSaysAndIsWrittenInTheWritersForm) {
  const std::string file = path("catalog.pndd");
  ::testing::internal::CaptureStdout();
  // The capture has to start before this call, because the count is printed while the catalog is
  // being read.
  auto ds = open(file, kHandWritten);
  // The three are loose.jpg, x.jpg and BH01; the empty group "loose" adds nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Found:3\n");  // a drill-hole group counts as one
  EXPECT_EQ(completed, true);
  EXPECT_EQ(ds->remote, pnd::Remote::NetworkDir("//nas/frames"));
  EXPECT_EQ(ds->cacheDir, "thumbs");
  // Groups come before images at each level. The order is not a bytewise one over full image
  // paths, since the slash of /abs/images/x.jpg would then put it ahead of loose.jpg. The entry
  // without a "dataPath" gets loose.pndi from its image name.
  EXPECT_EQ(treeText(ds->root),
            "g:BH01(drillhole)\n g:wet(drillhole_variation)\n  BH01/wet/T1.jpg|BH01/wet/T1.pndi\n"
            "g:loose(group)\nloose.jpg|loose.pndi\n/abs/images/x.jpg|/abs/labels/x.pndi\n");
  // Also three, but counted differently: these are the sources in the tree, including T1 inside
  // BH01. The match with the printed count is a coincidence of this catalog.
  ASSERT_EQ(ds->getFileCount(), 3);
  const auto& core = ds->flatSources[0];
  EXPECT_EQ(core->getCount(), 12);
  EXPECT_EQ(core->get_status(), 3);
  EXPECT_EQ(core->getImageClass(), "cores");
  EXPECT_EQ(core->srcWidth.load(), 4000);
  EXPECT_EQ(core->srcHeight.load(), 3000);
  EXPECT_EQ(core->trayId, "1");
  EXPECT_EQ(core->depth0, 10.5);
  EXPECT_EQ(core->depth1, 12.0);
  // A relative name is resolved against the folder of the catalog file, whereas the absolute paths
  // further down come back unchanged.
  EXPECT_EQ(core->getImagePath(), folder.string() + "/BH01/wet/T1.jpg");
  const auto& loose = ds->flatSources[1];
  EXPECT_EQ(loose->get_status(), 4);
  EXPECT_EQ(loose->srcWidth.load(), 800);
  EXPECT_EQ(loose->srcHeight.load(), 600);
  const auto& absolute = ds->flatSources[2];
  // The catalog says 2.0; it is held as a whole number and therefore saved as 2.
  EXPECT_EQ(absolute->getCount(), 2);
  EXPECT_EQ(absolute->getImagePath(), "/abs/images/x.jpg");
  EXPECT_EQ(absolute->getDataPath(), "/abs/labels/x.pndi");

  ds->save(true);
  EXPECT_EQ(readText(file), kHandWrittenSaved);
}

TEST_F(CatalogTest, AnEmptyDatasetWritesNoFilesAndReadsAsNoImages) {
  const std::string file = path("catalog.pndd");
  auto ds = Dataset::create(file);
  ds->save();
  // With no children the "files" key is left out altogether rather than written as an empty list,
  // and the text ends at the brace without a newline.
  EXPECT_EQ(readText(file), "{\n \"remote\": {\n  \"type\": \"local\"\n },\n \"cacheDir\": \"pndda\"\n}");
  auto again = open(file);
  // The open does report back, but with false. The dataset nevertheless stays open with an empty
  // root, so a caller must look at the result and not at isOpen() to learn whether images were
  // read.
  EXPECT_EQ(completed, false);
  EXPECT_EQ(tracesWith("No images found.").size(), 1u);
  EXPECT_EQ(again->readFailure(), "No images found.") << "for the caller to name, unlike a cancel";
  EXPECT_EQ(tracesWith("complete..").size(), 1u);
  EXPECT_TRUE(again->isOpen());
  EXPECT_TRUE(again->root->children.empty());
}

TEST_F(CatalogTest, RemotesReadAndWrite) {
  struct Case {
    const char* remote;
    pnd::Remote expected;
    const char* written;
  } cases[] = {
      {R"({"type": "local"})", pnd::Remote::LocalDir(), R"({"type":"local"})"},
      {R"({"type": "network", "dir": "//server/share"})", pnd::Remote::NetworkDir("//server/share"),
       R"({"type":"network","dir":"//server/share"})"},
      // The secret is read and kept in memory, never written.
      {R"({"type": "aws", "aws_access_key_id": "AKID", "aws_secret_access_key": "s3cr3t"})",
       pnd::Remote::Aws("AKID", "s3cr3t"), R"({"type":"aws","aws_access_key_id":"AKID"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::string file = path("catalog.pndd");
    // The single image keeps the catalog from being one without images, so the remote is the one
    // thing that varies between rows.
    auto ds = open(file, std::string(R"({"remote": )") + c.remote + R"(, "files": [{"imageName": "x.jpg"}]})");
    EXPECT_EQ(ds->remote, c.expected);
    ds->save();
    // Comparing the encoded text, not just the type, also fixes the order of the remote's keys and
    // shows that no extra key is written.
    EXPECT_EQ(json(hostrt::getField(parsed(file), "remote")), c.written);
    // The whole file is searched, so the secret would be caught under whatever key it appeared.
    // The first two rows never contain it; the last row gives this check its weight.
    EXPECT_EQ(readText(file).find("s3cr3t"), std::string::npos);
  }
}

TEST_F(CatalogTest, AnUnknownRemoteFailsBeforeAnythingIsBuilt) {
  struct Case {
    const char* remote;
    const char* message;
  } cases[] = {
      {R"({"type": "ftp"})", "Unkown remote:ftp"},
      {R"({"dir": "x"})", "Unkown remote:null"},  // no "type"
      {R"({"type": 3})", "Unkown remote:3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    auto ds = Dataset::create(path("catalog.pndd"));
    std::string text = std::string(R"({"remote": )") + c.remote + R"(, "files": [{"imageName": "x.jpg"}]})";
    bool called = false;
    try {
      // Called directly so that the exception reaches the test. Through load() the same kind of
      // catalog just leaves the callback uncalled, and the message could not be checked this way.
      ds->fromDynamic(corvane::json::parse(text), std::nullopt, [&](bool) { called = true; });
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      // The bad value is put into the message as text: a missing type reads as null, the number 3
      // as "3".
      EXPECT_STREQ(e.what(), c.message);
    }
    // The callback is not told false either; the exception is the sole report of this failure.
    EXPECT_FALSE(called);
    // The catalog does list x.jpg, so an empty root shows that the remote is settled before any
    // entry is turned into a source.
    EXPECT_TRUE(ds->root->children.empty());
  }
}

TEST_F(CatalogTest, TheCacheFolderIsReadFromEitherKeyAndWrittenAsCacheDir) {
  struct Case {
    const char* catalog;
    const char* cacheDir;
  } cases[] = {
      {R"({"cacheDir": "thumbs", "files": []})", "thumbs"},
      {R"({"cache": "old", "files": []})", "old"},
      {R"({"cacheDir": "new", "cache": "old", "files": []})", "new"},
      {R"({"files": []})", "pndda"},  // the dataset's own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catalog);
    const std::string file = path("catalog.pndd");
    auto ds = open(file, c.catalog);
    // When both keys are present "cacheDir" wins, and without either the default given by the
    // dataset stays.
    EXPECT_EQ(ds->cacheDir, c.cacheDir);
    ds->save();
    auto written = parsed(file);
    EXPECT_EQ(hostrt::toText(hostrt::getField(written, "cacheDir")), c.cacheDir);
    // A field that is absent reads as null, which is how the old key is shown not to be written
    // beside the new one.
    EXPECT_TRUE(hostrt::getField(written, "cache").isNull());
    EXPECT_EQ(open(file)->cacheDir, c.cacheDir);  // survives the round trip
  }
}

// A plain group counts as the sum of its entries, at any depth; whatever else stands in the list
// counts as one, even an empty object. In the first row that is 3 from the group, 1 for the image
// and 1 for the drill-hole group despite its five entries: 5. Null or an object in place of the
// list gives 0 rather than an error.
TEST_F(CatalogTest, CountFilesCountsThroughPlainGroupsOnly) {
  struct Case {
    const char* entries;
    int count;
  } cases[] = {
      {R"([{"type": "group", "files": [{}, {}, {}]}, {"imageName": "x"},
           {"type": "drillhole", "files": [{}, {}, {}, {}, {}]}])",
       5},
      {"[]", 0},
      {R"([{"type": "group"}, {"type": "group", "files": [{"type": "group", "files": [{}, {}]}]}])", 2},
      {R"([{"type": "borehole"}, {"type": "drillhole_variation", "files": [{}]}])", 2},
      {"null", 0},
      {R"({"files": [{}]})", 0},  // not a list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    EXPECT_EQ(Dataset::countFiles(corvane::json::parse(c.entries)), c.count);
  }
}

TEST_F(CatalogTest, FoundAndSaveArePlainLines) {
  const std::string file = path("catalog.pndd");
  ::testing::internal::CaptureStdout();
  auto ds = open(file, R"({"files": [{"type": "group", "name": "g", "files": [{"imageName": "a.jpg"},
                                                                                   {"imageName": "b.jpg"}]}]})");
  ds->save();
  std::string out = ::testing::internal::GetCapturedStdout();
  // All of standard output is compared, so a stray print anywhere in opening or saving breaks this
  // test.
  EXPECT_EQ(out, "Found:2\nSave " + file + "\n");
  EXPECT_EQ(tracesWith("Parse files ").size(), 1u);
  EXPECT_EQ(tracesWith("Found:").size(), 0u);  // not trace lines
}

TEST_F(CatalogTest, SaveRequestsFollowTheDirtyFlagAndTheForm) {
  const std::string file = path("catalog.pndd");
  auto ds = open(file, R"({"files": [{"imageName": "a.jpg", "status": 2}]})");
  // With the file gone, its return is the proof of a write, and its absence the proof that none
  // took place.
  fs::remove(file);

  ds->saveIfDirty();  // clean: nothing
  EXPECT_FALSE(fs::exists(file));
  ds->setDirty();
  ds->saveIfDirty();
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(ds->isDirty());

  // A COCO catalog is written only when forced.
  fs::remove(file);
  // The flag alone switches the form: this dataset was read from a native catalog, yet its next
  // write produces the COCO lists.
  ds->cocoFormat = true;
  ds->setDirty();
  ds->saveIfDirty();
  EXPECT_EQ(tracesWith("No autosave").size(), 1u);
  EXPECT_FALSE(fs::exists(file));
  // A refused autosave must leave the flag set, otherwise the unsaved change would be forgotten
  // and the dataset would look saved.
  EXPECT_TRUE(ds->isDirty());
  ds->saveIfDirty(true);
  EXPECT_FALSE(ds->isDirty());
  auto written = parsed(file);
  for (const char* key : {"images", "annotations", "categories"}) {
    SCOPED_TRACE(key);
    // The cast gives null for anything but a list, so this checks the type as well as the presence
    // of the key.
    EXPECT_NE(hostrt::as<hostrt::ArrayValue>(hostrt::getField(written, key)), nullptr);
  }
  EXPECT_TRUE(hostrt::getField(written, "files").isNull());
  EXPECT_EQ(tracesWith("getCategories...").size(), 1u);

  // Without a catalog path nothing is written, forced or not.
  auto noFile = Dataset::create(std::nullopt);
  noFile->setDirty();
  noFile->save(true);
  // The flag is cleared by an actual write, not by the request to save, even a forced one.
  EXPECT_TRUE(noFile->isDirty());
  EXPECT_EQ(tracesWith("Save ").size(), 0u);
}

// The four leading keys are written even when the entry gave just a name. Sizes stand alone: a
// width without a height writes the width only. Depths go in pairs: giving depth1 as 3 also writes
// depth0.
TEST_F(CatalogTest, SizeAndDepthKeysFollowTheirRules) {
  struct Case {
    const char* entry;
    const char* nativeKeys;
  } cases[] = {
      {R"({"imageName": "a.jpg"})", "dataPath,count,status,imageName"},
      {R"({"imageName": "a.jpg", "srcWidth": 10})", "dataPath,count,status,imageName,srcWidth"},
      {R"({"imageName": "a.jpg", "width": 10, "height": 20})", "dataPath,count,status,imageName,srcWidth,srcHeight"},
      {R"({"imageName": "a.jpg", "depth1": 3})", "dataPath,count,status,imageName,depth0,depth1"},
      {R"({"imageName": "a.jpg", "depth0": -1, "trayId": "7"})", "dataPath,count,status,imageName,trayId,depth0,depth1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string file = path("catalog.pndd");
    auto ds = open(file, std::string(R"({"files": [)") + c.entry + "]}");
    ds->save();
    hostrt::Dyn entry = hostrt::as<hostrt::ArrayValue>(hostrt::getField(parsed(file), "files"))->at(0);
    std::string keys;
    // The names are joined in the order the object holds them, so the expected strings fix the
    // order of the keys too.
    for (const auto& [id, value] : hostrt::as<hostrt::ObjectValue>(entry)->fields)
      keys += (keys.empty() ? "" : ",") + hostrt::fieldName(id);
    EXPECT_EQ(keys, c.nativeKeys);
  }
}

TEST_F(CatalogTest, BoreholeGroupsAreSkippedNotReadAsSources) {
  auto ds = open(path("catalog.pndd"), R"({"files": [{"name": "BH1", "type": "borehole", "files": []},
                                                     {"imageName": "x.jpg"}]})");
  // A borehole group leaves no node behind, although countFiles counts such an entry as one; the
  // printed count can therefore exceed the number of sources read.
  EXPECT_EQ(treeText(ds->root), "x.jpg|x.pndi\n");
  EXPECT_EQ(tracesWith("Skipping borehole group BH1").size(), 1u);
}

TEST_F(CatalogTest, ControlCharactersInNamesAreEscapedAndReadBack) {
  const std::string file = path("catalog.pndd");
  // Covers both ends of the control range below the space, then 0x7f and a two-byte UTF-8 letter,
  // which must not be escaped.
  const std::string name = std::string("odd\x01") + "\x1f" + "\x7f" + "\xc3\xa9.jpg";
  auto ds = Dataset::create(file);
  ds->root->add(pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = name}));
  ds->save();
  const std::string text = readText(file);
  // Looks at the raw text because parsing would undo the escapes and hide how the name was
  // written.
  EXPECT_NE(text.find("odd\\u0001\\u001f\x7f\xc3\xa9.jpg"), std::string::npos);
  auto again = open(file);
  ASSERT_EQ(again->getFileCount(), 1);
  EXPECT_EQ(again->flatSources[0]->imageName, name);
}

// The catalog's form writes control characters without a short escape as
// they are; such a catalog, written by another program, still opens.
TEST_F(CatalogTest, ACatalogWithRawControlCharactersInNamesOpens) {
  const std::string file = path("catalog.pndd");
  const std::string text = std::string("{\n \"files\": [\n  {\n   \"dataPath\": \"odd\x01.pndi\",\n") +
                           "   \"count\": 0,\n   \"status\": 1,\n   \"imageClass\": \"c\x1f\x7f\",\n" +
                           "   \"imageName\": \"odd\x01.jpg\"\n  }\n ]\n}";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // load reads them. Binary mode keeps them exactly as given.
  std::ofstream(file, std::ios::binary) << text;
  bool loaded = false;
  auto ds = Dataset::create(file);
  // Standard JSON forbids raw control characters inside strings, so a stricter parser would make
  // this load fail. The callback has run by the time load returns, which the next check relies on.
  ds->load(file, [&] { loaded = true; });
  EXPECT_TRUE(loaded);
  ASSERT_EQ(ds->getFileCount(), 1);
  EXPECT_EQ(ds->flatSources[0]->imageName, "odd\x01.jpg");
  EXPECT_EQ(ds->flatSources[0]->dataPath, "odd\x01.pndi");
  EXPECT_EQ(ds->flatSources[0]->getImageClass(), "c\x1f\x7f");
}

TEST_F(CatalogTest, LoadCallsItsCallbackOnlyOnSuccess) {
  const std::string file = path("catalog.pndd");
  struct Case {
    const char* text;  // null: no file
    int calls;
  } cases[] = {
      {R"({"files": [{"imageName": "a.jpg"}]})", 1},
      {R"({"remote": {"type": "local"}})", 0},  // no images
      {R"({"files": [)", 0},                     // damaged
      {nullptr, 0},
      {R"({"remote": {"type": "gopher"}, "files": []})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "no file");
    // All rows share one path; without this the row with no file would read the text of the row
    // before it.
    fs::remove(file);
    if (c.text) writeText(file, c.text);
    auto ds = Dataset::create(file);
    int calls = 0;
    // Nothing is caught here: damaged text, a missing file and an unknown remote must all end
    // inside load, with the absent callback as the sign of failure.
    ds->load(file, [&] { ++calls; });
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace datasettest
