// The borehole group of the dataset tree: its title while loading, one
// source per tray with its paths, depths and reference, loading once, and
// the factory the datasets use.
#include <gtest/gtest.h>

#include "NvclFixture.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/nvcl/CoreGroup.h"

namespace nvcltest {
namespace {

using pnd::nvcl::CoreGroup;

// Exercises a borehole's group in the dataset tree from its first expansion to its tray sources.
// Expanding asks the downloader for logs and depths in the background; the result returns as a
// main-thread job that ends the waiting, so the tests pump those jobs before they look at the
// children. A borehole that already holds its ranges is filled at once. The fixture swaps the
// label queue for a recorder and counts the root's change reports in `treeChanges`.
class NvclCoreGroupTest : public NvclServerTest {
 protected:
  void SetUp() override {
    NvclServerTest::SetUp();
    // Runs jobs left over from an earlier test, so they cannot disturb the counts of this one.
    nme::pollMainThreadJobs();
    // Label files are not read in the background here: the queue records.
    pnd::SourceInfo::queues().queueLabels = [this](const pnd::SourceRef& s) { queuedLabels.push_back(s); };
    ds = pnd::Dataset::create(temp.path() + "/catalog.pndd", std::nullopt, false);
    ds->root->setWatcher(this, [this] { ++treeChanges; });
  }
  void TearDown() override {
    // Pending jobs run while the fixture's members still exist, since the watcher and the label
    // recorder write to them through `this`.
    nme::pollMainThreadJobs();
    pnd::Dataset::resetStatics();
    pnd::SourceInfo::resetStatics();
  }

  // Passing the root as parent is not enough for these tests: the group is also added to the
  // root's children here.
  std::shared_ptr<CoreGroup> group(const pnd::nvcl::NvclBoreholeRef& b, std::shared_ptr<Downloader> d) {
    auto g = std::make_shared<CoreGroup>(ds, ds->root, b, std::move(d));
    ds->root->children.push_back(g);
    return g;
  }
  static pnd::nvcl::NvclBoreholeRef borehole(const std::string& id, const std::string& name) {
    auto b = std::make_shared<pnd::nvcl::Borehole>(id);
    b->name = name;
    return b;
  }
  static std::vector<std::string> titles(const pnd::GroupInfo& g) {
    std::vector<std::string> out;
    for (const auto& c : g.children) out.push_back(c->getTitle().value_or("null"));
    return out;
  }

  pnd::DatasetRef ds;
  int treeChanges = 0;
  std::vector<pnd::SourceRef> queuedLabels;
};

TEST_F(NvclCoreGroupTest, LoadsTheTraysOnceOnTheFirstExpansion) {
  serveWtb5();
  auto g = group(borehole("WTB5", "B1"), downloader());
  EXPECT_EQ(g->getTitle(), "B1");
  EXPECT_FALSE(g->get_isExpanded());
  EXPECT_FALSE(g->isEmpty());
  EXPECT_EQ(g->type, "borehole");

  EXPECT_TRUE(g->set_isExpanded(true));
  // Holds without a race, because the download can end the waiting only once the main thread polls
  // its jobs.
  EXPECT_EQ(g->getTitle(), "B1(loading)");
  ASSERT_TRUE(pumpMainThreadUntil([&] { return !g->isWaiting; }));
  EXPECT_EQ(g->getTitle(), "B1");
  // Three trays arrive with a single report to the tree, not one for each.
  EXPECT_EQ(treeChanges, 1);
  EXPECT_EQ(titles(*g), (std::vector<std::string>{"Tray 0 Range(12.5...13.75)", "Tray 1 Range(13.75...15)",
                                                  "Tray 2 Range(15...16.25)"}));
  for (int i = 0; i < 3; ++i) {
    auto s = g->children[size_t(i)]->asSource();
    ASSERT_TRUE(s);
    // The tray number is padded to six digits, so tray 2 is stored under "WTB5/tray_000002".
    const std::string tray = "WTB5/tray_00000" + std::to_string(i);
    EXPECT_EQ(s->getDataPath(), cacheDir + "/" + tray + ".pndi");
    EXPECT_EQ(s->getImagePath(), cacheDir + "/" + tray + ".jpg");
    auto ref = pnd::readTrayRef(s->srcRef);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->index, i);
    EXPECT_EQ(ref->borehole, g->borehole);
    // The sources are made with paths and a reference only; no data is loaded for them yet.
    EXPECT_FALSE(s->data());
  }
  EXPECT_EQ(g->children[1]->asSource()->depth0, 13.75);
  EXPECT_EQ(g->children[1]->asSource()->depth1, 15);
  EXPECT_EQ(queuedLabels.size(), 3u);  // label data comes from the background loader

