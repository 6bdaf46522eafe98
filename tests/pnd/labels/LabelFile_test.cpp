/*
 * Pins down the text form of a label record and what saving and reading do with files on disk.
 * Records built in memory are compared with a golden text, hand-written texts are read and checked
 * member by member, and saved files are read back. A table of small inputs covers defaults,
 * conversions and failures, where a failed read must leave one trace line and the file's path in
 * damagedFile. The last tests follow a damaged file from the read that finds it to the save that
 * keeps a copy before writing over it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/Data.h"
#include "tests/pnd/labels/LabelFileFixture.h"
#include "tests/pnd/labels/LabelFixtures.h"

using namespace pnd;
using namespace labels_test;

namespace {

// A record with every member of the label file.
DataRef everyMember() {
  auto d = Data::make();
  d->status = Data::StatusUnverified;
  d->use = Data::UseTesting;
  d->srcWidth = 4000;
  d->srcHeight = 3000;
  d->scale0 = 12.5;
  d->scale1 = 30.0;
  // These coordinates are hard to write: NaN has no form as a JSON number, -0.0 has a sign that is
  // easily lost, and 1e-7 needs an exponent.
  d->points = std::make_shared<PointList>(
      PointList{nme::Point::make(1.5, 2), nme::Point::make(NAN, 10.5), nme::Point::make(-0.0, 1e-7)});
  d->pointTypes = std::make_shared<IntList>(IntList{0, 3});  // the third point's type is past the end
  // The values probe the 15 significant digits the writer keeps. 0.1 + 0.2 is not exactly 0.3 as a
  // double but comes out as 0.3, 123456789012345 just fits, and 1e15 needs the exponent form.
  d->rects = std::make_shared<RectList>(RectList{std::make_shared<nme::Rectangle>(0.1 + 0.2, 2, 10, 20),
                                                 std::make_shared<nme::Rectangle>(123456789012345.0, -4, 1e15, 0.1)});
  // The quote, the line break and the control character all have to be escaped in JSON. The next
  // text point has no text at all, which must stay distinct from an empty one.
  d->addText(TextPoint::make(5, 6, "a \"q\"\n\x01", 1));
  d->addText(TextPoint::make(7, 8, std::nullopt));
  d->addPoly(poly({{0, 0}, {10, 0}, {10, 5.25}}), 1);
  // A polygon without vertices still takes a place in the list, so its type 2 stays at the same
  // index.
  d->addPoly(Polygon{}, 2);
  d->set_mainCircle(std::make_shared<Circle>(1, 2, 3, 4));
  // An empty name is present, not absent, and has to survive the round trip as such.
  d->imageName = "";
  d->imageClass = "brood";
  d->depth0 = -1.25;
  d->depth1 = 100;
  d->trayId = "T7";
  return d;
}

// readAll() gives an empty string for a file it cannot open, so a missing golden file shows up as
// a failed comparison.
std::string golden(const std::string& name) { return readAll(std::string(LABELS_TEST_DATA) + "/" + name); }

// Values, list presence, types and order, without identity.
void expectSameLabels(const Data& a, const Data& b) {
  // Equal text is not enough. An absent list and an empty one write the same for everything but
  // the points, so the presence of each list is compared on its own below.
  EXPECT_EQ(a.toJson(), b.toJson());
  EXPECT_EQ(bool(a.points), bool(b.points));
  EXPECT_EQ(bool(a.pointTypes), bool(b.pointTypes));
  EXPECT_EQ(bool(a.polys), bool(b.polys));
  EXPECT_EQ(bool(a.polyTypes), bool(b.polyTypes));
  EXPECT_EQ(bool(a.rects), bool(b.rects));
  EXPECT_EQ(bool(a.textPoints), bool(b.textPoints));
  EXPECT_EQ(bool(a.circles), bool(b.circles));
  EXPECT_EQ(a.imageName, b.imageName);
  EXPECT_EQ(a.imageClass, b.imageClass);
  EXPECT_EQ(a.trayId, b.trayId);
}

}  // namespace

TEST(LabelFileText, EveryMemberMatchesTheGoldenFile) {
  EXPECT_EQ(everyMember()->toJson(), golden("every_member.crv"));
}

TEST(LabelFileText, DefaultsAndEmptyListsWriteOnlyTheFourCodes) {
  // The indentation is one blank per level, and no line break follows the last brace.
  const std::string bare = "{\n \"status\": 1,\n \"use\": 1,\n \"srcWidth\": 0,\n \"srcHeight\": 0\n}";
  EXPECT_EQ(Data().toJson(), bare);
  Data empty;
  empty.rects = std::make_shared<RectList>();
  empty.polys = std::make_shared<PolyList>();
  empty.polyTypes = std::make_shared<IntList>();
  empty.textPoints = std::make_shared<TextPointList>();
  empty.circles = std::make_shared<CircleList>();
  empty.depth0 = -0.0;  // counts as 0
  // 10 and 20 are the default scales. Setting them explicitly must not make them appear in the
  // text.
  empty.scale0 = 10;
  empty.scale1 = 20;
  EXPECT_EQ(empty.toJson(), bare);
}

// A point list, even an empty one, decides what an image's count counts
// (its points, else its polygons and text points): an image whose cells
// were all deleted, with a test's "missing" marker left, counted 0 and read
// back as 1, so the tile, the catalog and the report changed at the next
// start.  The empty list is written, and read back as one.
TEST_F(LabelFolder, AnEmptyPointListReadsBackAndKeepsTheCount) {
  auto d = Data::make();
  d->points = std::make_shared<PointList>();
  d->pointTypes = std::make_shared<IntList>();
  d->addText(TextPoint::make(5, 6, "missing", 2));
  // The point list is there, so its 0 entries are the count. Without the list the one text point
  // would be counted instead and give 1.
  ASSERT_EQ(SourceInfo::countOf(*d), 0);
  const std::string file = path("img.crv");
  ASSERT_TRUE(d->save(file));
  EXPECT_NE(readAll(file).find("\"points\": []"), std::string::npos) << readAll(file);
  auto back = Data::fromJson(file);
  ASSERT_TRUE(back->points);
  EXPECT_TRUE(back->points->empty());
  EXPECT_EQ(SourceInfo::countOf(*back), 0);
  EXPECT_EQ(back->toJson(), d->toJson());
}

TEST_F(LabelFolder, ReadingCases) {
  // The case below keeps only a pointer to these characters, so the string has to live as long as
  // the table.
  const std::string deep(300, '[');
  struct Case {
    const char* what;
    const char* text;
    // Looks at the record that was read. An ASSERT that fails in here leaves only this function,
    // so the trace checks in the loop still run.
    std::function<void(const Data&)> check;
    bool traced;
  } cases[] = {
      {"no status, no unverified: good", R"({"use": 2})", [](const Data& d) { EXPECT_EQ(d.status, 3); }, false},
      {"unverified false: unverified", R"({"unverified": false})", [](const Data& d) { EXPECT_EQ(d.status, 2); },
       false},
      {"unverified null counts as absent", R"({"unverified": null})",
       [](const Data& d) { EXPECT_EQ(d.status, 3); }, false},
      {"status wins", R"({"unverified": true, "status": 4})", [](const Data& d) { EXPECT_EQ(d.status, 4); }, false},
      {"short polyTypes give 0",
       R"({"polys": [[{"x": 1, "y": 2}], [], [{"x": 3}]], "polyTypes": [5]})",
       [](const Data& d) {
         // Three polygons meet one type, so the types are filled up to 5, 0, 0. The vertex {"x":
         // 3} has no y and reads as (3, 0).
         ASSERT_EQ(d.polys->size(), 3u);
         EXPECT_EQ(*d.polyTypes, (IntList{5, 0, 0}));
         EXPECT_EQ(coords(*(*d.polys)[2]), (std::vector<std::pair<double, double>>{{3, 0}}));
       },
       false},
      {"trayRect replaces the first of rects",
       R"({"trayRect": {"x": 1, "y": 2, "w": 3, "h": 4}, "rects": [{"x": 9, "y": 9, "width": 9, "height": 9}, {"x": 8, "y": 8, "width": 8, "height": 8}]})",
       [](const Data& d) {
         // trayRect takes index 0 although it stands before rects in the text, so the result does
         // not depend on the order of the keys. The 9s are gone and the second rectangle is
         // untouched.
         ASSERT_EQ(d.rects->size(), 2u);
         EXPECT_EQ(*(*d.rects)[0], nme::Rectangle(1, 2, 3, 4));
         EXPECT_EQ(*(*d.rects)[1], nme::Rectangle(8, 8, 8, 8));
       },
       false},
      {"trayRect alone makes the list", R"({"trayRect": {"x": 1, "w": 3}})",
       [](const Data& d) {
         ASSERT_EQ(d.rects->size(), 1u);
         EXPECT_EQ(*(*d.rects)[0], nme::Rectangle(1, 0, 3, 0));
       },
       false},
      {"missing t and type read 0",
       R"({"points": [{"x": 1, "y": 2}], "pointTypes": [7], "textPoints": [{"x": 3, "y": 4, "text": "a"}]})",
       [](const Data& d) {
         // The type of a point comes from its own t. The separate pointTypes key is passed over,
         // so the result is 0 and not 7.
         EXPECT_EQ(*d.pointTypes, IntList{0});
         EXPECT_EQ((*d.textPoints)[0]->type, 0);
         EXPECT_EQ((*d.textPoints)[0]->text, "a");
       },
       false},
      {"integers: 2.9 reads 2, 1e12 saturates, -1e12 too",
       R"({"status": 2.9, "srcWidth": 1e12, "srcHeight": -1e12, "points": [{"t": -3.7, "x": 0, "y": 0}]})",
       [](const Data& d) {
         // Fractions are cut toward zero, so 2.9 gives 2 and -3.7 gives -3 rather than -4. Values
         // outside the 32-bit range stop at its ends instead of wrapping.
         EXPECT_EQ(d.status, 2);
         EXPECT_EQ(d.srcWidth, 2147483647);
         // Written as a subtraction because 2147483648 alone does not fit an int.
         EXPECT_EQ(d.srcHeight, -2147483647 - 1);
         EXPECT_EQ(*d.pointTypes, IntList{-3});
       },
       false},
      {"null members count as absent",
       R"({"points": null, "scale0": null, "imageName": null, "trayId": null, "status": null, "unverified": 0})",
       [](const Data& d) {
         EXPECT_FALSE(d.points);
         EXPECT_EQ(d.scale0, 10);
         EXPECT_FALSE(d.imageName);
         // The null status is passed over and unverified decides. Its 0 is a value and not null,
         // so it counts as present and gives 2, where an absent one would give 3.
         EXPECT_EQ(d.status, 2);
       },
       false},
      {"a null coordinate reads 0", R"({"points": [{"t": 1, "x": null, "y": 5}]})",
       [](const Data& d) { EXPECT_EQ(d.getPointsAsArray(true), (std::vector<double>{0, 5, 1})); }, false},
      {"an empty list is present; polygons are made by the first one",
       R"({"polys": [], "polyTypes": [], "circles": [], "points": []})",
       [](const Data& d) {
         // The two polygon lists come into being with the first polygon, so an empty polys leaves
         // both null. Circles and points get their list even when it is empty.
         EXPECT_FALSE(d.polys);
         EXPECT_FALSE(d.polyTypes);
         ASSERT_TRUE(d.circles);
         EXPECT_TRUE(d.circles->empty());
         ASSERT_TRUE(d.points);
         ASSERT_TRUE(d.pointTypes);
       },
       false},
      {"points that are not a list: the defaults, traced", R"({"points": 5, "status": 4})",
       [](const Data& d) { EXPECT_EQ(snapshot(d), snapshot(Data())); }, true},
      {"a failure keeps what came before it",
       R"({"rects": [{"x": 1}], "points": [{"x": 1, "y": 1}, 7], "status": 4, "use": 0})",
       [](const Data& d) {
         // Members are read in a fixed order, not in that of the text. The first point is stored,
         // the 7 stops the reading, and the rects, status and use are never reached although the
         // rects stand first in the file.
         EXPECT_EQ(d.points->size(), 1u);
         EXPECT_EQ(d.pointTypes->size(), 1u);
         EXPECT_FALSE(d.rects);  // read after the points
         EXPECT_EQ(d.status, 1);
         EXPECT_EQ(d.use, 1);
       },
       true},
      {"a string where a number belongs", R"({"srcWidth": "12"})",
       [](const Data& d) { EXPECT_EQ(d.srcWidth, 0); }, true},
      {"a number where a string belongs", R"({"imageName": 3})", [](const Data& d) { EXPECT_FALSE(d.imageName); },
       true},
      {"not an object", R"([1, 2])", [](const Data& d) { EXPECT_EQ(snapshot(d), snapshot(Data())); }, true},
      {"not JSON", "{\"status\": 2,", [](const Data& d) { EXPECT_EQ(snapshot(d), snapshot(Data())); }, true},
      {"nested too deep", deep.c_str(), [](const Data&) {}, true},
      {"the JSON null", "null", [](const Data& d) { EXPECT_EQ(snapshot(d), snapshot(Data())); }, false},
      {"a byte order mark, tabs and CRLF line ends, as other editors save it",
       "\xEF\xBB\xBF{\r\n\t\"status\": 4,\r\n\t\"srcWidth\": 640\r\n}\r\n",
       [](const Data& d) {
         // The three bytes of the mark before the brace must be skipped, or the text would be
         // rejected as not being JSON.
         EXPECT_EQ(d.status, 4);
         EXPECT_EQ(d.srcWidth, 640);
       },
       false},
      {"escaped non-ASCII text, a surrogate pair included",
       R"({"imageName": "\u00e9t\u00e9.jpg", "textPoints": [{"x": 1, "y": 2, "text": "\ud83d\ude00 \/"}]})",
       [](const Data& d) {
         EXPECT_EQ(d.imageName, "\xC3\xA9t\xC3\xA9.jpg");
         EXPECT_EQ((*d.textPoints)[0]->text, "\xF0\x9F\x98\x80 /");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    traces().clear();
    const std::string file = write("case.crv", c.text);
    auto d = Data::fromJson(file);
    c.check(*d);
    // The trace and damagedFile go together: a case has both or neither. The JSON null is among
    // those with neither, although it yields only the defaults.
    if (c.traced) {
      ASSERT_EQ(traces().size(), 1u);
      EXPECT_NE(traces()[0].find(": Could not load point data from:" + file + ":"), std::string::npos) << traces()[0];
      EXPECT_EQ(d->damagedFile, file);
    } else {
      EXPECT_TRUE(traces().empty());
      EXPECT_FALSE(d->damagedFile);
    }
  }
}

TEST_F(LabelFolder, NoFileGivesTheDefaultsSilently) {
  // An empty path and a path without a file both mean that there are no labels yet, which is not
  // damage.
  for (const std::string& p : {std::string(), path("missing.crv")}) {
    auto d = Data::fromJson(p);
    EXPECT_EQ(snapshot(*d), snapshot(Data()));
    EXPECT_FALSE(d->damagedFile);
  }
  EXPECT_TRUE(traces().empty());
}

TEST_F(LabelFolder, HandWrittenFileInAnotherOrder) {
  const std::string file = write("hand.crv", R"({
  "trayId": "A1", "depth1": 2.5, "unverified": "yes",
  "polyTypes": [4, 6],
  "polys": [[{"y": 1, "x": 2}, {"x": 3, "y": 4}, {"x": 5, "y": 6}], [{"x": 0, "y": 0}]],
  "circles": [{"y1": 4, "y0": 3, "x1": 2, "x0": 1}],
  "trayRect": {"h": 40, "w": 30, "y": 20, "x": 10},
  "textPoints": [{"type": 2, "text": "12.5", "y": 7, "x": 6}],
  "points": [{"y": 2, "x": 1, "t": 1}, {"x": 3, "y": 4, "t": 2}],
  "srcHeight": 480, "srcWidth": 640, "use": 4, "scale1": 25, "imageName": "img.jpg"
})");
  auto d = Data::fromJson(file);
  EXPECT_TRUE(traces().empty());
  // There is no status here, so unverified decides. The string "yes" counts as present, just as
  // false does, and gives the unverified status.
  EXPECT_EQ(d->status, Data::StatusUnverified);
  EXPECT_EQ(d->use, 4);
  EXPECT_EQ(d->srcWidth, 640);
  EXPECT_EQ(d->srcHeight, 480);
  EXPECT_EQ(d->scale1, 25);
  EXPECT_EQ(d->depth1, 2.5);
  EXPECT_EQ(d->trayId, "A1");
  EXPECT_EQ(d->imageName, "img.jpg");
  EXPECT_FALSE(d->imageClass);
  // With true, each point gives three numbers: x, y and its type. The second point names its keys
  // in another order and still gives 3, 4, 2.
  EXPECT_EQ(d->getPointsAsArray(true), (std::vector<double>{1, 2, 1, 3, 4, 2}));
  EXPECT_EQ(*d->polyTypes, (IntList{4, 6}));
  EXPECT_EQ(coords(*(*d->polys)[0]), (std::vector<std::pair<double, double>>{{2, 1}, {3, 4}, {5, 6}}));
  // The file has no rects, so the main rectangle comes from trayRect alone, with w as the width
  // and h as the height.
  EXPECT_EQ(*d->get_mainRect(), nme::Rectangle(10, 20, 30, 40));
  auto c = d->get_mainCircle();
  EXPECT_EQ(std::vector<double>({c->x0, c->y0, c->x1, c->y1}), (std::vector<double>{1, 3, 2, 4}));
  ASSERT_EQ(d->textPoints->size(), 1u);
  EXPECT_EQ((*d->textPoints)[0]->toString(), "Text(6,7,2,12.5)");
}

TEST_F(LabelFolder, SaveThenReadGivesTheSameRecord) {
  auto d = everyMember();
  const std::string file = path("img.crv");
  ASSERT_TRUE(d->save(file));
  EXPECT_EQ(readAll(file), golden("every_member.crv"));
  auto back = Data::fromJson(file);
  EXPECT_TRUE(traces().empty());
  // The NaN coordinate comes back as 0, -0 as 0, and the short type list
  // is filled.
  (*d->points)[1]->x = 0;
  (*d->points)[2]->x = 0;
  d->pointTypes->push_back(0);
  expectSameLabels(*back, *d);
  EXPECT_EQ(*back->pointTypes, (IntList{0, 3, 0}));
  EXPECT_EQ((*back->textPoints)[0]->text, "a \"q\"\n\x01");
  // The absent text was written as null and must not come back as an empty string.
  EXPECT_FALSE((*back->textPoints)[1]->text);
  EXPECT_TRUE((*back->polys)[1]->empty());
  EXPECT_EQ(back->imageName, "");
  // Neither a temporary nor a backup may remain after a save that went well.
  EXPECT_EQ(names(), std::vector<std::string>{"img.crv"});
}

TEST_F(LabelFolder, SaveFailuresGoToTheCallbackOnly) {
  const std::string plain = write("plain.txt", "x");
  // Both targets must fail: one lies in a folder that does not exist, which save() does not
  // create, and the other needs a folder where there is a plain file.
  const std::string targets[] = {path("missing/img.crv"), plain + "/img.crv"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    Data d;
    std::vector<std::string> errors;
    EXPECT_FALSE(d.save(target, Data::StatusBad, [&](const std::string& e) { errors.push_back(e); }));
    EXPECT_EQ(d.status, Data::StatusBad);  // set even though the write failed
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the prefix. The next line
    // checks that a reason follows it.
    EXPECT_EQ(errors[0].rfind("Could not save : ", 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), std::string("Could not save : ").size());
    EXPECT_FALSE(d.save(target));  // silent without a callback
  }
  EXPECT_TRUE(traces().empty());
  EXPECT_EQ(names(), std::vector<std::string>{"plain.txt"});

  // The status given is written.
  Data d;
  ASSERT_TRUE(d.save(path("s.crv"), 4));
  EXPECT_EQ(Data::fromJson(path("s.crv"))->status, 4);
}

TEST_F(LabelFolder, SaveWritesThroughASymbolicLink) {
  std::filesystem::create_directories(dir / "real");
  const std::string target = write("real/img.crv", "old");
  // If the save put its new file in place of the link, the link would become a plain file and the
  // real one would still say "old".
  std::filesystem::create_symlink(target, dir / "link.crv");
  Data d;
  d.status = Data::StatusGood;
  ASSERT_TRUE(d.save(path("link.crv")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.crv"));
  EXPECT_EQ(readAll(target), d.toJson());
}

TEST_F(LabelFolder, DamagedFileIsKeptBeforeTheFirstSave) {
  const std::string damaged = "{\"points\": [{\"x\": 1, \"y\": 2}, {\"x\": 3, \"y\"";
  const std::string file = write("img.crv", damaged);
  // The first backup name is taken, so the copy has to go to .bak1 and the older backup must stay
  // as it is.
  write("img.crv.bak", "an older backup");
  auto d = Data::fromJson(file);
  ASSERT_EQ(traces().size(), 1u);
  traces().clear();

  ASSERT_TRUE(d->save(file));
  EXPECT_EQ(readAll(path("img.crv.bak")), "an older backup");
  EXPECT_EQ(readAll(path("img.crv.bak1")), damaged);
  EXPECT_EQ(readAll(file), d->toJson());
  ASSERT_EQ(traces().size(), 1u);
  EXPECT_NE(traces()[0].find("img.crv.bak1"), std::string::npos);

  // Only once, and only over that file.
  traces().clear();
  ASSERT_TRUE(d->save(file));
  // This record comes from a damaged file but is saved under another path. other.crv is not
  // written over, so there is nothing to keep and no trace.
  auto other = Data::fromJson(write("other.crv", "not json"));
  traces().clear();
  ASSERT_TRUE(other->save(path("elsewhere.crv")));
  EXPECT_TRUE(traces().empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere.crv", "img.crv", "img.crv.bak", "img.crv.bak1", "other.crv"}));

  // A good file is saved over without a copy.
  auto good = Data::fromJson(file);
  ASSERT_TRUE(good->save(file));
  EXPECT_EQ(names().size(), 5u);
}

// A record that was not read from the damaged file (a batch result, a new
// record the edit session made) is saved over it too: the copy is kept all
// the same, once; a file that reads well again is saved over without one.
TEST_F(LabelFolder, ADamagedFileIsKeptWhicheverRecordIsSavedOverIt) {
  const std::string damaged = "{\"status\": 3, \"points\": [{\"x\": 1, \"y\": 2}, {\"x\": 3,";
  const std::string file = write("img.crv", damaged);
  // The record is dropped at once, so its damagedFile cannot be what makes the save below keep a
  // copy.
  Data::fromJson(file);
  traces().clear();

  // The same file under another spelling of its path.
  auto fresh = Data::make();
  fresh->status = Data::StatusUnverified;
  ASSERT_TRUE(fresh->save(path("./img.crv")));
  EXPECT_EQ(readAll(path("img.crv.bak")), damaged);
  EXPECT_EQ(readAll(file), fresh->toJson());
  ASSERT_EQ(traces().size(), 1u);
  // The copy is named after the path as it was given to save(), with the "./" still in it, though
  // it lands beside the same file.
  EXPECT_NE(traces()[0].find("Kept the unreadable label file as " + path("./img.crv") + ".bak"), std::string::npos) << traces()[0];
  // The file now holds what the first save wrote, so a second record saved over it must not add a
  // .bak1.
  ASSERT_TRUE(Data::make()->save(file));
  EXPECT_EQ(names(), (std::vector<std::string>{"img.crv", "img.crv.bak"}));

  // Damaged, then mended by hand and read again: nothing to keep.
  write("other.crv", "not json");
  Data::fromJson(path("other.crv"));
  write("other.crv", "{\"status\": 2}");
  EXPECT_EQ(Data::fromJson(path("other.crv"))->status, Data::StatusUnverified);
  ASSERT_TRUE(Data::make()->save(path("other.crv")));
  EXPECT_EQ(names(), (std::vector<std::string>{"img.crv", "img.crv.bak", "other.crv"}));
}
