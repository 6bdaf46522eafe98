// The COCO catalog file: image names and the "data/" prefix, category ids
// renumbered to positions, annotations of every kind kept through a round
// trip, and labels that come back after the label data was dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

using pnd::Dataset;

class CocoCatalogTest : public CatalogTest {};

hostrt::ArrayValue& listOf(const hostrt::Dyn& v, const char* key) {
  auto* l = hostrt::as<hostrt::ArrayValue>(hostrt::getField(v, key));
  if (!l) throw std::runtime_error(std::string("no list ") + key);
  return *l;
}

// A record's text without its running "id".
std::string withoutId(const hostrt::Dyn& record) {
  hostrt::Dyn copy = hostrt::makeObject();
  for (const auto& [id, value] : hostrt::as<hostrt::ObjectValue>(record)->fields)
    if (hostrt::fieldName(id) != "id") hostrt::as<hostrt::ObjectValue>(copy)->set(id, value);
  return pnd::Json::encode(copy);
}

std::vector<std::string> annotationTexts(const hostrt::Dyn& catalog) {
  std::vector<std::string> out;
  auto& list = listOf(catalog, "annotations");
  for (int i = 0; i < list.length(); ++i) out.push_back(withoutId(list.at(i)));
  std::sort(out.begin(), out.end());
  return out;
}

// Two images; a polygon, a box-only annotation, a run-length mask, an empty
// segmentation, a polygon too short to be a ring and an annotation of an
// image the catalog does not list; one category with a colour, one without.
const char* const kCoco = R"({
 "info": {"description": "frames", "year": 2024},
 "licenses": [{"id": 1, "name": "own"}],
 "images": [
  {"id": 1, "file_name": "img1.jpg", "width": 640, "height": 480, "status": 2, "imageClass": "capped"},
  {"id": 2, "file_name": "data/img2.jpg", "width": 320, "height": 200}
 ],
 "annotations": [
  {"id": 10, "image_id": 1, "category_id": 5, "segmentation": [[10, 10, 50, 10, 50, 40, 10, 40]], "area": 1200, "iscrowd": 0},
  {"id": 11, "image_id": 1, "category_id": 7, "bbox": [1, 2, 3, 4], "area": 12, "iscrowd": 0},
  {"id": 12, "image_id": 2, "category_id": 5, "segmentation": {"counts": [3, 4, 5], "size": [200, 320]}, "iscrowd": 1},
  {"id": 13, "image_id": 2, "category_id": 7, "segmentation": [], "bbox": [5, 6, 7, 8]},
  {"id": 14, "image_id": 2, "category_id": 5, "segmentation": [[1, 2, 3, 4]]},
  {"id": 15, "image_id": 99, "category_id": 5, "segmentation": [[0, 0, 9, 0, 9, 9]]}
 ],
 "categories": [
  {"id": 7, "name": "open", "col": 255},
  {"id": 5, "name": "capped"}
 ]
})";

TEST_F(CocoCatalogTest, FileNamesGainAndLoseTheDataPrefix) {
  const std::string file = path("coco.json");
  auto ds = open(file, kCoco);
  EXPECT_EQ(completed, true);
  EXPECT_TRUE(ds->cocoFormat);
  EXPECT_EQ(treeText(ds->root), "data/img1.jpg|\ndata/img2.jpg|\n");
  ds->save(true);
  auto written = parsed(file);
  auto& images = listOf(written, "images");
  ASSERT_EQ(images.length(), 2);
  EXPECT_EQ(hostrt::toText(hostrt::getField(images.at(0), "file_name")), "img1.jpg");
  EXPECT_EQ(hostrt::toText(hostrt::getField(images.at(1), "file_name")), "img2.jpg");
  EXPECT_EQ(hostrt::getFieldNumber(images.at(1), "width"), 320);
}

