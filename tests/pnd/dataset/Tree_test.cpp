// The dataset tree: ids, expansion, indentation, ordering, identity, search,
// regrouping and walking.
#include <gtest/gtest.h>

#include "pnd/dataset/NameOrder.h"
#include "tests/pnd/dataset/DatasetFixture.h"

namespace datasettest {
namespace {

using pnd::GroupInfo;
using pnd::GroupRef;
using pnd::ItemRef;
using pnd::SourceInfo;
using pnd::SourceRef;

class TreeTest : public DatasetTest {
 protected:
  // A dataset without a catalog or cache folder, so nothing touches the disk.
  pnd::DatasetRef ds = pnd::Dataset::create(std::nullopt, std::nullopt, false);

  SourceRef src(const GroupRef& parent, const std::string& name) {
    auto s = SourceInfo::create({.dataset = ds, .parent = parent, .imageName = name + ".jpg"});
    if (parent) parent->add(s);
    return s;
  }
  GroupRef group(const GroupRef& parent, pnd::OptString name) {
    auto g = GroupInfo::create(ds, parent, std::move(name));
    if (parent) parent->add(g);
    return g;
  }
};

TEST_F(TreeTest, IdsComeFromTheCounterUnlessGiven) {
  pnd::ItemInfo::resetIdAlloc();
  auto first = GroupInfo::create(ds, nullptr, "a");
  auto second = src(nullptr, "b");
  auto explicitId = SourceInfo::create({.dataset = ds, .imageName = "c.jpg", .entry = record(R"({"id": 7})")});
  EXPECT_EQ(first->id(), 1);
  EXPECT_EQ(second->id(), 2);
  EXPECT_EQ(explicitId->id(), 7);
  EXPECT_EQ(pnd::ItemInfo::nextId(), 3);
}

TEST_F(TreeTest, ExpansionAndIndent) {
  struct Case {
    pnd::OptString name;
    bool initially, afterCollapse, afterExpand;
  };
  for (const Case& c : {Case{std::nullopt, true, true, true}, Case{"T1", false, false, true}}) {
    SCOPED_TRACE(c.name.value_or("null"));
    auto g = GroupInfo::create(ds, nullptr, c.name);
    EXPECT_EQ(g->get_isExpanded(), c.initially);
    EXPECT_EQ(g->set_isExpanded(false), c.afterCollapse);
    EXPECT_EQ(g->set_isExpanded(true), c.afterExpand);
    EXPECT_TRUE(g->get_canExpanded());
  }
  auto s = src(nullptr, "leaf");
  EXPECT_FALSE(s->set_isExpanded(true));
  EXPECT_FALSE(s->get_canExpanded());

  EXPECT_EQ(ds->root->indent(), -1);
  auto g = group(ds->root, "g");
  EXPECT_EQ(g->indent(), 0);
  EXPECT_EQ(src(g, "s")->indent(), 1);
  EXPECT_EQ(src(ds->root, "r")->indent(), 0);
}

TEST_F(TreeTest, SortPutsGroupsFirstThenNamesByUtf16Units) {
  auto root = ds->root;
  src(root, "b");
  group(root, "z");
  src(root, "B");
  group(root, "a");
  src(root, "ab");
  src(root, "a");
  root->sort();
  EXPECT_EQ(names(root->children), (std::vector<std::string>{"g:a", "g:z", "B", "a", "ab", "b"}));

  // Equal names keep their order.
  auto g = group(root, "same");
  auto x1 = src(g, "x");
  auto x2 = src(g, "x");
  g->sort();
  EXPECT_EQ(g->children[0], x1);
  EXPECT_EQ(g->children[1], x2);
  auto reversed = group(root, "rev");
  reversed->add(x2);
  reversed->add(x1);
  reversed->sort();
  EXPECT_EQ(reversed->children[0], x2);
}

TEST(NameOrder, ComparesUtf16CodeUnits) {
  struct Case {
    pnd::OptString a, b;
    bool less;
  };
  const std::string emoji = "\xF0\x9F\x90\x9D";     // U+1F41D, a surrogate pair in UTF-16
  const std::string privateUse = "\xEE\x80\x80";    // U+E000
  const std::string replacement = "\xEF\xBF\xBD";   // U+FFFD
  const Case cases[] = {
      {"B", "a", true},                              // capitals first
      {"a", "ab", true},                             // a prefix first
      {"ab", "a", false},
      {"x", "x", false},                             // never equal-less
      {std::nullopt, "", true},                      // absent before any name
      {"", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {"a" + emoji, "a" + privateUse, true},         // above U+FFFF before U+E000-U+FFFF
      {"a" + replacement, "a" + emoji, false},
      {"a" + emoji, "a" + std::string("\xE4\xB8\x80"), false},  // U+4E00 before the pair
      {"\xF0\x9F\x90\x9D", "\xF0\x9F\x90\x9E", true},  // same high surrogate: low one decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.value_or("<absent>") + " < " + c.b.value_or("<absent>"));
    EXPECT_EQ(pnd::nameLess(c.a, c.b), c.less);
  }
}

TEST_F(TreeTest, FileCountIdAndSearch) {
  auto root = ds->root;
  auto t1 = group(root, "T1");
  auto s1 = src(t1, "s1");
  auto s2 = src(t1, "s2");
  auto unnamed = group(root, std::string());
  auto u = src(unnamed, "u");
  auto direct = src(root, "direct");
  auto holder = group(root, "holder");
  auto inner = group(holder, "inner");
  auto deep = src(inner, "deep");
  group(t1, "empty");

  EXPECT_EQ(GroupInfo::create(ds, nullptr, "e")->getFileCount(), 0);
  EXPECT_EQ(t1->getFileCount(), 2);  // an empty group and two sources
  EXPECT_EQ(root->getFileCount(), 5);

  struct IdCase {
    SourceRef node;
    pnd::OptString id;
  };
  for (const IdCase& c : {IdCase{s2, "T1"}, IdCase{u, std::nullopt}, IdCase{direct, std::nullopt},
                          IdCase{deep, "inner"}}) {
    SCOPED_TRACE(*c.node->name());
    EXPECT_EQ(root->getId(*c.node), c.id);
  }
  EXPECT_EQ(s1->getId(*s1), std::string());

  EXPECT_EQ(root->findSource("T1"), s1);
  EXPECT_EQ(root->findSource("s2"), s2);
  EXPECT_EQ(root->findSource("deep"), deep);  // searched inside sub-groups
  // A group of that name holding only groups: the search goes on inside it.
  auto t2 = group(root, "T2");
  auto x = src(group(t2, "T2"), "x");
  EXPECT_EQ(root->findSource("T2"), x);
  EXPECT_EQ(root->findSource("none"), nullptr);
}

TEST_F(TreeTest, CombineSourceRegroupsDirectSourcesOnly) {
  auto top = GroupInfo::create(ds, nullptr, "top");
  int fired = 0;
  top->setWatcher(this, [&] { ++fired; });
  auto g = group(top, "g");
  auto s1 = src(top, "s1");
  auto s2 = src(top, "s2");
  fired = 0;

  top->combineSource("v");
  ASSERT_EQ(names(top->children), (std::vector<std::string>{"g:v", "g:g"}));
  auto v = top->children[0]->asGroup();
  EXPECT_EQ(names(v->children), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(s1->parent(), v);
  EXPECT_EQ(s2->parent(), v);
  EXPECT_EQ(s1->indent(), 0);  // the indent stays as built
  EXPECT_EQ(fired, 1);

  fired = 0;
  g->setWatcher(this, [&] { ++fired; });
  g->combineSource("w");  // only groups (none at all here): nothing
  top->combineSource("w");
  EXPECT_EQ(names(top->children), (std::vector<std::string>{"g:v", "g:g"}));
  EXPECT_EQ(fired, 0);
}

TEST_F(TreeTest, ForeachVisitsGroupsBeforeTheirChildren) {
  auto root = ds->root;
  auto a = group(root, "a");
  src(a, "a1");
  auto b = group(a, "b");
  src(b, "b1");
  src(root, "r1");
  std::vector<std::string> order;
  root->foreach([&](const SourceRef& s) { order.push_back(*s->name()); },
                [&](const GroupRef& g) { order.push_back("g:" + g->name().value_or("null")); });
  EXPECT_EQ(order, (std::vector<std::string>{"g:null", "g:a", "a1", "g:b", "b1", "r1"}));

  pnd::SourceList list;
  root->getSourceList(list);
  EXPECT_EQ(names(list), (std::vector<std::string>{"a1", "b1", "r1"}));
  EXPECT_EQ(root->toString(), "GroupInfo(null:group)");
  EXPECT_EQ(b->toString(), "GroupInfo(b:group)");
}

TEST_F(TreeTest, WatchersBelongToTheirOwners) {
  auto g = group(ds->root, "g");
  int tile = 0, other = 0;
  int tileToken = 0, otherToken = 0;
  g->setWatcher(&tileToken, [&] { ++tile; });
  EXPECT_FALSE(g->removeWatcher(&otherToken));  // not its watcher
  src(g, "s");
  EXPECT_EQ(tile, 1);
  EXPECT_TRUE(g->removeWatcher(&tileToken));
  src(g, "t");
  EXPECT_EQ(tile, 1);
  EXPECT_EQ(other, 0);

  // The root's watcher is reached from any depth.
  int rootFired = 0;
  ds->addObserver(this, [&] { ++rootFired; });
  auto deep = src(group(g, "inner"), "deep");
  deep->fireRootWatcher();
  EXPECT_EQ(rootFired, 1);
}

TEST_F(TreeTest, BackLinksOwnNothing) {
  std::weak_ptr<GroupInfo> weakGroup;
  SourceRef kept;
  {
    auto g = GroupInfo::create(ds, nullptr, "g");
    kept = src(g, "s");
    weakGroup = g;
  }
  // The group held the source; the source's link up did not keep the group.
  EXPECT_TRUE(weakGroup.expired());
  EXPECT_EQ(kept->parent(), nullptr);
  kept->fireRootWatcher();  // a node whose group is gone is its own top

  std::weak_ptr<pnd::Dataset> weakDataset = ds;
  auto s = src(ds->root, "t");
  ds.reset();
  EXPECT_TRUE(weakDataset.expired());  // the tree held no reference to it
  EXPECT_EQ(s->dataset(), nullptr);
  EXPECT_EQ(s->getImagePath(), "t.jpg");
  s->updateUi();  // no dataset to mark: nothing happens
}

}  // namespace
}  // namespace datasettest
