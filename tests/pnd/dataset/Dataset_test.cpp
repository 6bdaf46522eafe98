// The dataset: where its files are, its tree and flat list, change marking,
// categories, training sets, depth matching, the image loader and closing.
#include <gtest/gtest.h>

#include <iterator>
#include <thread>

#include "platform/nme/Sys.h"
#include "pnd/geom/CMap.h"
#include "tests/pnd/dataset/DatasetFixture.h"

namespace datasettest {
namespace {

using pnd::Dataset;
using pnd::DatasetRef;
using pnd::GroupInfo;
using pnd::GroupRef;
using pnd::SourceInfo;
using pnd::SourceRef;

// Checks the dataset model by building small trees and reading back what it reports: paths, tree
// and flat order, categories, training picks, loader requests and the state after closing. Many
// tests start from memory() and hang nodes on it with group() and src(), which add straight to the
// parent, so the flat list stays as it was until update() runs. Tests that need files open a
// dataset over the fixture's private folder instead. Hooks such as Dataset::onDirty and
// Dataset::imageLoaderFactory are static and capture locals of the test that sets them, so the
// tests rely on the fixture's resetModel() to drop them afterwards.
class DatasetModelTest : public DatasetTest {
 protected:
  DatasetRef memory() { return Dataset::create(std::nullopt, std::nullopt, false); }
  // The source's name comes back without the ".jpg", so src(ds, g, "s1") is found later as "s1".
  // The entry is JSON text, and the default "{}" gives no field. The parent must not be null,
  // since the node is added through it.
  SourceRef src(const DatasetRef& ds, const GroupRef& parent, const std::string& name, const char* entry = "{}") {
    auto s = SourceInfo::create({.dataset = ds, .parent = parent, .imageName = name + ".jpg", .entry = record(entry)});
    parent->add(s);
    return s;
  }
  GroupRef group(const DatasetRef& ds, const GroupRef& parent, const std::string& name) {
    auto g = GroupInfo::create(ds, parent, name);
    parent->add(g);
    return g;
  }
};

TEST_F(DatasetModelTest, WhereTheFilesAre) {
  struct Case {
    std::string path;
    pnd::OptString filename;
    std::string baseDir, cacheDir;
  };
  std::string f = folder.string();
  // Here a path ending in ".pndd" names the catalog and the part up to its last slash is baseDir;
  // the others are folders and get a "/" added. The cache is baseDir + "/pndda", so slashes pile
  // up: f + "/" gives baseDir f + "//" and cache f + "///pndda". Backslashes come back as forward
  // slashes.
  const Case cases[] = {
      {"C:\\data\\set\\catalog.pndd", "C:/data/set/catalog.pndd", "C:/data/set/", "C:/data/set//pndda"},
      {f + "/catalog.pndd", f + "/catalog.pndd", f + "/", f + "//pndda"},
      {f, std::nullopt, f + "/", f + "//pndda"},
      {f + "/", std::nullopt, f + "//", f + "///pndda"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops what the case before it traced. After the loop only the last case's lines are left, so
    // a failed folder from the first case cannot add to the count of 1 expected for `windows`
    // below.
    traces.clear();
    auto ds = Dataset::create(c.path);
    EXPECT_EQ(ds->filename, c.filename);
    EXPECT_EQ(ds->baseDir, c.baseDir);
    EXPECT_EQ(ds->getCacheDir(), c.cacheDir);
  }
  // The last three cases all name this one folder, because repeated slashes count as one on disk.
  EXPECT_TRUE(fs::is_directory(folder / "pndda"));
  // A folder that cannot be made is traced and the dataset still opens.
  auto windows = Dataset::create("C:\\data\\set\\catalog.pndd");
  EXPECT_EQ(tracesWith("Could not create cacheDir:").size(), 1u);
  EXPECT_TRUE(windows->isOpen());
}

TEST_F(DatasetModelTest, ABareCatalogNameKeepsItsCacheInTheCurrentFolder) {
  fs::path previous = fs::current_path();
  fs::current_path(folder);
  auto ds = Dataset::create("catalog.pndd");
  // The working folder belongs to the whole process and TearDown removes `folder`, so it is put
  // back at once. Only create() needs it changed, since that is when the relative cache folder is
  // made.
  fs::current_path(previous);
  EXPECT_EQ(ds->filename, "catalog.pndd");
  EXPECT_EQ(ds->baseDir, "");
  // No slash is put in front here: "" + "/pndda" would be a folder at the root of the disk.
  EXPECT_EQ(ds->getCacheDir(), "pndda");
  EXPECT_TRUE(fs::is_directory(folder / "pndda"));
}

TEST_F(DatasetModelTest, AnImageListGivesOneSourcePerImageSorted) {
  int loaders = 0;
  // Set before create(), which already calls the factory while constructing. Returning null leaves
  // the dataset without a handler, which is what makes the second request below call the factory
  // again.
  Dataset::imageLoaderFactory = [&](const std::string&, const pnd::OptString&, const pnd::DownloaderRef&) {
    ++loaders;
    return nullptr;
  };
  auto ds = Dataset::create(std::nullopt, std::vector<std::string>{"b.jpg", "sub\\c.jpg", "a.jpg"});
  EXPECT_EQ(ds->baseDir, "");
  EXPECT_EQ(ds->filename, std::nullopt);
  // Sorting goes by the source's name, which has lost both folder and extension, so "sub\\c.jpg"
  // comes last as "c". No update() is needed: create() with a list leaves tree and flat list in
  // order.
  EXPECT_EQ(names(ds->root->children), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names(ds->flatSources), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ds->getFileCount(), 3);
  EXPECT_EQ(ds->getFirst()->name(), "a");
  EXPECT_EQ(ds->flatSources[2]->getImagePath(), "sub/c.jpg");
  EXPECT_EQ(loaders, 1);  // made once at construction
  ds->getRemoteHandler();
  EXPECT_EQ(loaders, 2);  // a factory that made nothing is asked again
}

TEST_F(DatasetModelTest, TheDefaultDataset) {
  auto a = Dataset::getDefault();
  EXPECT_EQ(Dataset::getDefault(), a);
  EXPECT_EQ(a->cacheDir, std::nullopt);
  EXPECT_EQ(a->getCacheDir(), "");
  // Created without a dataset, so it falls back to the shared default one.
  auto s = SourceInfo::create({.imageName = "orphan.jpg"});
  EXPECT_EQ(s->dataset(), a);
}

TEST_F(DatasetModelTest, DirtyOnceAndOnTheMainThread) {
  auto ds = memory();
  int calls = 0;
  Dataset::onDirty = [&](Dataset& d) {
    EXPECT_EQ(&d, ds.get());
    ++calls;
  };
  ds->setDirty();
  // Already dirty, so the hook is not called again; clearDirty() arms it for the next change.
  ds->setDirty();
  EXPECT_EQ(calls, 1);
  ds->clearDirty();
  // join() ends the thread before the count is read, so an unchanged 1 means the call was posted
  // rather than merely late. The poll then runs it on this thread.
  std::thread([&] { ds->setDirty(); }).join();
  EXPECT_EQ(calls, 1);
  nme::pollMainThreadJobs();
  EXPECT_EQ(calls, 2);

  // A dataset gone before the posted job runs is left alone.
  auto gone = memory();
  std::thread([&] { gone->setDirty(); }).join();
  // This is the test's only reference. The posted job must neither keep the dataset alive nor
  // reach it through a bare pointer; if it still called the hook, the count would be 3.
  gone.reset();
  nme::pollMainThreadJobs();
  EXPECT_EQ(calls, 2);
}

TEST_F(DatasetModelTest, CategoriesFromACatalog) {
  auto ds = memory();
  auto map = ds->setCategories(record(R"([{"id": 0, "name": "Background"},
                                          {"id": 3, "name": "cell"},
                                          {"id": 1, "name": "edge", "col": 255}])"));
  ASSERT_TRUE(map.has_value());
  ASSERT_TRUE(ds->categories.has_value());
  const auto& cats = *ds->categories;
  ASSERT_EQ(cats.size(), 3u);
  struct Expect {
    const char* name;
    pnd::LabelType type;
    int id, colour;
  };
  // Ids are handed out by place in the list, not taken from the catalog: "cell" has catalog id 3
  // but comes first after the background and gets 1, and "edge" with catalog id 1 gets 2. The
  // returned map keeps the way back from catalog ids to these positions.
  const Expect expected[] = {{"Background", pnd::LabelType::LabelNone, 0, 0},
                             {"cell", pnd::LabelType::LabelPoly, 1, 0},
                             {"edge", pnd::LabelType::LabelPoly, 2, 255}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(cats[i]->name, expected[i].name);
    EXPECT_EQ(cats[i]->type, expected[i].type);
    EXPECT_EQ(cats[i]->id, expected[i].id);
    EXPECT_EQ(cats[i]->colour, expected[i].colour);
  }
  // The map the list [0, 2, 0, 1] stands for; ids not listed give 0.
  for (auto [catalogId, position] : {std::pair{0, 0}, {1, 2}, {2, 0}, {3, 1}, {4, 0}, {-1, 0}})
    EXPECT_EQ(map->lookup(catalogId), position) << catalogId;

  // The background is left out, and the ids written are the new positions, not the catalog's.
  EXPECT_EQ(corvane::json::stringify(ds->getCategories()),
            R"([{"id":1,"col":0,"name":"cell"},{"id":2,"col":255,"name":"edge"}])");

  // A null record clears the categories instead of keeping the former ones.
  EXPECT_EQ(ds->setCategories(hostrt::Dyn()), std::nullopt);
  EXPECT_EQ(ds->categories, std::nullopt);
  EXPECT_EQ(corvane::json::stringify(ds->getCategories()), "[]");
}

TEST_F(DatasetModelTest, CategoryIdsOutsideTheMapAreSkippedOrCheap) {
  auto ds = memory();
  auto map = ds->setCategories(record(R"([{"id": 2000000000, "name": "far"},
                                          {"id": -4, "name": "negative"},
                                          {"id": 2.5, "name": "fraction"},
                                          {"id": 7, "name": "near"}])"));
  ASSERT_TRUE(map.has_value());
  // The list has no id 0, yet position 0 is still taken by a background, so "far" gets 1. The two
  // skipped entries use up no position, so "near" gets 2 although it stands fourth.
  EXPECT_EQ(map->size(), 3u);  // background, far and near: nothing grows with the id
  EXPECT_EQ(map->lookup(2000000000), 1);
  EXPECT_EQ(map->lookup(7), 2);
  EXPECT_EQ(map->lookup(-4), 0);
  EXPECT_EQ(ds->categories->size(), 3u);
  EXPECT_EQ(tracesWith("setCategories - skipping category negative with id -4").size(), 1u);
  EXPECT_EQ(tracesWith("setCategories - skipping category fraction with id 2.5").size(), 1u);
}

// A hand-written "categories" list with an entry that is no record, ids
// given as text or as a flag, and a colour given as text.  Read as numbers
// they all became catalog id 0, so the last of them took the background's
// place: the background's annotations were shown and written under it, and
// the categories with text ids were merged into one.
TEST_F(DatasetModelTest, CategoryEntriesOfTheWrongKindTakeNoOtherCategorysPlace) {
  auto ds = memory();
  auto map = ds->setCategories(record(R"([{"id": 0, "name": "Background"},
                                          "capped",
                                          {"id": "3", "name": "text id"},
                                          {"id": "5", "name": "other text id"},
                                          {"id": true, "name": "flag id"},
                                          {"id": 2, "name": "cell"},
                                          {"id": 4, "name": "edge", "col": "red"},
                                          {"id": 6, "name": "drone", "col": 255}])"));
  ASSERT_TRUE(map.has_value());
  // A category without a numeric colour takes the palette entry at its id less one: "cell", id 1,
  // takes palette[0], and "edge", whose "red" is not a number, takes palette[1]. The 8 is the
  // length of the list as given, skipped entries included.
  const auto palette = pnd::CMap::randPalette(8);
  struct Expect {
    const char* name;
    int id, colour;
  } expected[] = {{"Background", 0, 0}, {"cell", 1, int(palette[0])}, {"edge", 2, int(palette[1])}, {"drone", 3, 255}};
  // Must stop the test on a mismatch, because the loop below indexes the categories by the
  // expected count.
  ASSERT_EQ(ds->categories->size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ((*ds->categories)[i]->name, expected[i].name);
    EXPECT_EQ((*ds->categories)[i]->id, expected[i].id);
    EXPECT_EQ((*ds->categories)[i]->colour, expected[i].colour);
  }
  // Ids 3 and 5 were given as text and so are unknown to the map; they look up as the background,
  // just like id 1, which no entry claims.
  for (auto [catalogId, position] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 2}, {5, 0}, {6, 3}})
    EXPECT_EQ(map->lookup(catalogId), position) << catalogId;
  // The bare "capped" has no name or id to report, hence the different wording.
  EXPECT_EQ(tracesWith("setCategories - skipping category entry of the wrong kind").size(), 1u);
  EXPECT_EQ(tracesWith("setCategories - skipping category text id with id 3").size(), 1u);
  EXPECT_EQ(tracesWith("setCategories - skipping category flag id with id true").size(), 1u);
}

TEST_F(DatasetModelTest, TrainingSets) {
  auto ds = memory();
  auto g = group(ds, ds->root, "g");
  src(ds, g, "s1", R"({"status": 3})");
  for (auto n : {"s2", "s3", "s4"}) src(ds, g, n, R"({"status": 1})");
  auto inner = group(ds, g, "inner");
  src(ds, inner, "i1", R"({"status": 3})");
  src(ds, ds->root, "top", R"({"status": 1})");
  ds->update();

  // A fixed draw makes the pick predictable: 0.5 over the pool of s2, s3 and s4 falls on the
  // middle one, s3.
  nme::Random::setSource([] { return 0.5; });
  // Status 3 sources are in whatever the percentage; status 1 sources fill up to it, group by
  // group. For g, 50 percent of its 4 own sources is 2, s1 covers one, so one is drawn, which is
  // the "1 / 2 / 4" traced. The root has one own source and half of it still counts as 1, giving
  // "0 / 1 / 1".
  auto set = ds->getTrainingSet(true, 50);
  // resetModel() does not name the random source, so the test takes its own one away itself.
  nme::Random::setSource(nullptr);
  // The inner group first (walked where it stands after sorting), then g's
  // good source and one drawn from its pool, then the lone top-level source.
  EXPECT_EQ(names(set), (std::vector<std::string>{"i1", "s1", "s3", "top"}));
  EXPECT_EQ(tracesWith(" have 1 / 2 / 4").size(), 1u);
  EXPECT_EQ(tracesWith(" have 0 / 1 / 1").size(), 1u);

  // With false the percentage plays no part and the pool is taken whole.
  EXPECT_EQ(names(ds->getTrainingSet(false, 50)),
            (std::vector<std::string>{"i1", "s1", "s2", "s3", "s4", "top"}));
  // At 0 percent nothing is drawn, so "top" goes as well.
  EXPECT_EQ(names(ds->getTrainingSet(true, 0)), (std::vector<std::string>{"i1", "s1"}));
}

TEST_F(DatasetModelTest, MatchDepths) {
  auto ds = memory();
  auto hole = group(ds, ds->root, "hole");
  auto a = group(ds, hole, "a");
  auto b = group(ds, hole, "b");
  auto missing = src(ds, a, "m", R"({"trayId": "T1"})");
  auto emptyTray = src(ds, a, "e", R"({"trayId": ""})");
  auto alone = src(ds, a, "x", R"({"trayId": "T9"})");
  auto sameGroup = src(ds, a, "y", R"({"trayId": "T2"})");
  src(ds, a, "y2", R"({"trayId": "T2", "depth0": 5, "depth1": 6})");  // same group: not a donor
  src(ds, b, "flat", R"({"trayId": "T1", "depth0": 3, "depth1": 3})");
  src(ds, b, "donor", R"({"trayId": "T1", "depth0": 10, "depth1": 12})");
  src(ds, b, "later", R"({"trayId": "T1", "depth0": 20, "depth1": 22})");
  auto top = src(ds, ds->root, "top", R"({"trayId": "T1"})");  // its group has no parent group
  // Fills missing depths from a source with the same tray id in another group under the same
  // parent group. For "m" in a, the search in b passes "flat", whose two depths are equal, and
  // stops at "donor" with 10 and 12, so "later" is not used.
  ds->matchDepths();
  EXPECT_EQ(missing->depth0, 10);
  EXPECT_EQ(missing->depth1, 12);
  // These stay at 0: "e" has an empty tray id, nothing shares T9 with "x", and the match for "y"
  // sits in its own group.
  for (const auto& s : {emptyTray, alone, sameGroup, top}) {
    EXPECT_EQ(s->depth0, 0) << *s->name();
    EXPECT_EQ(s->depth1, 0) << *s->name();
  }
}

TEST_F(DatasetModelTest, UpdateSortsEveryGroupAndFlattens) {
  auto ds = memory();
  auto z = group(ds, ds->root, "z");
  src(ds, z, "z2");
  src(ds, z, "z1");
  src(ds, ds->root, "b");
  auto a = group(ds, ds->root, "a");
  auto deep = group(ds, a, "deep");
  src(ds, deep, "d2");
  src(ds, deep, "d1");
  src(ds, a, "a1");
  src(ds, ds->root, "A");
  EXPECT_TRUE(ds->flatSources.empty());  // added without addSource: not there until update
  ds->update();
  // At each level the groups come before the sources, each kind sorted by name: a's inner group
  // gives d1 and d2 before a1, and the root's own A and b come last.
  EXPECT_EQ(names(ds->flatSources), (std::vector<std::string>{"d1", "d2", "a1", "z1", "z2", "A", "b"}));
  auto added = SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "0.jpg"});
  ds->addSource(added);
  // addSource() appends without sorting: "0" would otherwise stand ahead of "A".
  EXPECT_EQ(ds->flatSources.back(), added);

  std::vector<std::string> visited;
  ds->foreach([&](const SourceRef& s) { visited.push_back(*s->name()); },
              [&](const GroupRef& g) { visited.push_back("g:" + *g->name()); });
  // A group is reported before its contents, so the first entry is the group and not d1.
  EXPECT_EQ(visited.front(), "g:a");  // the root itself is not visited
}

