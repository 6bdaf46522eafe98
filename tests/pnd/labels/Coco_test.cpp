#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/json/Json.h"
#include "pnd/labels/Data.h"
#include "tests/pnd/labels/LabelFixtures.h"

using namespace pnd;
using namespace labels_test;
using hostrt::Dyn;

namespace {

struct StubSource : AnnotationSource {
  int id, width, height;
  StubSource(int id, int width, int height) : id(id), width(width), height(height) {}
  int sourceId() const override { return id; }
  int sourceWidth() const override { return width; }
  int sourceHeight() const override { return height; }
};

std::vector<Dyn> records(const std::string& jsonList) {
  Dyn list = corvane::json::parse(jsonList);
  auto& a = *hostrt::as<hostrt::ArrayValue>(list);
  std::vector<Dyn> out;
  for (int i = 0; i < a.length(); ++i) out.push_back(a.at(i));
  return out;
}

std::string text(const Dyn& v) { return corvane::json::stringify(v); }

using Coords = std::vector<std::pair<double, double>>;

}  // namespace

TEST(FromCoco, AnnotationsBecomePolygonsOrRectangles) {
  struct Case {
    const char* what;
    const char* annotations;
    std::vector<Coords> polys;  // with their types below
    IntList types;
    std::vector<nme::Rectangle> rects;
    size_t kept;
  } cases[] = {
      {"a ring of 4 numbers is skipped",
       R"([{"segmentation": [[0, 0, 1, 1], [0, 0, 10, 0, 10, 10]], "category_id": 2}])",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
       {2},
       {},
       0},
      {"all rings skipped: an empty polygon with its category, the record kept",
       R"([{"segmentation": [[1, 2, 3, 4], []], "category_id": 7}])", {{}}, {7}, {}, 1},
      {"6 numbers with different ends are closed",
       R"([{"segmentation": [[0, 0, 10, 0, 10, 10]], "category_id": 1}])",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
       {1},
       {},
       0},
      {"8 numbers ending on the first pair",
       R"([{"segmentation": [[0, 0, 10, 0, 10, 10, 0, 0]], "category_id": 1}])",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}},
       {1},
       {},
       0},
      {"two rings in one polygon, each closed",
       R"([{"segmentation": [[0, 0, 4, 0, 4, 4], [10, 10, 14, 10, 14, 14]], "category_id": 3}])",
       {{{0, 0}, {4, 0}, {4, 4}, {0, 0}, {10, 10}, {14, 10}, {14, 14}, {10, 10}}},
       {3},
       {},
       0},
      {"an odd count reads 0 past the end",
       R"([{"segmentation": [[0, 0, 10, 0, 10]]}])",
       {{{0, 0}, {10, 0}, {10, 0}, {0, 0}}},
       {0},
       {},
       0},
      {"category ids are integers: 2.9 reads 2, 1e12 saturates",
       R"([{"segmentation": [[0, 0, 1, 0, 1, 1]], "category_id": 2.9},
           {"segmentation": [[0, 0, 1, 0, 1, 1]], "category_id": 1e12}])",
       {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
       {2, 2147483647},
       {},
       0},
      {"an empty segmentation with a box", R"([{"segmentation": [], "bbox": [1, 2, 3.5, 4]}])", {}, {},
       {{1, 2, 3.5, 4}}, 1},
      {"a run-length mask with a box",
       R"([{"segmentation": {"counts": [1, 2], "size": [4, 4]}, "bbox": [5, 6, 7, 8]}])", {}, {}, {{5, 6, 7, 8}},
       1},
      {"a box alone", R"([{"bbox": [0, 0, 1, 1], "category_id": 4}])", {}, {}, {{0, 0, 1, 1}}, 1},
      {"a box of 3 entries and nothing else", R"([{"bbox": [0, 0, 1]}, {}])", {}, {}, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Data::fromCoco(records(c.annotations));
    if (c.polys.empty()) {
      EXPECT_FALSE(d->polys);
      EXPECT_FALSE(d->polyTypes);
    } else {
      ASSERT_TRUE(d->polys);
      ASSERT_EQ(d->polys->size(), c.polys.size());
      for (size_t i = 0; i < c.polys.size(); ++i) EXPECT_EQ(coords(*(*d->polys)[i]), c.polys[i]);
      EXPECT_EQ(*d->polyTypes, c.types);
    }
    if (c.rects.empty()) {
      EXPECT_FALSE(d->rects);
    } else {
      ASSERT_TRUE(d->rects);
      ASSERT_EQ(d->rects->size(), c.rects.size());
      for (size_t i = 0; i < c.rects.size(); ++i) EXPECT_EQ(*(*d->rects)[i], c.rects[i]);
    }
    EXPECT_EQ(d->keptAnnotations.size(), c.kept);
    // Everything else keeps the defaults of a new record.
    EXPECT_EQ(d->status, Data::StatusUnprocessed);
    EXPECT_EQ(d->use, Data::UseRandom);
    EXPECT_EQ(d->srcWidth, 0);
    EXPECT_FALSE(d->points);
  }
}

