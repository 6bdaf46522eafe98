// The folder scan with file-name grouping: drill-hole and variation groups,
// images left out, depth matching, and a result that does not depend on
// the order the file system lists folders in.
#include <algorithm>

#include "platform/nme/Number.h"
#include "tests/pnd/dataset/ScanFixture.h"

namespace datasettest {
namespace {

using pnd::DirectoryScanner;

pnd::GrouperRef grouper(const char* options) {
  return std::make_shared<pnd::Grouper>(corvane::json::parse(options));
}

constexpr const char* bySubFolder =
    R"({"split": "_", "last": 1, "trayPosition": 1, "numericTrayId": true, "range": true,
        "variation": "Subdirectory", "group": true})";

// Every source in tree order with its tray and depths.
std::vector<std::string> described(const pnd::DatasetRef& ds) {
  std::vector<std::string> out;
  for (const auto& s : ds->flatSources)
    out.push_back(ScanTest::chain(s->parent()) + ":" + *s->name() + " tray " + s->trayId.value_or("-") + " " +
                  nme::formatNumber(s->depth0) + "-" + nme::formatNumber(s->depth1));
  return out;
}

TEST_F(ScanTest, StartFolderHoleGroupTakesTheSubFoldersImages) {
  for (const char* f : {"BH01_T1_1_2.jpg", "loose.png", "wet/BH01_T2_2_3.jpg", "wet/other_T9_0_1.jpg",
                        "wet/notes.png"})
    touch(f);
  auto ds = dataset();
  scan(ds, grouper(bySubFolder));
  // The first new group of a folder is its drill-hole group, typed
  // "drillhole"; sub-folder images join it under their folder's name.
  EXPECT_EQ(groups(ds), (std::set<std::string>{"BH01(drillhole)", "BH01/Photos(drillhole_variation)",
                                                "BH01/wet(drillhole_variation)"}));
  EXPECT_EQ(sources(ds), (std::set<std::string>{":loose.png", "BH01/Photos:BH01_T1_1_2.jpg",
                                                 "BH01/wet:wet/BH01_T2_2_3.jpg", "BH01/wet:wet/other_T9_0_1.jpg"}));
}

TEST_F(ScanTest, HoleFoldersMakeTheirOwnGroupsAndUngroupedImagesBelowAreLeftOut) {
  for (const char* f : {"BH05/BH05_T1_0_1.jpg", "BH05/dry/BH05_T1_x.jpg", "BH05/x.png", "BH06/BH06_T1_4_5.jpg",
                        "BH06/BH07_T3_7_8.jpg"})
    touch(f);
  auto ds = dataset();
  scan(ds, grouper(bySubFolder));
  EXPECT_EQ(groups(ds), (std::set<std::string>{"BH05(drillhole)", "BH05/Photos(drillhole_variation)",
                                                "BH05/dry(drillhole_variation)", "BH06(drillhole)",
                                                "BH06/Photos(drillhole_variation)", "BH07(drillhole_variation)",
                                                "BH07/Photos(drillhole_variation)"}));
  // The first name of BH06 in name order makes the folder's drill-hole
  // group, whatever the listing order.  Sub-folders make no groups of their
  // own; depths are matched across
  // sibling groups by tray id.
  EXPECT_EQ(described(ds), (std::vector<std::string>{
                               "BH05/Photos:BH05_T1_0_1 tray 1 0-1", "BH05/dry:BH05_T1_x tray 1 0-1",
                               "BH06/Photos:BH06_T1_4_5 tray 1 4-5", "BH07/Photos:BH07_T3_7_8 tray 3 7-8"}));
}

TEST_F(ScanTest, DepthsAreMatchedOnlyWithBothDepthsAndTrayIds) {
  touch("BH05/BH05_T1_0_1.jpg");
  touch("BH05/dry/BH05_T1_x.jpg");
  auto ds = dataset();
  scan(ds, grouper(R"({"split": "_", "last": 1, "trayPosition": 1, "variation": "Subdirectory", "group": true})"));
  // No depths read, none matched: the tray part is kept whole.
  EXPECT_EQ(described(ds), (std::vector<std::string>{"BH05/Photos:BH05_T1_0_1 tray T1 0-0",
                                                      "BH05/dry:BH05_T1_x tray T1 0-0"}));
}

TEST_F(ScanTest, TheSameTreeWhateverTheListingOrder) {
  // Two sibling groups hold tray 1 with different depths: which one a
  // source without depths takes must not follow the listing order.
  for (const char* f : {"BH05/BH05_T9_0_1.jpg", "BH05/wet/BH05_T1_5_6.jpg", "BH05/dry/BH05_T1_x.jpg",
                        "BH05/mid/BH05_T1_3_4.jpg", "BH05/zz/BH05_T1_y.jpg"})
    touch(f);
  using Order = std::function<void(std::vector<DirectoryScanner::Entry>&)>;
  auto byName = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::vector<Order> orders{
      [&](auto& e) { std::sort(e.begin(), e.end(), byName); },
      [&](auto& e) { std::sort(e.begin(), e.end(), [&](auto& a, auto& b) { return byName(b, a); }); },
      [&](auto& e) {
        std::sort(e.begin(), e.end(), byName);
        if (!e.empty()) std::rotate(e.begin(), e.begin() + e.size() / 2, e.end());
      }};
  std::vector<std::vector<std::string>> results;
  for (const Order& order : orders) {
    DirectoryScanner::listFolder = [order](const std::string& path) {
      auto entries = DirectoryScanner::listFileSystem(path);
      order(entries);
      return entries;
    };
    calls.clear();
    auto ds = dataset();
    scan(ds, grouper(bySubFolder));
    results.push_back(described(ds));
  }
  EXPECT_EQ(results[0].size(), 5u);
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
}

}  // namespace
}  // namespace datasettest