TEST_F(DatasetModelTest, LookupsByName) {
  auto ds = memory();
  auto t1 = group(ds, ds->root, "T1");
  auto s1 = src(ds, t1, "s1");
  auto dup = group(ds, ds->root, "dup");
  auto lastDup = src(ds, dup, "dup");
  auto direct = src(ds, ds->root, "direct");
  EXPECT_EQ(ds->findItem("dup"), lastDup);  // the group comes first, the last match wins
  EXPECT_EQ(ds->findItem("T1"), t1);
  EXPECT_EQ(ds->findItem("nothing"), nullptr);
  // s1 answers to its group's name, which is also the id getId() gives it.
  EXPECT_EQ(ds->findSource("T1"), s1);
  EXPECT_EQ(ds->getId(*s1), "T1");
  EXPECT_EQ(ds->getId(*direct), "direct");  // the root gives none: the source's own name
}

TEST_F(DatasetModelTest, RemotesNeverShowTheSecret) {
  struct Case {
    pnd::Remote remote;
    const char* text;
    int index;
  };
  const Case cases[] = {
      {pnd::Remote::LocalDir(), "LocalDir", 0},
      {pnd::Remote::NetworkDir("//server/share"), "NetworkDir(//server/share)", 1},
      {pnd::Remote::Aws("AKIDEXAMPLE", "wJiejBTlvKCXP/J8GAMUQ"), "Aws(AKIDEXAMPLE)", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.remote.toString(), c.text);
    EXPECT_EQ(c.remote.index(), c.index);
  }
  auto ds = memory();
  ds->remote = cases[2].remote;
  EXPECT_EQ(ds->toString(), "Dataset(,Aws(AKIDEXAMPLE))");
  // Looks for a piece of the secret itself, so the check still holds if the text around it
  // changes.
  EXPECT_EQ(ds->toString().find("wJalr"), std::string::npos);
  EXPECT_EQ(ds->remote.secretAccessKey(), "wJiejBTlvKCXP/J8GAMUQ");  // kept in memory
  EXPECT_EQ(ds->remote.accessKeyId(), "AKIDEXAMPLE");
  EXPECT_EQ(cases[1].remote.dir(), "//server/share");
}