  // Collapsing and expanding again starts nothing.
  const size_t requests = server.requests().size();
  g->set_isExpanded(false);
  g->set_isExpanded(true);
  g->checkChildren(false);
  // A reload started by mistake could still be queued, so the jobs run before the counts are
  // compared.
  nme::pollMainThreadJobs();
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(g->children.size(), 3u);
}

TEST_F(NvclCoreGroupTest, ABoreholeThatHoldsItsTraysNeedsNoRequest) {
  auto b = borehole("H9", "Held");
  b->setImages(pnd::nvcl::BoreholeImages("H9"));
  // The position in this list is the tray's index. The gap at 1 must not renumber the rest: the
  // second child still refers to tray 2.
  b->setRanges({pnd::nvcl::Range{1, 2}, std::nullopt, pnd::nvcl::Range{3, 4.5}});
  auto g = group(b, downloader());
  g->set_isExpanded(true);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(g->isWaiting);
  // The tray the service did not list gets no source.
  EXPECT_EQ(titles(*g), (std::vector<std::string>{"Tray 0 Range(1...2)", "Tray 2 Range(3...4.5)"}));
  EXPECT_EQ(pnd::readTrayRef(g->children[1]->asSource()->srcRef)->index, 2);
  EXPECT_EQ(treeChanges, 1);
}

TEST_F(NvclCoreGroupTest, AFailedDownloadEndsLoadedWithNoTrays) {
  server.answer(imagesTarget("H1"), Reply::ok(fixtureText("getDatasetCollection.html")));
  // Well-formed but without a single tray, so the download ends normally and leaves nothing to
  // show.
  server.answer(depthsTarget("a1f0-tray"), Reply::ok("<ImageTrayCollection/>"));
  auto g = group(borehole("H1", "Empty"), downloader());
  g->checkChildren(false);  // the blocking form: the tree is told on the main thread
  EXPECT_EQ(g->getTitle(), "Empty");
  EXPECT_TRUE(g->children.empty());
  // A group without children still does not call itself empty, just as before it was loaded.
  EXPECT_FALSE(g->isEmpty());
  EXPECT_EQ(treeChanges, 0);
  nme::pollMainThreadJobs();
  EXPECT_EQ(treeChanges, 1);

  // No reply is registered for H2, so its request fails; the group must leave the loading state
  // all the same.
  auto failed = group(borehole("H2", "Down"), downloader());
  failed->set_isExpanded(true);
  ASSERT_TRUE(pumpMainThreadUntil([&] { return !failed->isWaiting; }));
  EXPECT_EQ(failed->getTitle(), "Down");
  EXPECT_TRUE(failed->children.empty());
}

TEST_F(NvclCoreGroupTest, WithoutACacheFolderTheSourcesFollowTheirOwnPathRules) {
  auto b = borehole("H3", "NoCache");
  b->setImages(pnd::nvcl::BoreholeImages("H3"));
  b->setRanges({pnd::nvcl::Range{5, 6}});
  auto g = group(b, downloader(std::nullopt));
  g->set_isExpanded(true);
  ASSERT_EQ(g->children.size(), 1u);
  auto s = g->children[0]->asSource();
  EXPECT_FALSE(s->imagePath);
  // With no image path set, the source builds one from the dataset's folder and its own title.
  // `baseDir` is joined without a separator, so it has to end in one.
  EXPECT_EQ(s->getImagePath(), ds->baseDir + "Tray 0 Range(5...6).jpg");
  EXPECT_EQ(s->getDataPath(), ds->baseDir + "Tray 0 Range(5...6).pndi");

  // Without a downloader the group stays loading.
  auto lone = group(borehole("H4", "Lone"), nullptr);
  lone->set_isExpanded(true);
  EXPECT_EQ(lone->getTitle(), "Lone(loading)");
}

TEST_F(NvclCoreGroupTest, TheDatasetMakesOneGroupPerListedBorehole) {
  server.answer(listTarget("2.0.0"), Reply::ok(fixtureText("wfs2.xml")));
  auto d = downloader();
  d->getBoreholeList();
  ds->addBoreholes(d);
  // Names are not unique: "Whim Creek 5" appears twice because WTB5 and WTB6 share it, and each
  // gets its own group.
  std::vector<std::string> names;
  for (const auto& c : ds->root->children) {
    auto g = std::dynamic_pointer_cast<CoreGroup>(c);
    ASSERT_TRUE(g);
    names.push_back(g->getTitle().value_or("null"));
    EXPECT_FALSE(g->get_isExpanded());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Whim Creek 5", "Pardoo 2C", "Leaves the cache", "Whim Creek 5"}));
  // A borehole the client did not list gets a plain group.
  auto plain = CoreGroup::make(ds, ds->root, std::make_shared<pnd::Borehole>(pnd::Borehole{"X", "Other"}), d);
  EXPECT_FALSE(std::dynamic_pointer_cast<CoreGroup>(plain));
  EXPECT_EQ(plain->type, "borehole");
}

}  // namespace
}  // namespace nvcltest