TEST_F(CocoCatalogTest, AHandWrittenCatalogIsWrittenBackInTheCocoForm) {
  const std::string file = path("coco.json");
  auto ds = open(file, R"({"categories": [{"id": 0, "name": "Background"}, {"name": "capped", "col": 16711680, "id": 4}],
    "images": [{"file_name": "data/sub/img2.jpg", "id": 3}, {"height": 480, "width": 640, "file_name": "img1.jpg", "id": 7}],
    "remote": {"type": "aws", "aws_access_key_id": "K", "aws_secret_access_key": "S"}})");
  EXPECT_EQ(completed, true);
  EXPECT_EQ(tracesWith("No annotations?").size(), 1u);
  EXPECT_EQ(treeText(ds->root), "data/img1.jpg|\ndata/sub/img2.jpg|\n");
  const char* const written = R"({
 "remote": {
  "type": "local"
 },
 "cacheDir": "pndda",
 "images": [
  {
   "dataPath": "",
   "count": 0,
   "status": 3,
   "id": 7,
   "file_name": "img1.jpg",
   "width": 640,
   "height": 480
  },
  {
   "dataPath": "",
   "count": 0,
   "status": 3,
   "id": 3,
   "file_name": "sub/img2.jpg",
   "width": 0,
   "height": 0
  }
 ],
 "annotations": [],
 "categories": [
  {
   "id": 1,
   "col": 16711680,
   "name": "capped"
  }
 ]
})";
  ds->save(true);
  EXPECT_EQ(readText(file), written);
  auto again = open(file);
  again->save(true);
  EXPECT_EQ(readText(file), written);
}

TEST_F(CocoCatalogTest, CategoryIdsBecomePositions) {
  auto ds = open(path("coco.json"), R"({
    "images": [{"id": 1, "file_name": "a.jpg"}],
    "annotations": [
      {"id": 0, "image_id": 1, "category_id": 5, "segmentation": [[0, 0, 10, 0, 10, 10]]},
      {"id": 1, "image_id": 1, "category_id": 11, "segmentation": [[0, 0, 20, 0, 20, 20]]}],
    "categories": [{"id": 3, "name": "a"}, {"id": 5, "name": "b"}]})");
  auto d = ds->flatSources.at(0)->data();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->polyTypes, nullptr);
  EXPECT_EQ(*d->polyTypes, (pnd::IntList{2, 0}));  // 5 is the second category; 11 is not listed
}

TEST_F(CocoCatalogTest, AnnotationsAndCategoriesAreOptional) {
  const std::string file = path("coco.json");
  auto ds = open(file, R"({"images": [{"id": 4, "file_name": "a.jpg"}]})");
  EXPECT_EQ(tracesWith("No annotations?").size(), 1u);
  EXPECT_EQ(completed, true);
  ds->save(true);
  auto written = parsed(file);
  EXPECT_EQ(listOf(written, "categories").length(), 0);
  EXPECT_EQ(listOf(written, "annotations").length(), 0);
}

TEST_F(CocoCatalogTest, ARemoteIsAlwaysLocal) {
  auto ds = open(path("coco.json"), R"({"remote": {"type": "network", "dir": "x"}, "images": []})");
  EXPECT_EQ(ds->remote, pnd::Remote::LocalDir());
}

TEST_F(CocoCatalogTest, EveryAnnotationSurvivesARoundTrip) {
  const std::string file = path("coco.json");
  auto ds = open(file, kCoco);
  ds->save(true);
  const std::string first = readText(file);
  auto written = parsed(file);

  // What the program cannot show is written back as read (ids renumbered,
  // category ids as positions); the polygon is regenerated.
  std::vector<std::string> texts = annotationTexts(written);
  for (const char* kept : {
           R"({"image_id":1,"category_id":1,"bbox":[1,2,3,4],"area":12,"iscrowd":0})",
           R"({"image_id":2,"category_id":2,"segmentation":{"counts":[3,4,5],"size":[200,320]},"iscrowd":1})",
           R"({"image_id":2,"category_id":1,"segmentation":[],"bbox":[5,6,7,8]})",
           R"({"image_id":2,"category_id":2,"segmentation":[[1,2,3,4]]})",
           R"({"image_id":99,"category_id":2,"segmentation":[[0,0,9,0,9,9]]})",
           R"({"image_id":1,"segmentation":[[10,10,50,10,50,40,10,40]],"category_id":2,"bbox":[10,10,40,30],"size":[640,480]})",
       }) {
    SCOPED_TRACE(kept);
    EXPECT_NE(std::find(texts.begin(), texts.end(), kept), texts.end());
  }
  EXPECT_EQ(texts.size(), 6u);
  // The image's status and class, the info and the licences come back.
  auto& images = listOf(written, "images");
  EXPECT_EQ(hostrt::getFieldNumber(images.at(0), "status"), 2);
  EXPECT_EQ(hostrt::toText(hostrt::getField(images.at(0), "imageClass")), "capped");
  EXPECT_EQ(json(hostrt::getField(written, "info")), R"({"description":"frames","year":2024})");
  EXPECT_EQ(json(hostrt::getField(written, "licenses")), R"([{"id":1,"name":"own"}])");
  // Categories as positions, the one without a colour given one.
  auto& categories = listOf(written, "categories");
  ASSERT_EQ(categories.length(), 2);
  EXPECT_EQ(json(categories.at(0)), R"({"id":1,"col":255,"name":"open"})");

  // Read back and written again: the same bytes.
  auto again = open(file);
  again->save(true);
  EXPECT_EQ(readText(file), first);
}