TEST(FromCoco, FailuresReachTheCaller) {
  const char* bad[] = {
      R"([{"segmentation": [5]}])",                        // a ring that is not a list
      R"([{"segmentation": [[0, 0, "a", 1, 2, 2]]}])",     // a ring value that is not a number
      R"([3])",                                            // a record that is not an object
      R"([{"bbox": [0, "x", 1, 1]}])",                     // a box value that is not a number
  };
  for (const char* text : bad) EXPECT_THROW(Data::fromCoco(records(text)), std::runtime_error) << text;
  EXPECT_THROW(Data::fromCoco(corvane::json::parse("{}")), std::runtime_error);
  EXPECT_FALSE(Data::fromCoco(corvane::json::parse("[]"))->polys);
}

TEST(GetAnnotations, PolygonsBecomeRecords) {
  struct Case {
    const char* what;
    Coords poly;
    const char* record;  // "" when the polygon gives none
  } cases[] = {
      {"A B C D: one ring of 8 numbers", {{0, 0}, {10, 0}, {10, 5}, {0, 5}},
       R"({"image_id":5,"segmentation":[[0,0,10,0,10,5,0,5]],"category_id":3,"id":0,"bbox":[0,0,10,5],"size":[640,480]})"},
      {"A B C D A' with A' within 0.01 of A", {{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0.005, 0.005}},
       R"({"image_id":5,"segmentation":[[0,0,10,0,10,5,0,5]],"category_id":3,"id":0,"bbox":[0,0,10,5],"size":[640,480]})"},
      {"A B C A D E F D: two rings", {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {10, 10}, {14, 10}, {14, 14}, {10, 10}},
       R"({"image_id":5,"segmentation":[[0,0,4,0,4,4],[10,10,14,10,14,14]],"category_id":3,"id":0,"bbox":[0,0,14,14],"size":[640,480]})"},
      {"a ring closed too early is left out", {{0, 0}, {4, 0}, {0, 0}, {10, 10}, {14, 10}, {14, 14}},
       R"({"image_id":5,"segmentation":[[10,10,14,10,14,14]],"category_id":3,"id":0,"bbox":[0,0,14,14],"size":[640,480]})"},
      {"A B A: no ring, no record", {{0, 0}, {4, 0}, {0, 0}}, ""},
      {"two vertices: no record", {{0, 0}, {4, 0}}, ""},
      {"no vertices: no record", {}, ""},
      {"integer parts toward zero", {{-1.7, 2.9}, {10.2, -0.5}, {10.9, 7.99}},
       R"({"image_id":5,"segmentation":[[-1,2,10,0,10,7]],"category_id":3,"id":0,"bbox":[-1,0,12,8],"size":[640,480]})"},
      {"numbers beyond the Int range stop at its ends, NaN is 0", {{0, 0}, {1e12, 0}, {NAN, -1e12}},
       R"({"image_id":5,"segmentation":[[0,0,2147483647,0,0,-2147483648]],"category_id":3,"id":0,"bbox":[0,-2147483648,2147483647,2147483647],"size":[640,480]})"},
  };
  StubSource source(5, 640, 480);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    Polygon p;
    for (auto [x, y] : c.poly) p.push_back(nme::Point::make(x, y));
    d.addPoly(p, 3);
    Dyn target = hostrt::makeArray();
    d.getAnnotations(target, source);
    auto& list = *hostrt::as<hostrt::ValueArray>(target);
    if (!*c.record) {
      EXPECT_EQ(list.length(), 0);
      continue;
    }
    ASSERT_EQ(list.length(), 1);
    EXPECT_EQ(text(list.at(0)), c.record);
  }
}