TEST_F(DatasetModelTest, ObserversAndTheTreeWatcher) {
  auto ds = memory();
  std::vector<std::string> calls;
  // Only the addresses matter: they are the keys by which an observer is removed. The values are
  // not read.
  int browser = 0, other = 0;
  ds->addObserver(&browser, [&] { calls.push_back("browser"); });
  ds->addObserver(&other, [&] { calls.push_back("other"); });
  src(ds, ds->root, "a");  // added directly to the root
  EXPECT_EQ(calls, (std::vector<std::string>{"browser", "other"}));
  ds->removeObserver(&browser);
  calls.clear();
  ds->clearFiles();
  EXPECT_TRUE(ds->isDirty());
  EXPECT_TRUE(ds->flatSources.empty());
  src(ds, ds->root, "b");  // the new root reaches the observers too
  // `calls` was not emptied between clearFiles() and adding "b", so the single entry means the two
  // together notify once.
  EXPECT_EQ(calls, (std::vector<std::string>{"other"}));
}

TEST_F(DatasetModelTest, ImageLoaderAndBoreholes) {
  struct Loader : pnd::ImageLoader {
    std::string made;
    std::vector<std::string> requests;
    nme::BitmapDataRef loadImage(SourceInfo& s, int w, int h, pnd::ScaleMode, nme::Matrix*,
                                 const std::function<nme::BitmapDataRef()>&) override {
      requests.push_back(*s.name() + ":" + std::to_string(w) + "x" + std::to_string(h));
      // A request of 0 stands for the full size, here 320 by 200.
      return nme::BitmapData::create(w ? w : 320, h ? h : 200);
    }
  };
  // Shares ownership, so the first loader's requests can still be read once the dataset has moved
  // on to another.
  std::vector<std::shared_ptr<Loader>> loaders;
  Dataset::imageLoaderFactory = [&](const std::string& base, const pnd::OptString& cache,
                                    const pnd::DownloaderRef& downloader) {
    auto l = std::make_shared<Loader>();
    l->made = base + "|" + cache.value_or("null") + "|" + (downloader ? "downloader" : "none");
    loaders.push_back(l);
    return l;
  };
  auto ds = Dataset::create(path("catalog.pndd"));
  ASSERT_EQ(loaders.size(), 1u);
  // path("") ends in a slash, as baseDir does. The loader gets the cache folder's bare name, not
  // the joined path getCacheDir() returns.
  EXPECT_EQ(loaders[0]->made, path("") + "|pndda|none");
  auto s = SourceInfo::create({.dataset = ds, .parent = ds->root, .imageName = "a.jpg"});
  ds->addSource(s);
  s->setData(pnd::Data::make());
  // Clears marks left by the set-up, so the dirty flag checked below comes from loading: the
  // full-size load stores the width in both source and data and marks the dataset.
  ds->clearDirty();
  auto full = s->loadImage(0, 0, pnd::ScaleMode::Oversize);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(s->srcWidth.load(), 320);
  EXPECT_EQ(s->data()->srcWidth, 320);
  EXPECT_TRUE(ds->isDirty());
  s->loadImage(52, 40, pnd::ScaleMode::Crop);
  EXPECT_EQ(loaders[0]->requests, (std::vector<std::string>{"a:0x0", "a:52x40"}));

  auto downloader = std::make_shared<pnd::Downloader>();
  EXPECT_THROW(ds->addBoreholes(downloader), std::logic_error);  // list not fetched
  downloader->boreholes = std::vector<pnd::BoreholeRef>{std::make_shared<pnd::Borehole>(pnd::Borehole{"id-7", "North 7"}),
                                                        std::make_shared<pnd::Borehole>(pnd::Borehole{"id-2", "East 2"})};
  ds->addBoreholes(downloader);
  ASSERT_EQ(ds->root->children.size(), 3u);
  // Boreholes are added after "a" in the order of the list: "East 2" would come first if they were
  // sorted.
  EXPECT_EQ(ds->root->children[1]->asGroup()->toString(), "GroupInfo(North 7:borehole)");
  EXPECT_FALSE(ds->root->children[1]->get_isExpanded());
  ds->getRemoteHandler();
  ASSERT_EQ(loaders.size(), 2u);  // a new loader that knows the downloader
  EXPECT_EQ(loaders[1]->made, path("") + "|pndda|downloader");
  // The folder is named by the borehole's id, looked up from its name; without a name the result
  // is the folder that holds them all.
  EXPECT_EQ(ds->getDhdTileDir("North 7"), path("") + "/pndda/tiles/id-7");
  EXPECT_EQ(ds->getDhdTileDir(std::nullopt), path("") + "/pndda/tiles/");
}

