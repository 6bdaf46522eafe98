// Damaged catalogs and failed writes: a clear error, nothing lost.  Writes
// that fail keep the old file byte for byte and the dataset dirty; a writer
// killed before its rename leaves the old catalog readable; members of the
// wrong kind read as missing; mutated catalog text never crashes the reader.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "platform/io/ReplaceFile.h"
#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

using pnd::Dataset;

const char* const kSmall = R"({"remote": {"type": "local"}, "cacheDir": "pndda", "files": [
  {"name": "g", "type": "group", "files": [{"imageName": "g/a.jpg", "dataPath": "g/a.pndi", "count": 2, "status": 2}]},
  {"imageName": "b.jpg", "dataPath": "b.pndi", "count": 1, "status": 3, "depth0": 1, "depth1": 2}]})";

class CatalogSafetyTest : public CatalogTest {
 protected:
  void TearDown() override {
    corvane::io::testing::setReplaceHook(nullptr);
    CatalogTest::TearDown();
  }
};

TEST_F(CatalogSafetyTest, AFailedWriteKeepsTheOldFileAndTheDatasetDirty) {
  struct Case {
    const char* what;
    std::function<void(const std::string& file)> breakIt;
  } cases[] = {
      {"the write fails before the rename",
       [](const std::string&) {
         corvane::io::testing::setReplaceHook(
             [](const std::string&, const std::string&) { throw std::runtime_error("disk full"); });
       }},
      {"a name that is not UTF-8", [](const std::string&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    traces.clear();
    const std::string file = path("catalog.pndd");
    writeText(file, kSmall);
    auto ds = open(file);
    ds->save();
    const std::string before = readText(file);
    if (std::string(c.what).find("UTF-8") != std::string::npos)
      ds->root->add(pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "bad\xff.jpg"}));
    c.breakIt(file);
    ds->setDirty();
    EXPECT_FALSE(ds->save());
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(tracesWith("Error: ").size(), 1u);
    EXPECT_TRUE(ds->isDirty());  // the next save tries again
    corvane::io::testing::setReplaceHook(nullptr);
    if (std::string(c.what).find("UTF-8") == std::string::npos) {
      EXPECT_TRUE(ds->saveIfDirty());
      EXPECT_FALSE(ds->isDirty());
    }
  }
}

TEST_F(CatalogSafetyTest, AFolderThatIsGoneFailsCleanly) {
  fs::create_directories(folder / "sub");
  const std::string file = path("sub/catalog.pndd");
  auto ds = open(file, kSmall);
  fs::remove_all(folder / "sub");
  EXPECT_FALSE(ds->save());
  EXPECT_EQ(tracesWith("Error: Could not write file").size(), 1u);
  EXPECT_TRUE(ds->isDirty());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CatalogSafetyTest, AWriterKilledBeforeItsRenameLeavesTheOldCatalog) {
  const std::string file = path("catalog.pndd");
  writeText(file, kSmall);
  const std::string before = readText(file);
  auto ds = open(file);
  ds->root->add(pnd::SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "new.jpg"}));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    corvane::io::testing::setReplaceHook([](const std::string&, const std::string&) { ::_exit(7); });
    ds->save();
    ::_exit(0);  // not reached: the hook ends the process
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(readText(file), before);
  auto again = open(file);
  EXPECT_EQ(completed, true);
  EXPECT_EQ(again->getFileCount(), 2);
}

TEST_F(CatalogSafetyTest, MembersOfTheWrongKindReadAsMissing) {
  struct Case {
    const char* catalog;
    std::optional<bool> completed;
    const char* tree;
  } cases[] = {
      {R"({"files": {"imageName": "a.jpg"}})", false, ""},
      {R"({"files": [3, "x", null, [1], {"imageName": "a.jpg"}]})", true, "a.jpg|a.pndi\n"},
      {R"({"files": [{"imageName": 7, "dataPath": "p.pndi"}]})", true, "p.jpg|p.pndi\n"},
      {R"({"files": [{"type": "group", "name": ["x"], "files": {"a": 1}}]})", true, "g:null(group)\n"},
      {R"({"images": [{"id": "one", "file_name": {"a": 1}}], "annotations": [5, {"image_id": "x"}]})", true, ""},
      {R"({"images": [{"id": 1, "file_name": "a.jpg"}], "annotations": {"x": 1}, "categories": 3})", true,
       "data/a.jpg|\n"},
      {R"({"cacheDir": 5, "files": []})", true, ""},
      {R"({"remote": {"type": "network", "dir": 5}, "files": []})", true, ""},
      {"[1, 2]", false, ""},
      {"null", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.catalog);
    traces.clear();
    const std::string file = path("catalog.pndd");
    writeText(file, c.catalog);
    auto ds = open(file);
    EXPECT_EQ(completed, c.completed);
    EXPECT_EQ(treeText(ds->root), c.tree);
    EXPECT_LE(tracesWith("of the wrong kind").size(), 1u);  // traced once per read
    EXPECT_EQ(readText(file), c.catalog);                   // reading changes nothing
  }
}