TEST(GetAnnotations, IdsContinueAndRecordsReadBack) {
  StubSource source(9, 100, 50);
  Data d;
  d.addPoly(poly({{0, 0}, {10, 0}, {10, 10}}), 1);
  d.addPoly(poly({}), 2);
  d.addPoly(poly({{20, 20}, {30, 20}, {30, 30}, {20, 30}}), 4);
  Dyn target = corvane::json::parse(R"([{"kept": "before"}])");
  d.getAnnotations(target, source);
  d.getAnnotations(target, source);
  auto& list = *hostrt::as<hostrt::ValueArray>(target);
  ASSERT_EQ(list.length(), 5);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(hostrt::toInt(hostrt::getField(list.at(i), "id")), i);

  // Read back: the polygons, each ring closed.
  auto back = Data::fromCoco(std::vector<Dyn>{list.at(1), list.at(2)});
  ASSERT_EQ(back->polys->size(), 2u);
  EXPECT_EQ(coords(*(*back->polys)[0]), (Coords{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
  EXPECT_EQ(coords(*(*back->polys)[1]), (Coords{{20, 20}, {30, 20}, {30, 30}, {20, 30}, {20, 20}}));
  EXPECT_EQ(*back->polyTypes, (IntList{1, 4}));
  // And written again, the same records.
  Dyn again = hostrt::makeArray();
  back->getAnnotations(again, source);
  auto& againList = *hostrt::as<hostrt::ValueArray>(again);
  ASSERT_EQ(againList.length(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hostrt::toInt(hostrt::getField(againList.at(i), "id")), i);
    for (const char* key : {"segmentation", "bbox", "category_id", "size"})
      EXPECT_EQ(text(hostrt::getField(againList.at(i), key)), text(hostrt::getField(list.at(i + 1), key))) << key;
  }

  Data none;
  Dyn empty = hostrt::makeArray();
  none.getAnnotations(empty, source);
  EXPECT_EQ(hostrt::as<hostrt::ValueArray>(empty)->length(), 0);
  EXPECT_THROW(none.getAnnotations(hostrt::makeObject(), source), std::invalid_argument);
}

// Annotations the polygons cannot hold are written back as they were read,
// after the polygons, with the image id and running id of the list.
TEST(GetAnnotations, KeptRecordsRoundTrip) {
  const std::string kinds[] = {
      R"({"image_id":9,"segmentation":{"counts":[3,4,2],"size":[5,5]},"category_id":2,"id":1,"bbox":[1,1,3,3],"iscrowd":1,"area":9})",
      R"({"image_id":9,"category_id":4,"id":2,"bbox":[0.5,0.5,10,20],"area":200})",
      R"({"image_id":9,"segmentation":[],"category_id":1,"id":3,"bbox":[2,2,2,2]})",
      R"({"image_id":9,"segmentation":[[1,2,3,4]],"category_id":5,"id":4,"bbox":[1,2,2,2]})",
      R"({"image_id":9,"category_id":6,"id":5})",
  };
  std::string input = R"([{"image_id":9,"segmentation":[[0,0,10,0,10,10]],"category_id":3,"id":0,"bbox":[0,0,10,10],"size":[100,50]})";
  for (const auto& k : kinds) input += "," + k;
  input += "]";
  auto d = Data::fromCoco(records(input));
  EXPECT_EQ(d->keptAnnotations.size(), 5u);

  Dyn target = hostrt::makeArray();
  d->getAnnotations(target, StubSource(9, 100, 50));
  auto& list = *hostrt::as<hostrt::ValueArray>(target);
  ASSERT_EQ(list.length(), 6);
  auto expected = records(input);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text(list.at(i)), text(expected[size_t(i)])) << i;

  // The kept records themselves are not changed by being written for
  // another image.
  Dyn other = corvane::json::parse(R"([{}])");
  d->getAnnotations(other, StubSource(12, 100, 50));
  auto& otherList = *hostrt::as<hostrt::ValueArray>(other);
  EXPECT_EQ(text(otherList.at(2)),
            R"({"image_id":12,"segmentation":{"counts":[3,4,2],"size":[5,5]},"category_id":2,"id":2,"bbox":[1,1,3,3],"iscrowd":1,"area":9})");
  EXPECT_EQ(text(d->keptAnnotations[0]), kinds[0]);
}

// A record whose rings are long enough to read but give no ring when written
// again (every vertex back at its ring's start, as a one-pixel object or a
// ring that goes out and back along one edge) is kept like the ones the
// polygons cannot hold: opening and saving a COCO catalog loses none of them.
TEST(GetAnnotations, RingsThatGiveNothingBackAreKept) {
  struct Case {
    const char* what;
    const char* record;
  } cases[] = {
      {"a one-pixel object: one point four times",
       R"({"image_id":9,"segmentation":[[5,5,5,5,5,5,5,5]],"category_id":1,"id":0,"bbox":[5,5,0,0],"area":0})"},
      {"three points within a hundredth of a pixel",
       R"({"image_id":9,"segmentation":[[10,10,10.004,10,10,10.006]],"category_id":2,"id":0})"},
      {"out along one edge and back: A B A",
       R"({"image_id":9,"segmentation":[[0,0,4,0,0,0]],"category_id":3,"id":0,"bbox":[0,0,4,0]})"},
      {"two such rings", R"({"image_id":9,"segmentation":[[1,1,1,1,1,1],[1,1,4,1,1,1]],"category_id":4,"id":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Data::fromCoco(records(std::string("[") + c.record + "]"));
    // The polygon is there as read, with its category.
    ASSERT_TRUE(d->polys);
    EXPECT_EQ(d->polys->size(), 1u);
    ASSERT_EQ(d->keptAnnotations.size(), 1u);
    Dyn target = hostrt::makeArray();
    d->getAnnotations(target, StubSource(9, 100, 50));
    auto& list = *hostrt::as<hostrt::ValueArray>(target);
    ASSERT_EQ(list.length(), 1);
    EXPECT_EQ(text(list.at(0)), c.record);
  }
  // A ring that does give one back is written from the polygon, once.
  auto d = Data::fromCoco(records(R"([{"segmentation":[[0,0,0,0,4,0,4,4]],"category_id":1}])"));
  EXPECT_TRUE(d->keptAnnotations.empty());
  Dyn target = hostrt::makeArray();
  d->getAnnotations(target, StubSource(9, 100, 50));
  auto& list = *hostrt::as<hostrt::ValueArray>(target);
  ASSERT_EQ(list.length(), 1);
  EXPECT_EQ(text(hostrt::getField(list.at(0), "segmentation")), "[[4,0,4,4,0,0]]");
}

// A record kept for its polygon follows the polygon: deleted, nothing is
// written; edited into a ring, the ring is written and not the old record;
// put back unchanged (an undone deletion), the record again.  Records kept
// without a polygon (a box) are written whatever happens to the polygons.
TEST(GetAnnotations, KeptRecordsFollowTheirPolygons) {
  const std::string onePixel = R"({"image_id":9,"segmentation":[[5,5,5,5,5,5,5,5]],"category_id":1,"id":0})";
  const std::string tooShort = R"({"image_id":9,"segmentation":[[1,2,3,4]],"category_id":1,"id":1})";
  const std::string box = R"({"image_id":9,"category_id":2,"id":2,"bbox":[1,1,2,2]})";
  auto written = [](const Data& d) {
    Dyn target = hostrt::makeArray();
    d.getAnnotations(target, StubSource(9, 100, 50));
    std::vector<std::string> out;
    auto& list = *hostrt::as<hostrt::ValueArray>(target);
    for (int i = 0; i < list.length(); ++i) out.push_back(text(list.at(i)));
    return out;
  };
  auto read = [&] { return Data::fromCoco(records("[" + onePixel + "," + tooShort + "," + box + "]")); };
  using Texts = std::vector<std::string>;

  auto d = read();
  ASSERT_EQ(d->polys->size(), 2u);
  EXPECT_EQ(written(*d), (Texts{onePixel, tooShort, box}));

  // Deleted, and the deletion undone with the same polygons.
  const PolyList removed = *d->polys;
  d->deletePolys({0, 1});
  EXPECT_EQ(written(*d), (Texts{R"({"image_id":9,"category_id":2,"id":0,"bbox":[1,1,2,2]})"}));
  d->insertPolysAt({0, 1}, removed, {1, 1});
  EXPECT_EQ(written(*d), (Texts{onePixel, tooShort, box}));

  // A vertex of the one-pixel polygon moved in place: it writes its ring.
  (*(*d->polys)[0])[1] = nme::Point::make(9, 5);
  (*(*d->polys)[0])[2] = nme::Point::make(9, 9);
  EXPECT_EQ(written(*d),
            (Texts{R"({"image_id":9,"segmentation":[[5,5,9,5,9,9]],"category_id":1,"id":0,"bbox":[5,5,4,4],"size":[100,50]})",
                   R"({"image_id":9,"segmentation":[[1,2,3,4]],"category_id":1,"id":1})",
                   R"({"image_id":9,"category_id":2,"id":2,"bbox":[1,1,2,2]})"}));

  // Every polygon of the category cleared.
  d = read();
  d->clearPolys(1);
  EXPECT_EQ(written(*d), (Texts{R"({"image_id":9,"category_id":2,"id":0,"bbox":[1,1,2,2]})"}));
}

// A polygon whose record is kept, given another category (the edit
// session's "Set Polygon Type"), writes its record under that category; the
// record itself stays as read, and one whose category is unchanged is
// written byte for byte.
TEST(GetAnnotations, AKeptRecordTakesTheCategoryItsPolygonWasGiven) {
  auto d = Data::fromCoco(records(R"([{"segmentation":[[5,5,5,5,5,5,5,5]],"category_id":1.0,"iscrowd":0},
                                      {"segmentation":[[7,7,7,7,7,7]],"category_id":3}])"));
  ASSERT_EQ(d->polys->size(), 2u);
  auto written = [&] {
    Dyn target = hostrt::makeArray();
    d->getAnnotations(target, StubSource(9, 100, 50));
    return text(target);
  };
  const std::string asRead =
      R"([{"segmentation":[[5,5,5,5,5,5,5,5]],"category_id":1.0,"iscrowd":0,"image_id":9,"id":0},)"
      R"({"segmentation":[[7,7,7,7,7,7]],"category_id":3,"image_id":9,"id":1}])";
  EXPECT_EQ(written(), asRead);
  (*d->polyTypes)[0] = 2;
  EXPECT_EQ(written(), R"([{"segmentation":[[5,5,5,5,5,5,5,5]],"category_id":2,"iscrowd":0,"image_id":9,"id":0},)"
                       R"({"segmentation":[[7,7,7,7,7,7]],"category_id":3,"image_id":9,"id":1}])");
  (*d->polyTypes)[0] = 1;
  EXPECT_EQ(written(), asRead);
}
