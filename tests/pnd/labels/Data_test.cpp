/*
 * Checks how the label record Data is edited in memory: main rectangle and circle, polygons,
 * points and text points, with the type lists that run parallel to polygons and points. Tests
 * build a record by hand or take a filled one from fiveOfEach(), apply an edit, and compare
 * pointers as well as values, because sharing or copying an object is part of the behaviour. A
 * snapshot() taken before a call is the reference for undo (forward, then back) and for failed
 * calls, which must change nothing. The last test compares the index-list functions in edits with
 * a plain step-by-step walk on seeded random lists.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "pnd/labels/Data.h"
#include "pnd/labels/IndexEdits.h"
#include "support/TraceCapture.h"
#include "tests/pnd/labels/LabelFixtures.h"

using namespace pnd;
using namespace labels_test;

namespace {

// Cuts each x to an int and keeps the list order, so a point list can be compared with a short
// literal. Entries are dereferenced unchecked, so the list must hold no null.
std::vector<int> xs(const PointList& l) {
  std::vector<int> out;
  for (auto& p : l) out.push_back(int(p->x));
  return out;
}

}  // namespace

TEST(Data, DefaultsAndCodes) {
  Data d;
  EXPECT_EQ(d.status, Data::StatusUnprocessed);
  EXPECT_EQ(d.use, Data::UseRandom);
  EXPECT_EQ(d.scale0, 10);
  EXPECT_EQ(d.scale1, 20);
  EXPECT_EQ(d.srcWidth, 0);
  EXPECT_EQ(d.srcHeight, 0);
  EXPECT_EQ(d.depth0, 0);
  EXPECT_EQ(d.depth1, 0);
  EXPECT_FALSE(d.rects || d.points || d.pointTypes || d.polys || d.polyTypes || d.textPoints || d.circles);
  EXPECT_FALSE(d.trayId || d.imageName || d.imageClass || d.segsName);
  EXPECT_EQ(d.segsCount, 0);
  EXPECT_EQ(d.segsSize, 0);
  // The first number is the polygon count, with -1 standing for an absent list; TextForm below
  // gets 0 for a list that is present but empty.
  EXPECT_EQ(d.toString(), "Data(null:-1,0,0)");

  // statusNames is indexed by the numeric code, so the order of the names has to follow the codes.
  EXPECT_EQ(Data::statusNames[size_t(Data::StatusUnknown)], "Unknown");
  EXPECT_EQ(Data::statusNames[size_t(Data::StatusUnverified)], "Unverified");
  EXPECT_EQ(Data::statusNames[size_t(Data::StatusBad)], "Bad");
  // The codes are pinned as plain numbers because toJson writes status and use as numbers;
  // renumbering them would change the meaning of stored files.
  EXPECT_EQ(Data::StatusGood, 3);
  EXPECT_EQ(Data::UseIgnore, 0);
  EXPECT_EQ(Data::UseUnknown, 5);
}

TEST(Data, TextForm) {
  Data d;
  d.polys = std::make_shared<PolyList>();
  d.depth0 = 1.5;
  d.depth1 = 30.0;
  EXPECT_EQ(d.toString(), "Data(null:0,1.5,30)");
  d.set_mainRect(std::make_shared<nme::Rectangle>(1, 2, 3, 4.25));
  d.addPoly(poly({{0, 0}}));
  // As a double this sum is 0.30000000000000004, yet the text shows 0.3: toString rounds, so its
  // output can't serve to compare depths exactly.
  d.depth1 = 0.1 + 0.2;
  EXPECT_EQ(d.toString(), "Data((x=1, y=2, w=3, h=4.25):1,1.5,0.3)");
}

TEST(Data, MainRectAndMainCircle) {
  Data d;
  EXPECT_FALSE(d.get_mainRect());
  // A present list without entries has to read like an absent one, with no access to a first
  // element.
  d.rects = std::make_shared<RectList>();
  EXPECT_FALSE(d.get_mainRect());

  // On an empty list: one copy, not the object given.
  auto r = std::make_shared<nme::Rectangle>(1, 2, 3, 4);
  // The setter returns its argument while the record keeps a separate object. The checks below
  // tell the two apart by pointer, and then by changing r afterwards.
  EXPECT_EQ(d.set_mainRect(r), r);
  ASSERT_EQ(d.rects->size(), 1u);
  EXPECT_NE(d.get_mainRect(), r);
  r->x = 99;
  EXPECT_EQ(*d.get_mainRect(), nme::Rectangle(1, 2, 3, 4));

  // On three rectangles: the first is replaced, absent drops them all.
  d.rects->push_back(std::make_shared<nme::Rectangle>(5, 5, 5, 5));
  d.rects->push_back(std::make_shared<nme::Rectangle>(6, 6, 6, 6));
  // Held by pointer to prove that replacing the first entry leaves the following ones as the same
  // objects, not as equal copies.
  auto second = (*d.rects)[1];
  d.set_mainRect(std::make_shared<nme::Rectangle>(7, 7, 7, 7));
  EXPECT_EQ(d.rects->size(), 3u);
  EXPECT_EQ(d.get_mainRect()->x, 7);
  EXPECT_EQ((*d.rects)[1], second);
  // Null removes the whole list, the two further rectangles included, so it can't be used to drop
  // the main one alone.
  EXPECT_FALSE(d.set_mainRect(nullptr));
  EXPECT_FALSE(d.rects);

  // Created when absent.
  d.set_mainRect(std::make_shared<nme::Rectangle>(0, 0, 1, 1));
  ASSERT_TRUE(d.rects);
  EXPECT_EQ(d.rects->size(), 1u);

  // The circle follows the same copy rule: x1 is 10 when handed over, and the later change to 50
  // must not reach the record.
  auto c = std::make_shared<Circle>(0, 0, 10, 0);
  d.set_mainCircle(c);
  ASSERT_TRUE(d.get_mainCircle());
  EXPECT_NE(d.get_mainCircle(), c);
  c->x1 = 50;
  EXPECT_EQ(d.get_mainCircle()->x1, 10);
  d.set_mainCircle(nullptr);
  EXPECT_FALSE(d.circles);
}

TEST(Data, PolygonQueriesAndClearing) {
  Data d;
  EXPECT_FALSE(d.hasPolys(0));
  // Clearing by type on a fresh record must not create the lists as a side effect.
  d.clearPolys(3);
  EXPECT_FALSE(d.polys);
  EXPECT_FALSE(d.polyTypes);

  d.addPoly(poly({{0, 0}, {1, 1}}), 2);
  d.addPoly(poly({{2, 2}}), 5);
  d.addPoly(poly({{3, 3}}), 2);
  EXPECT_TRUE(d.hasPolys(2));
  EXPECT_FALSE(d.hasPolys(3));
  auto kept = (*d.polys)[1];
  // The types are 2, 5, 2, so entries on both sides of the survivor go. Polygon and type have to
  // be removed together, or the 5 would end up beside the wrong polygon.
  d.clearPolys(2);
  ASSERT_EQ(d.polys->size(), 1u);
  EXPECT_EQ((*d.polys)[0], kept);
  EXPECT_EQ(*d.polyTypes, IntList{5});
  // Clearing by type keeps the lists even when the last polygon goes, whereas clearing with
  // nullopt below drops both lists. toString shows the difference as a count of 0 or -1.
  d.clearPolys(5);
  ASSERT_TRUE(d.polys);
  EXPECT_TRUE(d.polys->empty());
  EXPECT_TRUE(d.polyTypes->empty());
  d.clearPolys(std::nullopt);
  EXPECT_FALSE(d.polys);
  EXPECT_FALSE(d.polyTypes);
}

TEST(Data, AddAndSetPolygonsCopyTheVertices) {
  Data d;
  Polygon p = poly({{1, 2}, {3, 4}});
  d.addPoly(p, 7);
  ASSERT_EQ(d.polys->size(), 1u);
  // Vertices are held by pointer, so copying only the vector would still share them; the change to
  // p[0] below would then show up in the record.
  EXPECT_NE((*d.polys)[0]->at(0), p[0]);
  p[0]->x = 100;
  EXPECT_EQ((*d.polys)[0]->at(0)->x, 1);

  // One type is given for the whole batch, so both new polygons get 3 behind the existing 7.
  d.addPolys({poly({{0, 0}}), poly({{1, 1}})}, 3);
  EXPECT_EQ(*d.polyTypes, (IntList{7, 3, 3}));

  PolyList shared{polyRef({{5, 5}}), polyRef({{6, 6}})};
  // Without a type list each polygon gets type 0. The old types 7, 3, 3 must go with the old
  // polygons, or the lists would differ in length.
  d.setPolys(shared);
  EXPECT_EQ(*d.polyTypes, (IntList{0, 0}));
  EXPECT_NE((*d.polys)[0], shared[0]);
  EXPECT_NE((*d.polys)[0]->at(0), shared[0]->at(0));
  // The type list is copied too: setting its first entry to 1 after the call leaves the stored 4
  // alone.
  auto types = std::make_shared<IntList>(IntList{4, 9});
  d.setPolys(shared, types);
  types->at(0) = 1;
  EXPECT_EQ(*d.polyTypes, (IntList{4, 9}));

  // A null vertex fails before anything changes.
  auto before = snapshot(d);
  // The null comes after a good vertex, and in the addPolys call after a good polygon, so code
  // that appended while still checking would leave a partial change for the snapshot to reveal.
  Polygon bad = poly({{1, 1}});
  bad.push_back(nullptr);
  EXPECT_THROW(d.addPoly(bad), std::invalid_argument);
  EXPECT_THROW(d.addPolys({poly({{1, 1}}), bad}), std::invalid_argument);
  EXPECT_THROW(d.setPolys(std::vector<Polygon>{bad}), std::invalid_argument);
  EXPECT_THROW(d.setPolys(PolyList{nullptr}), std::invalid_argument);
  EXPECT_EQ(snapshot(d), before);
}

TEST(Data, DeleteAndInsertPolygonsRestoreThemInPlace) {
  auto d = fiveOfEach();
  auto original = *d->polys;
  // Deletion walks the index list from its end: 3 goes first, so 1 still means the original
  // position.
  d->deletePolys({1, 3});
  ASSERT_EQ(d->polys->size(), 3u);
  EXPECT_EQ(*d->polyTypes, (IntList{20, 22, 24}));
  EXPECT_EQ((*d->polys)[1], original[2]);
  // Insertion walks from the front, the reverse of the deletion. After 1 is back the list holds 0,
  // 1, 2, 4, and index 3 is then the right gap.
  d->insertPolysAt({1, 3}, {original[1], original[3]}, {21, 23});
  EXPECT_EQ(*d->polys, original);
  EXPECT_EQ(*d->polyTypes, (IntList{20, 21, 22, 23, 24}));
}

// Indices are neither sorted nor read as positions in the original list; either reading of {3, 1}
// would leave 0, 2, 4 instead.
TEST(Data, DescendingDeletionRemovesTheLowerIndexFirst) {
  auto d = fiveOfEach();
  d->deletePoints({3, 1});
  // Index 1 goes first; then index 3 holds the point that was at 4.
  EXPECT_EQ(xs(*d->points), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(*d->pointTypes, (IntList{10, 12, 13}));
}

TEST(Data, RollPolygons) {
  Data d;
  d.addPoly(poly({{0, 0}, {1, 0}, {2, 0}, {3, 0}}));  // A B C D
  // Copies the vertex pointers, so the comparisons below also show that rolling moves the same
  // vertex objects and doesn't rebuild them.
  auto vertices = *(*d.polys)[0];
  d.rollPolys({0}, 1);
  EXPECT_EQ(*(*d.polys)[0], (Polygon{vertices[1], vertices[2], vertices[3], vertices[0]}));
  d.rollPolys({0}, 0);  // back
  EXPECT_EQ(*(*d.polys)[0], vertices);
  // A negative direction is one step back, just like 0, and not a distance: three steps back would
  // give B C D A.
  d.rollPolys({0}, -3);
  EXPECT_EQ(*(*d.polys)[0], (Polygon{vertices[3], vertices[0], vertices[1], vertices[2]}));

  // A polygon without vertices rolls to itself.
  d.addPoly(Polygon{});
  // The index is listed twice and there is no first vertex to move, so rolling has to cope with an
  // empty polygon on each visit.
  d.rollPolys({1, 1}, 1);
  EXPECT_TRUE((*d.polys)[1]->empty());
}

TEST(Data, AutomaticDirection) {
  // The polygon is rolled to start at the edge with the largest signed step, in x if it is at
  // least as wide as tall, otherwise in y. The closing edge counts: in the vertical case the y
  // steps are 0, -10, 0 and, back to the start, +10, so the last vertex (0, 0) becomes the first.
  // With absolute steps (5, 10) would win. For the square, x steps 0, 2, 0, -2 select (0, 2),
  // while y would have kept (0, 0). With two vertices the closing step would be the largest, but
  // so short a polygon is left alone.
  struct Case {
    const char* what;
    Polygon poly;
    int type;
    std::vector<std::pair<double, double>> expected;
  } cases[] = {
      {"largest x step along the longer side",
       poly({{0, 0}, {0, 5}, {10, 5}, {10, 0}}),
       1,
       {{0, 5}, {10, 5}, {10, 0}, {0, 0}}},
      {"vertical polygon: largest y step",
       poly({{0, 10}, {5, 10}, {5, 0}, {0, 0}}),
       1,
       {{0, 0}, {0, 10}, {5, 10}, {5, 0}}},
      {"equal largest steps: the earlier wins",
       poly({{0, 0}, {4, 0}, {4, 1}, {0, 1}, {-4, 1}, {0, 1}}),
       1,
       {{0, 0}, {4, 0}, {4, 1}, {0, 1}, {-4, 1}, {0, 1}}},
      {"square: a tie of sides counts as horizontal",
       poly({{0, 0}, {0, 2}, {2, 2}, {2, 0}}),
       1,
       {{0, 2}, {2, 2}, {2, 0}, {0, 0}}},
      {"two vertices stay", poly({{5, 0}, {0, 0}}), 1, {{5, 0}, {0, 0}}},
      {"other type stays", poly({{0, 0}, {0, 5}, {10, 5}, {10, 0}}), 2, {{0, 0}, {0, 5}, {10, 5}, {10, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Data d;
    d.addPoly(c.poly, c.type);
    // The argument selects by type, so the last case, added with type 2, has to come out unrolled
    // although its shape is that of the first case.
    d.automaticDirection(1);
    EXPECT_EQ(coords(*(*d.polys)[0]), c.expected);
  }

  // Nothing without a type list; a type list longer than the polygons is
  // walked only as far as both reach.
  Data none;
  // polyType() reads a missing type as 0, but automaticDirection(0) doesn't: without a type list
  // this polygon isn't taken as type 0. Once the list exists, the x steps 0, 10, -10 make (0, 5)
  // the first vertex.
  none.polys = std::make_shared<PolyList>(PolyList{polyRef({{0, 0}, {0, 5}, {10, 5}})});
  none.automaticDirection(0);
  EXPECT_EQ(coords(*(*none.polys)[0]), (std::vector<std::pair<double, double>>{{0, 0}, {0, 5}, {10, 5}}));
  none.polyTypes = std::make_shared<IntList>(IntList{0, 0, 0});
  none.automaticDirection(0);
  EXPECT_EQ(coords(*(*none.polys)[0]), (std::vector<std::pair<double, double>>{{0, 5}, {10, 5}, {0, 0}}));
}

TEST(Data, PointsAsArray) {
  Data d;
  EXPECT_TRUE(d.getPointsAsArray(true).empty());
  // Works on absent lists and creates them. Index 1 is valid only because the insertion at 0 has
  // already made the list one long.
  d.insertPointsAt({0, 1}, {nme::Point::make(1, 2), nme::Point::make(3, 4)}, {0, 1});
  // With true the layout is x, y, type for each point; by default it is x, y, so the caller's
  // stride is 3 or 2.
  EXPECT_EQ(d.getPointsAsArray(true), (std::vector<double>{1, 2, 0, 3, 4, 1}));
  EXPECT_EQ(d.getPointsAsArray(), (std::vector<double>{1, 2, 3, 4}));
  d.pointTypes->pop_back();  // a short type list reads 0
  EXPECT_EQ(d.getPointsAsArray(true), (std::vector<double>{1, 2, 0, 3, 4, 0}));
}

TEST(Data, TextPoints) {
  Data d;
  d.clearText();
  EXPECT_FALSE(d.textPoints);
  d.popText();
  EXPECT_FALSE(d.textPoints);
  auto t0 = TextPoint::make(0, 0, "a", 2), t1 = TextPoint::make(1, 1, std::nullopt, 1),
       t2 = TextPoint::make(2, 2, "c", 2), t3 = TextPoint::make(3, 3, "d", 0);
  // The first addText creates the list. Unlike addPoly it stores the given object itself, so the
  // caller and the record go on sharing it.
  for (auto& t : {t0, t1, t2, t3}) d.addText(t);
  EXPECT_EQ((*d.textPoints)[0], t0);  // stored itself

  // The position is written into the shared object, which is why it can be read back through t1.
  d.setTextPosition(1, nme::Point::make(7, 8));
  EXPECT_EQ(t1->x, 7);
  EXPECT_EQ(t1->y, 8);
  d.clearText(2);
  EXPECT_EQ(*d.textPoints, (TextPointList{t1, t3}));
  // Clearing without a type leaves an empty list here, unlike clearPolys(nullopt), which drops its
  // lists.
  d.clearText();
  ASSERT_TRUE(d.textPoints);
  EXPECT_TRUE(d.textPoints->empty());
  d.popText();
  EXPECT_TRUE(d.textPoints->empty());
  EXPECT_THROW(d.addText(nullptr), std::invalid_argument);
}

TEST(Data, ClonePolysSharesPolygonsAndCopiesTypes) {
  auto d = fiveOfEach();
  // Set to something other than the default so that a clone that carried the status over would be
  // noticed.
  d->status = Data::StatusBad;
  auto c = d->clonePolys();
  EXPECT_NE(c->polys, d->polys);
  // List equality compares pointers, so this proves the polygons are shared: moving a vertex
  // through the clone would move it in the source too. The list itself is new, so adding or
  // removing entries stays local.
  EXPECT_EQ(*c->polys, *d->polys);
  EXPECT_NE(c->polyTypes, d->polyTypes);
  EXPECT_EQ(*c->polyTypes, *d->polyTypes);
  EXPECT_EQ(c->status, Data::StatusUnprocessed);
  EXPECT_FALSE(c->points);
  EXPECT_FALSE(c->textPoints);
  c->polyTypes->at(0) = 99;
  EXPECT_EQ(d->polyTypes->at(0), 20);
  // Absent lists stay absent in the clone rather than turning into empty ones.
  EXPECT_FALSE(Data().clonePolys()->polys);
  EXPECT_FALSE(Data().clonePolys()->polyTypes);
}

TEST(Data, NameFromPath) {
  // Both slashes separate folders, whatever the platform. Only the last extension goes, so c.d.jpg
  // gives c.d, and only a dot after the last separator counts: dir/a.b/c gives c. A name that is
  // nothing but an extension gives an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"a\\b/c.d.jpg", "c.d"}, {"x/name", "name"}, {"x/.jpg", ""},      {"c:\\dir\\img.PNG", "img"},
      {"plain.jpg", "plain"},  {"", ""},           {"dir/a.b/c", "c"}, {"dir.d\\file", "file"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(Data::nameFromPath(path), name) << path;
}

// Every inverse pair gives back the same objects at the same indices.
TEST(Data, InversePairsRestoreIdentity) {
  struct Pair {
    const char* what;
    std::function<void(Data&)> forward, back;
  };
  Polygon extra = poly({{9, 9}, {8, 8}});
  auto text = TextPoint::make(5, 5, "new", 1);
  // Filled by a forward step and read by its back step through reference captures, so forward has
  // to run first and these lists must outlive the pairs.
  PolyList removedPolys;
  PointList removedPoints;
  TextPointList removedTexts;
  const Pair pairs[] = {
      {"addPoly / popPoly", [&](Data& d) { d.addPoly(extra, 3); }, [](Data& d) { d.popPoly(); }},
      {"addText / popText", [&](Data& d) { d.addText(text); }, [](Data& d) { d.popText(); }},
      {"deletePolys / insertPolysAt",
       [&](Data& d) {
         // The polygons are saved before deletion so that the same objects can go back. The types
         // 20, 22, 24 are those fiveOfEach() gives these positions. On the way back, index 4
         // equals the length at that moment and appends.
         removedPolys = {(*d.polys)[0], (*d.polys)[2], (*d.polys)[4]};
         d.deletePolys({0, 2, 4});
       },
       [&](Data& d) { d.insertPolysAt({0, 2, 4}, removedPolys, {20, 22, 24}); }},
      {"deletePoints / insertPointsAt",
       [&](Data& d) {
         removedPoints = {(*d.points)[1], (*d.points)[2]};
         d.deletePoints({1, 2});
       },
       [&](Data& d) { d.insertPointsAt({1, 2}, removedPoints, {11, 12}); }},
      {"deleteText / insertTextAt",
       [&](Data& d) {
         removedTexts = {(*d.textPoints)[3], (*d.textPoints)[4]};
         d.deleteText({3, 4});
       },
       [&](Data& d) { d.insertTextAt({3, 4}, removedTexts); }},
      {"rollPolys forward / back", [](Data& d) { d.rollPolys({0, 3}, 1); },
       [](Data& d) { d.rollPolys({0, 3}, 0); }},
      {"setTextPosition new / old", [](Data& d) { d.setTextPosition(2, nme::Point::make(50, 60)); },
       [](Data& d) { d.setTextPosition(2, nme::Point::make(2, -2)); }},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.what);
    auto d = fiveOfEach();
    auto before = snapshot(*d);
    p.forward(*d);
    // Guards the test itself: a forward step without effect would make the comparison after the
    // back step pass for no reason.
    EXPECT_NE(snapshot(*d), before);
    p.back(*d);
    EXPECT_EQ(snapshot(*d), before);
  }
}

TEST(Data, BadIndicesFailAndChangeNothing) {
  // The lengths in the messages are those at the failing step, not at the start: deletePolys({4,
  // 1}) takes 1 first and then finds 4 outside a length of 4, and insertPolysAt({0, 7}) meets 7 at
  // length 6. For insertion an index equal to the length is allowed, so 5 would append but 6
  // fails.
  struct Case {
    const char* what;
    std::function<void(Data&)> call;
    const char* message;  // empty: std::invalid_argument
  };
  auto pt = nme::Point::make(0, 0);
  auto poly0 = polyRef({{0, 0}});
  auto text = TextPoint::make(0, 0, "x");
  const Case cases[] = {
      {"deletePolys -1", [](Data& d) { d.deletePolys({0, -1}); }, "deletePolys - index -1 out of range (length 5)"},
      {"deletePolys at length", [](Data& d) { d.deletePolys({5}); }, "deletePolys - index 5 out of range (length 5)"},
      {"deletePolys valid only before an earlier removal", [](Data& d) { d.deletePolys({4, 1}); },
       "deletePolys - index 4 out of range (length 4)"},
      {"insertPolysAt -1", [&](Data& d) { d.insertPolysAt({-1}, {poly0}, {0}); },
       "insertPolysAt - index -1 out of range (length 5)"},
      {"insertPolysAt past the end", [&](Data& d) { d.insertPolysAt({0, 7}, {poly0, poly0}, {0, 0}); },
       "insertPolysAt - index 7 out of range (length 6)"},
      {"insertPolysAt short objects", [&](Data& d) { d.insertPolysAt({0, 1}, {poly0}, {0, 0}); },
       "insertPolysAt - 1 objects for 2 indices"},
      {"insertPolysAt short types", [&](Data& d) { d.insertPolysAt({0, 1}, {poly0, poly0}, {0}); },
       "insertPolysAt - 1 types for 2 indices"},
      {"insertPolysAt null", [&](Data& d) { d.insertPolysAt({0, 1}, {poly0, nullptr}, {0, 0}); }, ""},
      {"rollPolys -1", [](Data& d) { d.rollPolys({0, -1}, 1); }, "rollPolys - index -1 out of range (length 5)"},
      {"rollPolys at length", [](Data& d) { d.rollPolys({1, 5}, 0); }, "rollPolys - index 5 out of range (length 5)"},
      {"deletePoints -1", [](Data& d) { d.deletePoints({-1}); }, "deletePoints - index -1 out of range (length 5)"},
      {"deletePoints at length", [](Data& d) { d.deletePoints({1, 5}); },
       "deletePoints - index 5 out of range (length 5)"},
      {"deletePoints valid only before an earlier removal", [](Data& d) { d.deletePoints({4, 1}); },
       "deletePoints - index 4 out of range (length 4)"},
      {"insertPointsAt -1", [&](Data& d) { d.insertPointsAt({-1}, {pt}, {0}); },
       "insertPointsAt - index -1 out of range (length 5)"},
      {"insertPointsAt past the end", [&](Data& d) { d.insertPointsAt({6}, {pt}, {0}); },
       "insertPointsAt - index 6 out of range (length 5)"},
      {"insertPointsAt short objects", [&](Data& d) { d.insertPointsAt({0, 1}, {pt}, {0, 0}); },
       "insertPointsAt - 1 objects for 2 indices"},
      {"insertPointsAt short types", [&](Data& d) { d.insertPointsAt({0, 1}, {pt, pt}, {}); },
       "insertPointsAt - 0 types for 2 indices"},
      {"insertPointsAt null", [&](Data& d) { d.insertPointsAt({0}, {nullptr}, {0}); }, ""},
      {"setTextPosition -1", [](Data& d) { d.setTextPosition(-1, nme::Point::make()); },
       "setTextPosition - index -1 out of range (length 5)"},
      {"setTextPosition at length", [](Data& d) { d.setTextPosition(5, nme::Point::make()); },
       "setTextPosition - index 5 out of range (length 5)"},
      {"setTextPosition null", [](Data& d) { d.setTextPosition(0, nullptr); }, ""},
      {"deleteText -1", [](Data& d) { d.deleteText({-1}); }, "deleteText - index -1 out of range (length 5)"},
      {"deleteText at length", [](Data& d) { d.deleteText({5}); }, "deleteText - index 5 out of range (length 5)"},
      {"deleteText valid only before an earlier removal", [](Data& d) { d.deleteText({4, 1}); },
       "deleteText - index 4 out of range (length 4)"},
      {"insertTextAt -1", [&](Data& d) { d.insertTextAt({-1}, {text}); },
       "insertTextAt - index -1 out of range (length 5)"},
      {"insertTextAt past the end", [&](Data& d) { d.insertTextAt({5, 7}, {text, text}); },
       "insertTextAt - index 7 out of range (length 6)"},
      {"insertTextAt short objects", [&](Data& d) { d.insertTextAt({0, 1}, {text}); },
       "insertTextAt - 1 objects for 2 indices"},
      {"insertTextAt null", [&](Data& d) { d.insertTextAt({0}, {nullptr}); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = fiveOfEach();
    auto before = snapshot(*d);
    // Bad indices and mismatched counts throw out_of_range with an exact text; null objects throw
    // invalid_argument, whose text isn't checked.
    if (*c.message) {
      try {
        c.call(*d);
        ADD_FAILURE() << "no failure";
      } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    } else {
      EXPECT_THROW(c.call(*d), std::invalid_argument);
    }
    // Several cases have a valid step before the bad one, so this holds only if the whole index
    // list is checked before the first change.
    EXPECT_EQ(snapshot(*d), before);
  }

  // On absent lists every index is out of range; an empty index list is fine.
  Data empty;
  EXPECT_THROW(empty.deletePoints({0}), std::out_of_range);
  EXPECT_THROW(empty.rollPolys({0}, 1), std::out_of_range);
  EXPECT_THROW(empty.setTextPosition(0, nme::Point::make()), std::out_of_range);
  // With no indices there is nothing to check or create, so the record must still equal a fresh
  // one.
  empty.deletePolys({});
  empty.insertPointsAt({}, {}, {});
  EXPECT_EQ(snapshot(empty), snapshot(Data()));
}

TEST(Data, PopOnAbsentAndEmptyListsDoesNothing) {
  Data d;
  d.popPoly();
  d.popText();
  EXPECT_EQ(snapshot(d), snapshot(Data()));
  // Present but empty lists are the other edge: pop_back on an empty vector is undefined, so
  // popping has to test for it.
  d.polys = std::make_shared<PolyList>();
  d.polyTypes = std::make_shared<IntList>();
  d.textPoints = std::make_shared<TextPointList>();
  auto before = snapshot(d);
  d.popPoly();
  d.popText();
  EXPECT_EQ(snapshot(d), before);
}

TEST(Data, TypeListsAreTolerant) {
  Data d;
  // The lists are assigned directly, without type lists, to get a state that addPoly and
  // insertPointsAt wouldn't leave behind.
  d.points = std::make_shared<PointList>(PointList{nme::Point::make(0), nme::Point::make(1)});
  d.polys = std::make_shared<PolyList>(PolyList{polyRef({{0, 0}}), polyRef({{1, 1}})});
  // Read past the end: 0.
  EXPECT_EQ(d.pointType(1), 0);
  EXPECT_EQ(d.polyType(5), 0);
  // Written past the end: extended with zeros.
  d.insertPolysAt({2}, {polyRef({{2, 2}})}, {7});
  EXPECT_EQ(*d.polyTypes, (IntList{0, 0, 7}));
  d.insertPointsAt({2}, {nme::Point::make(2)}, {4});
  EXPECT_EQ(*d.pointTypes, (IntList{0, 0, 4}));
  // A removal past the end of a short type list leaves it.
  d.polyTypes->resize(1);
  // Three polygons stand against one type here; polygon 2 goes, and since it has no type entry the
  // single 0 stays.
  d.deletePolys({2});
  EXPECT_EQ(*d.polyTypes, (IntList{0}));
  EXPECT_EQ(d.polys->size(), 2u);

  // addPoly on lists of different lengths traces and appends all the same.
  testsupport::TraceCapture trace;
  d.addPoly(poly({{3, 3}}), 5);
  // Must stop the test on failure, since the next line reads the first entry.
  ASSERT_EQ(trace.lines.size(), 1u);
  EXPECT_NE(trace.lines[0].find(": Bad poly lengths"), std::string::npos);
  EXPECT_EQ(d.polys->size(), 3u);
  // addPoly appends to the end of each list without filling up, unlike insertPolysAt: the polygon
  // lands at index 2 and its type at index 1. popPoly takes the last entry of each list and so
  // undoes exactly that.
  EXPECT_EQ(*d.polyTypes, (IntList{0, 5}));
  d.popPoly();
  EXPECT_EQ(d.polys->size(), 2u);
  EXPECT_EQ(*d.polyTypes, (IntList{0}));
}

// The one-pass forms of ascending index lists against the plain walk.
TEST(IndexEdits, OnePassFormsMatchTheWalk) {
  // A fixed seed, with raw rng() values in place of a library distribution, gives the same rounds
  // on each platform, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    const size_t n = rng() % 12;
    std::vector<int> list(n);
    // Each value equals its position, so a wrong result shows at once which entry moved.
    for (size_t i = 0; i < n; ++i) list[i] = int(i);
    const size_t m = rng() % 6;
    // Removal: an ascending or random index list valid for the walk.
    std::vector<int> removal;
    size_t length = n;
    // Each draw is limited by the length left at that step, and the loop ends when nothing is
    // left, so the indices are valid in drawing order. The reversal below turns that into the
    // order the walk uses.
    for (size_t k = 0; k < m && length > 0; ++k, --length) removal.push_back(int(rng() % length));
    std::reverse(removal.begin(), removal.end());  // the walk takes the last first
    // Odd rounds use strictly ascending lists, for the one-pass form. They stay valid: going from
    // the back, each index is below the one just removed and so inside the shortened list.
    if (round % 2) std::sort(removal.begin(), removal.end()), removal.erase(std::unique(removal.begin(), removal.end()), removal.end());
    ASSERT_NO_THROW(edits::checkRemovals("t", removal, n));
    std::vector<int> walked = list, fast = list;
    // The reference result, one erase at a time. Testing before decrementing lets the unsigned
    // counter reach index 0 and stop.
    for (size_t k = removal.size(); k-- > 0;) walked.erase(walked.begin() + removal[k]);
    edits::removeAt(fast, removal);
    ASSERT_EQ(fast, walked);
    // What each step took, put back by the insertion walk at the same
    // indices, gives the list before the removal (an undo).
    std::vector<int> taken;
    // Positions refer to the list before removal and are matched to the index entries. For 0 to 4
    // and {3, 1} the values taken are 4 and 1; putting 4 at 3 and then 1 at 1 restores the list.
    for (int at : edits::removedPositions(removal, n)) taken.push_back(list[size_t(at)]);
    edits::insertAt(walked, removal, taken, -1);
    ASSERT_EQ(walked, list);
    walked = fast;

    std::vector<int> insertion, items;
    length = n;
    // The modulus is length + 1 so that appending is drawn too. Items start at 100, above any
    // value in the list, which keeps inserted and original entries apart.
    for (size_t k = 0; k < m; ++k, ++length) insertion.push_back(int(rng() % (length + 1))), items.push_back(100 + int(k));
    if (round % 2) {
      std::sort(insertion.begin(), insertion.end());
      // Raises repeats to make the list strictly ascending: 2, 2, 3 becomes 2, 3, 4. After
      // sorting, entry k is at most n + k, and one more than its predecessor is too, so each index
      // still fits the length at its step.
      for (size_t k = 1; k < insertion.size(); ++k) insertion[k] = std::max(insertion[k], insertion[k - 1] + 1);
    }
    ASSERT_NO_THROW(edits::checkInsertions("t", insertion, n));
    walked = list;
    fast = list;
    for (size_t k = 0; k < insertion.size(); ++k) walked.insert(walked.begin() + insertion[k], items[k]);
    // The -1 occurs neither in the list nor among the items, so it would show in the comparison if
    // it got into the result.
    edits::insertAt(fast, insertion, items, -1);
    ASSERT_EQ(fast, walked);
  }
}
