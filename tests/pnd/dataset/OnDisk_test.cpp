// The dataset model over real files: label files written by the label data
// itself, sources made from catalog text, a rewrite through the crash-safe
// writer, a COCO image that never touches the disk, and a large dataset whose
// thumbnails hold no pixels.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/io/ReplaceFile.h"
#include "tests/pnd/dataset/DatasetFixture.h"

namespace datasettest {
namespace {

using pnd::Data;
using pnd::SourceInfo;
using pnd::SourceRef;

// Every file below a folder with its bytes.
std::map<std::string, std::string> snapshotFiles(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[fs::relative(e.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

class OnDiskTest : public DatasetTest {};

TEST_F(OnDiskTest, SourcesFromCatalogTextReadAndRewriteTheirLabelFiles) {
  // Two label files written by the label data itself.
  fs::create_directories(folder / "frames");
  for (auto [name, points] : {std::pair{"frames/f1", 3}, {"frames/f2", 5}}) {
    auto d = Data::make();
    d->points = std::make_shared<pnd::PointList>();
    for (int i = 0; i < points; ++i) d->points->push_back(nme::Point::make(i, i));
    d->status = Data::StatusUnverified;
    ASSERT_TRUE(d->save(path(std::string(name) + ".pndi")));
  }
  hostrt::Dyn catalog = record(R"({"files": [
      {"name": "frames", "type": "group", "files": [
        {"imageName": "frames/f1.jpg", "dataPath": "frames/f1.pndi", "count": 3, "status": 2},
        {"imageName": "frames/f2.jpg", "dataPath": "frames/f2.pndi", "count": 5, "status": 2,
         "srcWidth": 4000, "srcHeight": 3000}]}]})");
  auto ds = pnd::Dataset::create(path("catalog.pndd"));
  hostrt::Dyn group = hostrt::as<hostrt::ArrayValue>(hostrt::getField(catalog, "files"))->at(0);
  auto g = pnd::GroupInfo::create(ds, ds->root, hostrt::toText(hostrt::getField(group, "name")));
  ds->root->add(g);
  auto* entries = hostrt::as<hostrt::ArrayValue>(hostrt::getField(group, "files"));
  for (int i = 0; i < entries->length(); ++i) {
    hostrt::Dyn e = entries->at(i);
    g->add(SourceInfo::create({.dataset = ds,
                               .parent = g,
                               .imageName = hostrt::toText(hostrt::getField(e, "imageName")),
                               .dataPath = hostrt::toText(hostrt::getField(e, "dataPath")),
                               .entry = e}));
  }
  ds->update();
  ASSERT_EQ(ds->getFileCount(), 2);
  SourceRef f2 = ds->flatSources[1];
  EXPECT_EQ(f2->getCount(), 5);  // the catalog's summary, nothing read yet
  EXPECT_EQ(f2->data(), nullptr);
  EXPECT_TRUE(events.empty());  // status known: no label loader

  auto d = f2->loadData();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->points->size(), 5u);
  EXPECT_EQ(d->srcWidth, 4000);  // the file had no size: the catalog's went in

  // The rewrite goes through the crash-safe writer and asks for the catalog.
  std::vector<std::string> replaced;
  auto previousHook = corvane::io::testing::setReplaceHook(
      [&](const std::string& target, const std::string& temporary) {
        replaced.push_back(target);
        EXPECT_EQ(fs::path(temporary).parent_path(), fs::path(target).parent_path());
        EXPECT_EQ(fs::path(temporary).filename().string()[0], '.');
      });
  d->points->pop_back();
  d->status = Data::StatusGood;
  ds->catalogRequests.clear();
  EXPECT_TRUE(f2->saveData());
  corvane::io::testing::setReplaceHook(previousHook);
  // The label file, then the catalog (the status changed).
  EXPECT_EQ(replaced, (std::vector<std::string>{path("frames/f2.pndi"), path("catalog.pndd")}));
  EXPECT_EQ(ds->catalogRequests, (std::vector<pnd::Dataset::CatalogRequest>{{false, false}}));

  // A second source on the same path reads the change.
  auto again = SourceInfo::create({.dataset = ds, .imageName = "frames/f2.jpg", .dataPath = "frames/f2.pndi"});
  auto read = again->loadData();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->points->size(), 4u);
  EXPECT_EQ(again->get_status(), Data::StatusGood);
  EXPECT_EQ(read->srcWidth, 4000);
  EXPECT_EQ(*read->imageName, "frames/f2.jpg");
}

TEST_F(OnDiskTest, ACocoImageNeverTouchesTheDisk) {
  auto ds = pnd::Dataset::create(path("catalog.pndd"));
  ds->cocoFormat = true;  // its catalog is written only when forced
  auto before = snapshotFiles(folder);
  auto beforeFolders = std::distance(fs::recursive_directory_iterator(folder), {});
  hostrt::Dyn annotations = record(R"([{"image_id": 3, "category_id": 1, "id": 0,
                                        "segmentation": [[0, 0, 10, 0, 10, 10, 0, 10]]},
                                       {"image_id": 3, "category_id": 1, "id": 1, "bbox": [1, 2, 3, 4]}])");
  auto s = SourceInfo::create({.dataset = ds,
                               .parent = ds->root,
                               .imageName = "data/img3.jpg",
                               .dataPath = "",
                               .entry = record(R"({"id": 3, "width": 640, "height": 480})"),
                               .annotations = annotations});
  ASSERT_NE(s->data(), nullptr);
  EXPECT_EQ(s->loadData()->polys->size(), 1u);
  s->set_status(Data::StatusBad);
  EXPECT_TRUE(s->saveData());
  s->checkLoadDataAsync(true);
  s->clearData();
  s->loadData();  // from the records the catalog keeps, read from nowhere
  EXPECT_EQ(s->getDataPath(), "");
  EXPECT_EQ(snapshotFiles(folder), before);
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(folder), {}), beforeFolders);
  EXPECT_EQ(s->id(), 3);
  EXPECT_EQ(s->sourceWidth(), 640);
}

TEST_F(OnDiskTest, ALargeDatasetHoldsNoThumbnailPixels) {
  SourceInfo::thumbFactory = [] { return pnd::Thumbnail::create(52, 40); };
  size_t queued = 0;
  SourceInfo::queues().queueThumbnail = [&](const pnd::CacheSourceRef&) { ++queued; };
  auto before = pnd::Thumbnail::usage();
  auto ds = pnd::Dataset::create(path("catalog.pndd"));
  hostrt::Dyn entry = record(R"({"status": 1, "count": 4})");
  for (int g = 0; g < 100; ++g) {
    auto group = pnd::GroupInfo::create(ds, ds->root, "g" + std::to_string(g));
    ds->root->add(group);
    for (int i = 0; i < 1000; ++i)
      group->add(SourceInfo::create({.dataset = ds,
                                     .parent = group,
                                     .imageName = "g" + std::to_string(g) + "/img" + std::to_string(i) + ".jpg",
                                     .entry = entry}));
  }
  ds->update();
  EXPECT_EQ(ds->getFileCount(), 100000);
  EXPECT_EQ(queued, 100000u);
  auto after = pnd::Thumbnail::usage();
  EXPECT_EQ(after.thumbnails, before.thumbnails);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_TRUE(fs::is_empty(folder / "pndda"));
}

}  // namespace
}  // namespace datasettest
