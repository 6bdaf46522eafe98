// The node ids of a tree read from a catalog that lists image ids.  The
// browser's selection holds node ids and counts a tile selected when the
// tile's id or that of a group above it (the root included) is held, so
// every node needs an id of its own: an image listed under the root's id
// showed every tile selected when that image alone was, and a group given
// an image's id selected that image with the group.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/pnd/dataset/CatalogFixture.h"

namespace datasettest {
namespace {

class CatalogIdsTest : public CatalogTest {};

// The id of every node, the root's first, by the node's name.
std::multimap<int, std::string> nodeIds(const pnd::Dataset& ds) {
  std::multimap<int, std::string> ids{{ds.root->id(), "root"}};
  ds.foreach([&](const pnd::SourceRef& s) { ids.emplace(s->id(), *s->name()); },
             [&](const pnd::GroupRef& g) { ids.emplace(g->id(), "g:" + g->name().value_or("null")); });
  return ids;
}

std::string listing(const std::multimap<int, std::string>& ids) {
  std::string out;
  for (const auto& [id, name] : ids) out += std::to_string(id) + "=" + name + " ";
  return out;
}

// The "id" written for each image, by its file name.
std::map<std::string, int> writtenIds(const hostrt::Dyn& entries) {
  std::map<std::string, int> out;
  auto* list = hostrt::as<hostrt::ArrayValue>(entries);
  for (int i = 0; list && i < list->length(); ++i) {
    hostrt::Dyn e = list->at(i);
    if (hostrt::Dyn files = hostrt::getField(e, "files")) {
      out.merge(writtenIds(files));
      continue;
    }
    out[hostrt::toText(hostrt::getField(e, "file_name"))] = hostrt::toInt(hostrt::getField(e, "id"));
  }
  return out;
}

TEST_F(CatalogIdsTest, EveryNodeReadFromACatalogHasAnIdOfItsOwn) {
  struct Case {
    const char* what;
    const char* text;
    std::map<std::string, int> written;  // COCO: the ids written back
  } cases[] = {
      {"COCO, flat, the images numbered from 1 as other programs number them",
       R"({"images": [{"id": 1, "file_name": "a.jpg"}, {"id": 2, "file_name": "b.jpg"},
                      {"id": 3, "file_name": "c.jpg"}]})",
       {{"a.jpg", 1}, {"b.jpg", 2}, {"c.jpg", 3}}},
      {"COCO, numbered from 0, an annotation of an unlisted image",
       R"({"images": [{"id": 0, "file_name": "a.jpg"}, {"id": 1, "file_name": "b.jpg"}],
           "annotations": [{"id": 0, "image_id": 2, "category_id": 0, "bbox": [1, 2, 3, 4]}]})",
       {{"a.jpg", 0}, {"b.jpg", 1}}},
      {"COCO with the groups of a scanned data folder, as the writer writes them",
       R"({"images": [{"name": "sub", "type": "group", "files": [
                        {"name": "deeper", "type": "group", "files": [{"id": 4, "file_name": "sub/deeper/d.jpg"}]},
                        {"id": 3, "file_name": "sub/c.jpg"}]},
                      {"id": 1, "file_name": "a.jpg"}, {"id": 2, "file_name": "b.jpg"}]})",
       {{"a.jpg", 1}, {"b.jpg", 2}, {"sub/c.jpg", 3}, {"sub/deeper/d.jpg", 4}}},
      {"COCO images without ids",
       R"({"images": [{"file_name": "a.jpg"}, {"file_name": "b.jpg"}]})",
       {}},
      {"native, ids by hand: a repeat, a missing one, groups",
       R"({"files": [{"type": "group", "name": "g", "files": [{"imageName": "g/a.jpg", "id": 1},
                                                             {"imageName": "g/b.jpg", "id": 1}]},
                     {"type": "group", "name": "h", "files": [{"imageName": "h/c.jpg", "id": 2},
                                                             {"imageName": "h/d.jpg"}]},
                     {"imageName": "e.jpg", "id": 3}]})",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pnd::ItemInfo::resetIdAlloc();  // a new process: the root's id is 1
    const std::string file = path("catalog.pndd");
    auto ds = open(file, c.text);
    ASSERT_EQ(completed, true);
    const auto ids = nodeIds(*ds);
    std::set<int> distinct;
    for (const auto& [id, name] : ids) distinct.insert(id);
    EXPECT_EQ(distinct.size(), ids.size()) << listing(ids);
    if (!ds->cocoFormat) continue;
    // The listed ids are what the images are written under, and a read of
    // what was written gives the same tree.
    ASSERT_TRUE(ds->save(true));
    const auto written = writtenIds(hostrt::getField(parsed(file), "images"));
    if (!c.written.empty()) {
      EXPECT_EQ(written, c.written);
    }
    pnd::ItemInfo::resetIdAlloc();
    auto again = open(file);
    ASSERT_EQ(completed, true);
    const auto idsAgain = nodeIds(*again);
    distinct.clear();
    for (const auto& [id, name] : idsAgain) distinct.insert(id);
    EXPECT_EQ(distinct.size(), idsAgain.size()) << listing(idsAgain);
    ASSERT_TRUE(again->save(true));
    EXPECT_EQ(writtenIds(hostrt::getField(parsed(file), "images")), written);
  }
}

}  // namespace
}  // namespace datasettest