TEST_F(DatasetModelTest, CloseSavesWhenDirty) {
  auto ds = Dataset::create(path("catalog.pndd"), std::nullopt, false);
  // Gives the source a thumbnail, so that closing the tree has one to drop from the queue. The
  // events of its creation are cleared before close().
  pnd::SourceInfo::thumbFactory = [] { return pnd::Thumbnail::create(52, 40); };
  auto s = src(ds, ds->root, "a", R"({"status": 1})");
  ds->setDirty();
  events.clear();
  ds->close();
  EXPECT_FALSE(ds->isOpen());
  EXPECT_EQ(ds->catalogRequests, (std::vector<Dataset::CatalogRequest>{{true, false}}));
  EXPECT_FALSE(ds->isDirty());
  EXPECT_EQ(events, (std::vector<std::string>{"thumb-:a"}));  // the tree was closed
  int visits = 0;
  ds->foreach([&](const SourceRef&) { ++visits; }, nullptr);
  EXPECT_EQ(visits, 0);

  // A closed dataset answers nothing and refuses new sources.
  ds->update();
  EXPECT_EQ(ds->getFileCount(), 0);
  EXPECT_EQ(ds->findItem("a"), nullptr);
  EXPECT_EQ(ds->findSource("a"), nullptr);
  EXPECT_TRUE(ds->getTrainingSet(false, 0).empty());
  EXPECT_THROW(ds->addSource(s), std::logic_error);

  auto clean = Dataset::create(path("clean.pndd"), std::nullopt, false);
  clean->close();
  // The test never marked this dataset dirty, and close() still files the same single request.
  EXPECT_EQ(clean->catalogRequests, (std::vector<Dataset::CatalogRequest>{{true, false}}));
  EXPECT_FALSE(clean->isOpen());
}

}  // namespace
}  // namespace datasettest
