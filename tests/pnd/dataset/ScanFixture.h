// The folder scan over real temporary trees: files made by name, a scan run
// to its end by pumping the main-thread queue, and the tree read back as
// sets (the listing order is the file system's).
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "pnd/dataset/DirectoryScanner.h"
#include "pnd/dataset/Json.h"
#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {

class ScanTest : public DatasetTest {
 protected:
  void TearDown() override {
    pnd::DirectoryScanner::resetStatics();
    DatasetTest::TearDown();
  }

  // Makes the file (and its folders) with a few bytes.
  void touch(const std::string& rel) {
    fs::path p = folder / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "not decoded by the scan";
  }

  // Runs the main-thread jobs until `done` holds or ten seconds pass.
  template <class Pred>
  static bool pumpUntil(Pred done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      nme::waitForMainThreadJobs(0.02);
      nme::pollMainThreadJobs();
    }
    return true;
  }

  // The callbacks in the order they came.
  std::vector<std::string> calls;
  pnd::DirectoryScannerRef started(const pnd::DatasetRef& ds, pnd::GrouperRef grouper = nullptr) {
    return pnd::DirectoryScanner::start(
        ds, std::move(grouper), [this] { calls.push_back("first"); },
        [this](const pnd::DirectoryScannerRef&) { calls.push_back("stopped"); },
        [this] { calls.push_back("progress"); });
  }
  bool stoppedCalled() const { return !calls.empty() && calls.back() == "stopped"; }
  // A scan of the dataset run to its end.
  void scan(const pnd::DatasetRef& ds, pnd::GrouperRef grouper = nullptr) {
    started(ds, std::move(grouper));
    ASSERT_TRUE(pumpUntil([this] { return stoppedCalled(); }));
  }
  pnd::DatasetRef dataset() { return pnd::Dataset::create(folder.string()); }
  // The dataset of a catalog file, read as the shell reads it, its tree built.
  pnd::DatasetRef opened(const std::string& catalog) {
    std::optional<bool> completed;
    auto ds = pnd::Dataset::create(catalog);
    ds->fromDynamic(corvane::json::parse(readText(catalog)), catalog, [&](bool ok) { completed = ok; });
    EXPECT_TRUE(pumpUntil([&] { return completed.has_value(); }));
    EXPECT_TRUE(completed.value_or(false)) << catalog;
    return ds;
  }


 public:
  // "group/group:imageName" for every source.
  static std::set<std::string> sources(const pnd::DatasetRef& ds) {
    std::set<std::string> out;
    ds->foreach([&](const pnd::SourceRef& s) { out.insert(chain(s->parent()) + ":" + s->imageName.value_or("")); },
                [](const pnd::GroupRef&) {});
    return out;
  }
  // "group/group(type)" for every group below the root.
  static std::set<std::string> groups(const pnd::DatasetRef& ds) {
    std::set<std::string> out;
    ds->foreach([](const pnd::SourceRef&) {}, [&](const pnd::GroupRef& g) { out.insert(chain(g) + "(" + g->type + ")"); });
    return out;
  }
  static std::string chain(pnd::GroupRef g) {
    std::string out;
    for (; g && g->name(); g = g->parent()) out = out.empty() ? *g->name() : *g->name() + "/" + out;
    return out;
  }

  // A saved COCO catalog read back: its images' file names by id (through
  // the groups) and each annotation's box under its image's file name.
  struct SavedCoco {
    std::map<int, std::string> files;
    std::map<std::string, std::string> boxes;
  };
  SavedCoco savedCoco(const std::string& catalog) {
    const hostrt::Dyn saved = corvane::json::parse(readText(catalog));
    SavedCoco out;
    std::function<void(const hostrt::Dyn&)> images = [&](const hostrt::Dyn& list) {
      for (const auto& i : hostrt::as<hostrt::ValueArray>(list)->items)
        if (hostrt::Dyn inner = hostrt::getField(i, "files"))
          images(inner);
        else
          out.files[hostrt::toInt(hostrt::getField(i, "id"))] = hostrt::toText(hostrt::getField(i, "file_name"));
    };
    images(hostrt::getField(saved, "images"));
    for (const auto& a : hostrt::as<hostrt::ValueArray>(hostrt::getField(saved, "annotations"))->items)
      out.boxes[out.files[hostrt::toInt(hostrt::getField(a, "image_id"))]] +=
          pnd::Json::encode(hostrt::getField(a, "bbox"));
    return out;
  }
};

}  // namespace datasettest