// Entries the reader cannot take (a group written without its "type", an
// entry of the wrong kind, one naming no image, a borehole group) are not in
// the tree, so the next save could not write them again: the catalog as it
// was is kept beside it first, once.  A catalog read whole keeps no copy.
TEST_F(CatalogSafetyTest, ASaveOverEntriesLeftOutKeepsTheCatalogFirst) {
  struct Case {
    const char* what;
    const char* catalog;
    bool kept;
  } cases[] = {
      {"a group without its type",
       R"({"files": [{"name": "g", "files": [{"imageName": "g/a.jpg", "status": 3}]}, {"imageName": "b.jpg"}]})", true},
      {"an entry that is no record", R"({"files": [7, {"imageName": "b.jpg"}]})", true},
      {"an entry naming no image", R"({"files": [{"status": 4, "count": 9}, {"imageName": "b.jpg"}]})", true},
      {"a borehole group", R"({"files": [{"name": "BH1", "type": "borehole"}, {"imageName": "b.jpg"}]})", true},
      {"a group list of the wrong kind",
       R"({"files": [{"name": "g", "type": "group", "files": {"imageName": "a.jpg"}}, {"imageName": "b.jpg"}]})",
       true},
      {"everything read", kSmall, false},
      {"a COCO category that is no record",
       R"({"images": [{"id": 1, "file_name": "a.jpg"}], "categories": ["capped", {"id": 1, "name": "cell"}]})", true},
      {"a COCO category whose id is no whole number",
       R"({"images": [{"id": 1, "file_name": "a.jpg"}], "categories": [{"id": "2", "name": "capped"},
           {"id": -1, "name": "open"}, {"id": 1, "name": "cell"}]})",
       true},
      {"every COCO category read",
       R"({"images": [{"id": 1, "file_name": "a.jpg"}], "categories": [{"id": 0, "name": "Background"},
           {"id": 1, "name": "cell"}]})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    traces.clear();
    const std::string file = path("catalog.pndd");
    std::filesystem::remove(file + ".bak");
    writeText(file, c.catalog);
    auto ds = open(file);
    ASSERT_EQ(completed, true);
    ASSERT_TRUE(ds->save(true));
    EXPECT_EQ(std::filesystem::exists(file + ".bak"), c.kept);
    if (c.kept) {
      EXPECT_EQ(readText(file + ".bak"), c.catalog);
      EXPECT_EQ(tracesWith("Kept the catalog as " + file + ".bak").size(), 1u);
    }
    EXPECT_NE(readText(file), c.catalog);  // written from the tree
    // Once kept, later saves write over the catalog alone.
    ASSERT_TRUE(ds->save(true));
    EXPECT_FALSE(std::filesystem::exists(file + ".bak1"));
  }
}

// A path is handed to the system as far as its first NUL character, so a
// name holding one (written \u0000 in the text) names another file than it
// says: the photograph before it, or a file whose copy names never come
// free (saving such a label file searched for a free ".bak" name for good).
// Such a name reads as missing, like one of the wrong kind.
TEST_F(CatalogSafetyTest, ANameHoldingANulCharacterNamesNoFile) {
  writeText(path("photo.jpg"), "the photograph");
  writeText(path("frame.pndi"), "another program's file");
  const std::string file = path("catalog.pndd");
  const std::string catalog = R"({"files": [
      {"imageName": "photo.jpg\u0000/x.jpg", "status": 2},
      {"imageName": "b.jpg", "dataPath": "frame.pndi\u0000.x", "status": 2},
      {"type": "group", "name": "g\u0000", "files": [{"imageName": "g/c.jpg", "status": 2}]}]})";
  writeText(file, catalog);
  auto ds = open(file);
  EXPECT_EQ(completed, true);
  EXPECT_EQ(treeText(ds->root), "g:null(group)\n g/c.jpg|g/c.pndi\nb.jpg|b.pndi\n");
  EXPECT_EQ(tracesWith("holding a NUL character").size(), 1u);
  for (const auto& s : ds->flatSources) {
    ASSERT_TRUE(s->loadData());
    s->set_status(pnd::Data::StatusGood);
    EXPECT_TRUE(s->saveData());
  }
  EXPECT_EQ(readText(path("photo.jpg")), "the photograph");
  EXPECT_EQ(readText(path("frame.pndi")), "another program's file");
  EXPECT_TRUE(fs::exists(path("b.pndi")));
  // The catalog as it was is kept before the first save over it.
  EXPECT_EQ(readText(file + ".bak"), catalog);
}

// Mutations of a valid catalog's text (bytes changed, cut, repeated): the
// reader either refuses the text or builds what it can; no crash, and the
// nesting cap bounds the work.
TEST_F(CatalogSafetyTest, MutatedCatalogTextNeverCrashesTheReader) {
  const std::string seed = std::string(kSmall);
  const std::string coco = R"({"images": [{"id": 1, "file_name": "a.jpg", "width": 4}],
    "annotations": [{"id": 0, "image_id": 1, "category_id": 3, "segmentation": [[0, 0, 5, 0, 5, 5]]}],
    "categories": [{"id": 3, "name": "c"}]})";
  std::mt19937 random(1234);
  const std::string alphabet = "{}[],:\"0123456789-.eE truefalsnul\\";
  int parsedCount = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text = round % 2 ? seed : coco;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 8); break;
        case 2: text.insert(at, text.substr(at, 1 + random() % 16)); break;
        case 3: text.insert(at, std::string(1 + random() % 300, "[{"[random() % 2])); break;
      }
    }
    SCOPED_TRACE(text);
    hostrt::Dyn value;
    try {
      value = corvane::json::parse(text);
    } catch (const corvane::json::JsonError&) {
      continue;
    }
    ++parsedCount;
    auto ds = Dataset::create(path("catalog.pndd"), std::nullopt, false);
    try {
      ds->fromDynamic(value, std::nullopt, [](bool) {});
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Unkown remote:", 0), 0u) << e.what();
    }
    ds->close();
  }
  EXPECT_GT(parsedCount, 20);  // the reader saw valid text, not only refusals
}

}  // namespace
}  // namespace datasettest