TEST_F(CocoCatalogTest, DroppedLabelDataStillWritesItsAnnotations) {
  const std::string file = path("coco.json");
  auto ds = open(file, kCoco);
  ds->save(true);
  const std::string before = readText(file);
  for (auto drop : {+[](pnd::SourceInfo& s) { s.clearData(); }, +[](pnd::SourceInfo& s) { s.reloadData(); }}) {
    for (const auto& s : ds->flatSources) drop(*s);
    ds->save(true);
    EXPECT_EQ(readText(file), before);
    // The data comes back from the kept records.
    auto d = ds->flatSources[0]->loadData();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->polys, nullptr);
    EXPECT_EQ(d->polys->size(), 1u);
    EXPECT_EQ(ds->flatSources[0]->get_status(), 2);
  }
}

TEST_F(CocoCatalogTest, EditedLabelsComeBackOnTheNextOpen) {
  const std::string file = path("coco.json");
  auto ds = open(file, kCoco);
  auto s = ds->flatSources[0];
  auto d = s->loadData();
  auto square = std::make_shared<pnd::Polygon>();
  for (auto [x, y] : {std::pair{100, 100}, {200, 100}, {200, 200}, {100, 200}, {100, 100}})
    square->push_back(nme::Point::make(x, y));
  d->polys->push_back(square);
  d->polyTypes->push_back(1);
  EXPECT_TRUE(s->saveData());
  ds->saveIfDirty(true);

  auto again = open(file);
  auto back = again->flatSources[0]->loadData();
  ASSERT_NE(back->polys, nullptr);
  EXPECT_EQ(back->polys->size(), 2u);
  EXPECT_EQ(back->polyTypes->back(), 1);
}

// Two images under one id (a hand-edited or merged catalog): the
// annotations of that id belong to one of them, or every save would write
// them once per image and the next open would double them again.
TEST_F(CocoCatalogTest, AnImageIdListedTwiceKeepsItsAnnotationsOnce) {
  const std::string file = path("coco.json");
  auto ds = open(file, R"({"images": [{"id": 1, "file_name": "a.jpg"}, {"id": 1, "file_name": "b.jpg"},
                                      {"id": 2, "file_name": "c.jpg"}],
    "annotations": [{"id": 0, "image_id": 1, "category_id": 1, "segmentation": [[0, 0, 10, 0, 10, 10]]},
                    {"id": 1, "image_id": 1, "category_id": 1, "bbox": [1, 2, 3, 4]},
                    {"id": 2, "image_id": 2, "category_id": 1, "segmentation": [[0, 0, 20, 0, 20, 20]]}],
    "categories": [{"id": 1, "name": "cell"}]})");
  EXPECT_EQ(completed, true);
  EXPECT_EQ(tracesWith("Catalog - image id 1 is listed more than once").size(), 1u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ds->save(true);
    auto written = parsed(file);
    EXPECT_EQ(annotationTexts(written),
              (std::vector<std::string>{
                  R"({"image_id":1,"category_id":1,"bbox":[1,2,3,4]})",
                  R"({"image_id":1,"segmentation":[[0,0,10,0,10,10]],"category_id":1,"bbox":[0,0,10,10],"size":[0,0]})",
                  R"({"image_id":2,"segmentation":[[0,0,20,0,20,20]],"category_id":1,"bbox":[0,0,20,20],"size":[0,0]})"}));
    EXPECT_EQ(listOf(written, "images").length(), 3);
    ds = open(file);
  }
}

// An image id the tree's 32-bit ids cannot hold (beyond their range, or
// not a whole number), or one an earlier image already has, is written as
// an id no image or annotation of the catalog has: two such images would
// otherwise be written under one id and the next open would give one of
// them the other's labels (or an unlisted image's).
TEST_F(CocoCatalogTest, ImageIdsTheTreeCannotHoldStayApart) {
  const std::string file = path("coco.json");
  auto ds = open(file, R"({"images": [{"id": 3000000000, "file_name": "a.jpg"}, {"id": 4000000000, "file_name": "b.jpg"},
                                      {"id": 2.5, "file_name": "c.jpg"}, {"id": 2, "file_name": "d.jpg"},
                                      {"id": 2, "file_name": "e.jpg"}, {"id": 1, "file_name": "f.jpg"}],
    "annotations": [{"image_id": 3000000000, "category_id": 1, "segmentation": [[0, 0, 10, 0, 10, 10]]},
                    {"image_id": 4000000000, "category_id": 1, "segmentation": [[0, 0, 20, 0, 20, 20]]},
                    {"image_id": 2.5, "category_id": 1, "segmentation": [[0, 0, 30, 0, 30, 30]]},
                    {"image_id": 2, "category_id": 1, "segmentation": [[0, 0, 40, 0, 40, 40]]},
                    {"image_id": 3, "category_id": 1, "segmentation": [[0, 0, 50, 0, 50, 50]]}],
    "categories": [{"id": 1, "name": "cell"}]})");
  EXPECT_EQ(completed, true);
  // Each image's largest x, by image name, after each round trip.
  auto extents = [](const pnd::DatasetRef& d) {
    std::map<std::string, double> out;
    for (const auto& s : d->flatSources) {
      auto data = s->loadData();
      double x = 0;
      if (data && data->polys)
        for (const auto& poly : *data->polys)
          for (const auto& v : *poly) x = std::max(x, v->x);
      out[*s->imageName] = x;
    }
    return out;
  };
  const std::map<std::string, double> expected{{"data/a.jpg", 10}, {"data/b.jpg", 20}, {"data/c.jpg", 0},
                                               {"data/d.jpg", 40}, {"data/e.jpg", 0},  {"data/f.jpg", 0}};
  EXPECT_EQ(extents(ds), expected);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ds->save(true);
    auto written = parsed(file);
    std::set<int> ids;
    auto& images = listOf(written, "images");
    for (int i = 0; i < images.length(); ++i) ids.insert(hostrt::toInt(hostrt::getField(images.at(i), "id")));
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_TRUE(ids.count(1) && ids.count(2));  // the ids the tree holds stay
    EXPECT_FALSE(ids.count(3));                  // an image the catalog does not list keeps its annotation
    EXPECT_EQ(listOf(written, "annotations").length(), 5);
    ds = open(file);
    EXPECT_EQ(extents(ds), expected);
  }
}


// Annotation tools number their annotations from 1 and a reader of the
// written catalog indexes them by "id": every record, one of an image the
// catalog does not list too, is written under its own position, so no two
// share an id.
TEST_F(CocoCatalogTest, EveryWrittenAnnotationHasAnIdOfItsOwn) {
  const std::string file = path("coco.json");
  auto ds = open(file, R"({"images": [{"id": 1, "file_name": "a.jpg"}, {"id": 2, "file_name": "sub/b.jpg"}],
    "annotations": [{"id": 1, "image_id": 1, "category_id": 1, "segmentation": [[0, 0, 10, 0, 10, 10]]},
                    {"id": 2, "image_id": 9, "category_id": 1, "segmentation": [[0, 0, 5, 0, 5, 5]], "iscrowd": 0},
                    {"id": 3, "image_id": 2, "category_id": 1, "bbox": [1.5, 2, 3, 4]},
                    {"id": 4, "image_id": 1, "category_id": 1, "segmentation": [[0, 0, 20, 0, 20, 20]]}],
    "categories": [{"id": 1, "name": "cell"}]})");
  ASSERT_EQ(completed, true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ds->save(true);
    auto written = parsed(file);
    auto& list = listOf(written, "annotations");
    ASSERT_EQ(list.length(), 4);
    for (int i = 0; i < list.length(); ++i) EXPECT_EQ(hostrt::getFieldNumber(list.at(i), "id"), i) << json(list.at(i));
    // The unlisted image's record keeps everything else as read.
    EXPECT_EQ(withoutId(list.at(3)), R"({"image_id":9,"category_id":1,"segmentation":[[0,0,5,0,5,5]],"iscrowd":0})");
    ds = open(file);
  }
}
}  // namespace
}  // namespace datasettest
