// The sub-rectangle export: the patch geometry, the class resolution of the
// three modes, numbered patches with their texts, mask sets with class
// colours and direction greys, rotated patches, cancel and failures.

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "platform/io/ReplaceFile.h"
#include "pnd/SubrectangleExporter.h"
#include "tests/pnd/exports/ExportFixture.h"

namespace pnd::exporttest {
namespace {

// ---- patch geometry

TEST(SubrectGeometryTest, FindAngleTakesTheNarrowestWholeDegree) {
  const double r30 = std::numbers::pi / 6;
  // Rotates about the origin by 30 degrees, so (10, 0) lands near (8.66, 5); lengths stay the same
  // and only the expected angle changes.
  auto turned = [&](double x, double y) -> std::pair<double, double> {
    return {x * std::cos(r30) - y * std::sin(r30), x * std::sin(r30) + y * std::cos(r30)};
  };
  // The angle is in radians and points along the length, with the width measured across it. The
  // square is 4 wide at 0 and again at 90 degrees, and the first of the two is expected.
  struct Case {
    const char* name;
    PolygonRef points;
    double angle, width, length;
  } cases[] = {
      {"rectangle", polygon({{0, 0}, {10, 0}, {10, 2}, {0, 2}}), 0, 2, 10},
      {"turned by 30 degrees", polygon({turned(0, 0), turned(10, 0), turned(10, 2), turned(0, 2)}), r30, 2, 10},
      {"square: the first of equal widths", polygon({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), 0, 4, 4},
      {"two points", polygon({{0, 0}, {10, 0}}), 0, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is indexed: 0 and 1 hold the centre, 2 the length, 3 the width and 4 the angle.
    const auto info = SubrectangleExporter::findAngle(*c.points, 0, false);
    EXPECT_NEAR(info[4], c.angle, 1e-12);
    EXPECT_NEAR(info[3], c.width, 1e-9);
    EXPECT_NEAR(info[2], c.length, 1e-9);
  }
  // The centre of the 10 by 2 rectangle is (10 / 2, 2 / 2) = (5, 1).
  const auto info = SubrectangleExporter::findAngle(*cases[0].points, 0, false);
  EXPECT_EQ(info[0], 5);
  EXPECT_EQ(info[1], 1);
}

TEST(SubrectGeometryTest, InvertedYDescribesThePolygonInImageRows) {
  const int height = 50;
  // A slanted outline, because an upright box would keep its angle under a flip. With height 50
  // the vertex (3, 10) becomes (3, 40), and both routes have to agree in all five values.
  auto stored = polygon({{3, 10}, {20, 16}, {18, 22}, {2, 14}});
  Polygon rows;
  for (auto& p : *stored) rows.push_back(nme::Point::make(p->x, height - p->y));
  const auto a = SubrectangleExporter::findAngle(*stored, height, true);
  const auto b = SubrectangleExporter::findAngle(rows, height, false);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(a[size_t(i)], b[size_t(i)], 1e-9) << i;
}

nme::BitmapDataRef gradientImage(int w, int h) {
  // Red is x * 2 and blue y * 2 without a mask, so sides must stay within 128 pixels: y = 128
  // would give 256 and spill into green.
  auto image = nme::BitmapData::create(w, h, false, 0xFF000000);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image->setPixel32(x, y, 0xFF000000u | uint32_t(x * 2) << 16 | uint32_t(y * 2));
  return image;
}

TEST(SubrectGeometryTest, GetPatchCopiesTheBoxWithExclusiveFarEdges) {
  auto image = gradientImage(120, 100);
  // Coordinates are cut to whole pixels: x runs from 2 to 8 and y from 3 to 9, which makes 6 by 6
  // with column 8 and row 9 left out.
  auto points = polygon({{2.7, 3.2}, {8.9, 9.99}});
  auto patch = SubrectangleExporter::getPatch(*image, *points, false);
  ASSERT_TRUE(patch);
  EXPECT_EQ(std::make_pair(patch->width(), patch->height()), std::make_pair(6, 6));
  EXPECT_EQ(patch->getPixel32(0, 0), image->getPixel32(2, 3));
  auto inverted = SubrectangleExporter::getPatch(*image, *points, true);
  ASSERT_TRUE(inverted);
  EXPECT_EQ(std::make_pair(inverted->width(), inverted->height()), std::make_pair(6, 6));
  // With height 100 the y range becomes 90.01 to 96.8, so the top row is 90 and six rows remain.
  EXPECT_EQ(inverted->getPixel32(0, 0), image->getPixel32(2, 90));

  // Partly outside: the full box, zeros where the image ends.
  auto outside = SubrectangleExporter::getPatch(*image, *polygon({{-5, -5}, {5, 5}}), false);
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->width(), 10);
  EXPECT_EQ(outside->getPixel32(0, 0), 0xFF000000u) << "black: the image is opaque";
  // The box starts at -5, so patch pixel (6, 7) is image pixel (6 - 5, 7 - 5) = (1, 2).
  EXPECT_EQ(outside->getPixel32(6, 7), image->getPixel32(1, 2));

  // One row, or a damaged coordinate: no patch.
  EXPECT_FALSE(SubrectangleExporter::getPatch(*image, *polygon({{1, 4}, {9, 4.5}}), false));
  // 1e300 is a finite double but far outside the range of int, so it must be turned down before it
  // is used as a pixel position. In the check above, 4 and 4.5 both cut to row 4, which leaves no
  // height.
  EXPECT_FALSE(SubrectangleExporter::getPatch(*image, *polygon({{1, 4}, {1e300, 9}}), false));
}

TEST(SubrectGeometryTest, RotatedPatchRunsAgainstTheOrientation) {
  auto image = gradientImage(40, 20);
  // Twenty long and four wide at angle 0, so the patch has the size of the box and differs from a
  // plain crop only by the half turn.
  auto rect = polygon({{10, 5}, {30, 5}, {30, 9}, {10, 9}});
  const auto info = SubrectangleExporter::findAngle(*rect, 20, false);
  auto patch = SubrectangleExporter::getRotatedPatch(*image, info);
  ASSERT_TRUE(patch);
  EXPECT_EQ(std::make_pair(patch->width(), patch->height()), std::make_pair(20, 4));
  // The half turn: the patch's left edge shows the polygon's right end.
  const uint32_t left = (patch->getPixel32(1, 2) >> 16) & 0xFF, right = (patch->getPixel32(18, 2) >> 16) & 0xFF;
  // The middle of patch column 1 is 1.5 from the left, which after the half turn is x = 30 - 1.5 =
  // 28.5. Column 18 likewise maps to 30 - 18.5 = 11.5. Red is twice x, and the tolerance of 2
  // allows for sampling between pixels.
  EXPECT_NEAR(left, 2 * 28.5, 2);
  EXPECT_NEAR(right, 2 * 11.5, 2);
  // A two-point line has a length but no width, so there is nothing to cut.
  EXPECT_FALSE(SubrectangleExporter::getRotatedPatch(
      *image, SubrectangleExporter::findAngle(*polygon({{0, 0}, {10, 0}}), 20, false)));
}

// ---- the exporter

LabelInfoRef category(const std::string& name, int id) { return LabelInfo::make(name, LabelType::LabelPoly, 0, id); }

TEST(SubrectClassesTest, ModesNeedTheirClasses) {
  auto list = [](std::vector<std::string> names) {
    LabelInfoList out;
    for (size_t i = 0; i < names.size(); ++i) out.push_back(category(names[i], int(i)));
    return out;
  };
  // Has "Big From" but no "Big To". The list two rows further down has both of these but no "To",
  // and is refused with the from/to message instead.
  const std::vector<std::string> six = {"From", "To", "Edge", "Block", "On Core", "Big From"};
  struct Case {
    std::string mode;
    LabelInfoList labels;
    std::string failure;  // "" : accepted
  } cases[] = {
      {"from/to", list({"From", "To"}), ""},
      {"from/to", list({"From"}), "Could not find from/to classes"},
      {"from/to/edge/block/core", list(six), "Could not find edge/block/core classes"},
      {"from/to/edge/block/core", list({"From", "Edge", "Block", "On Core", "Big From", "Big To"}),
       "Could not find from/to classes"},
      {"Core", list({"From", "To"}), "Invalid class name"},
      {"From", list({"From"}), ""},  // a single-class mode named like a from/to class
  };
  pndtest::TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.failure);
    try {
      auto exporter = SubrectangleExporter::create({.labels = c.labels, .mode = c.mode, .dir = dir.path()});
      // Reached only when create accepts the labels, so a case that should have thrown fails here
      // instead of passing unnoticed.
      EXPECT_EQ(c.failure, "");
      EXPECT_EQ(exporter->getPercent(), 100) << "no sources: finished at once";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.failure);
    }
  }
  // A from/to export makes this folder even without sources; the single-class exports further down
  // list no "masks".
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/masks"));
}

// Adds a wait for one whole export and the three label classes. The replace hook is process-wide
// state that a test may point at its own locals, so TearDown clears it even when an assertion
// ended the test early.
class SubrectExportTest : public ExportTest {
 protected:
  void TearDown() override {
    corvane::io::testing::setReplaceHook(nullptr);
    ExportTest::TearDown();
  }
  // The ids are what addPoly takes as type: 0 is From, 1 is To and 2 is Core.
  LabelInfoList labels = {category("From", 0), category("To", 1), category("Core", 2)};

  std::shared_ptr<SubrectangleExporter> runExport(SubrectangleExporter::Args args) {
    bool finished = false;
    // Replaces an onDone set by the caller, since the wait below depends on this one. The exporter
    // is returned so that tests can read outputId and failure after the run.
    args.onDone = [&] { finished = true; };
    auto exporter = SubrectangleExporter::create(std::move(args));
    pumpUntil([&] { return finished; });
    return exporter;
  }
};

TEST_F(SubrectExportTest, FromToPatchesAreNumberedWithTheNearestTexts) {
  makeSources({{.name = "a", .width = 64, .height = 48}, {.name = "b", .width = 64, .height = 48}}, "png");
  addPoly(0, 0, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});  // 0 -> "12.5"
  addPoly(0, 0, {{5, 30}, {15, 30}});                       // one row: number 1 used, no file
  addPoly(0, 2, {{1, 1}, {9, 9}});                          // another class
  addPoly(0, 1, {{30, 10}, {40, 10}, {40, 25}});            // 2 -> "13"
  // The two texts are equally far from x = 25. The first polygon lies wholly left of that line and
  // the triangle wholly right of it, so the pairing is clear from any point of theirs.
  addText(0, 12, 8, "12.5");
  addText(0, 38, 8, "13");
  addPoly(1, 0, {{10, 10}, {20, 10}, {20, 20}});  // no text labels at all: no patch
  auto exporter = runExport({.sources = sources, .labels = labels, .mode = "from/to", .dir = out, .doSubs = true});
  EXPECT_EQ(readText(out + "/strings.json"), R"({"0":"12.5","2":"13"})");
  EXPECT_EQ(listing(out), (std::vector<std::string>{"img0.jpg", "img2.jpg", "masks", "strings.json"}));
  EXPECT_TRUE(traced("null patch?"));
  auto patch = readImage(out + "/img2.jpg");
  ASSERT_TRUE(patch);
  // The patch is the upright bounding box of the triangle: 40 - 30 = 10 wide and 25 - 10 = 15
  // high, without any turning.
  EXPECT_EQ(std::make_pair(patch->width(), patch->height()), std::make_pair(10, 15));
  EXPECT_TRUE(listing(out + "/masks").empty());
  // The next free number. 0, 1 and 2 are used, with 1 spent on the polygon without a patch; the
  // Core polygon and the source without texts took none.
  EXPECT_EQ(exporter->outputId, 3);
}

TEST_F(SubrectExportTest, TheLastCategoryOfANameWinsAndInvertedRowsAreCut) {
  makeSources({{.name = "a", .width = 64, .height = 48}}, "png");
  addPoly(0, 0, {{10, 10}, {20, 10}, {20, 20}});  // the first "From": not exported
  addPoly(0, 5, {{30, 38}, {40, 38}, {40, 28}});  // the second "From": rows 10 to 20 of the image
  addText(0, 30, 38, "7");
  // Both entries are named "From", with ids 0 and 5. The later id replaces the earlier one, so
  // polygons of type 0 no longer belong to the export.
  LabelInfoList twice = {category("From", 0), category("To", 1), category("From", 5)};
  runExport({.sources = sources, .invertY = true, .labels = twice, .mode = "from/to", .dir = out, .doSubs = true});
  // The exported polygon has number 0, which shows that the type 0 polygon before it used up no
  // number.
  EXPECT_EQ(readText(out + "/strings.json"), R"({"0":"7"})");
  auto patch = readImage(out + "/img0.jpg");
  ASSERT_TRUE(patch);
  EXPECT_EQ(std::make_pair(patch->width(), patch->height()), std::make_pair(10, 10));
}

TEST_F(SubrectExportTest, LabelImagesHoldClassColoursAndDirectionGreys) {
  makeSources({{.name = "a", .width = 64, .height = 48}, {.name = "b", .width = 64, .height = 48}}, "png");
  addPoly(0, 0, {{10, 10}, {20, 10}, {20, 20}, {10, 20}});
  addPoly(0, 1, {{30, 10}, {40, 10}, {40, 25}});
  addPoly(1, 2, {{1, 1}, {9, 9}});  // no qualifying polygon: no mask set
  // Only doLabels is set, so no numbered patches appear and the texts file is written as an empty
  // object.
  runExport({.sources = sources, .labels = labels, .mode = "from/to", .dir = out, .doLabels = true});
  EXPECT_EQ(listing(out + "/masks"), (std::vector<std::string>{"img0.jpg", "tag0.png", "xdir0.png"}));
  EXPECT_EQ(readText(out + "/strings.json"), "{}");
  auto fitted = readImage(out + "/masks/img0.jpg");
  auto tag = readImage(out + "/masks/tag0.png");
  auto dir = readImage(out + "/masks/xdir0.png");
  ASSERT_TRUE(fitted && tag && dir);
  // The 64 by 48 image is enlarged 16 times on both sides: 64 * 16 = 1024 and 48 * 16 = 768. The
  // pixel checks below therefore multiply image positions by 16.
  EXPECT_EQ(std::make_pair(tag->width(), tag->height()), std::make_pair(1024, 768));
  EXPECT_EQ(std::make_pair(fitted->width(), fitted->height()), std::make_pair(1024, 768));
  EXPECT_EQ(tag->getPixel32(15 * 16, 15 * 16), 0xFFFF0000u);  // From: red
  // Inside the triangle: at x = 38 its slanted edge is at y = 10 + 8 * 1.5 = 22, so row 12 is well
  // within.
  EXPECT_EQ(tag->getPixel32(38 * 16, 12 * 16), 0xFF00FF00u);  // To: green
  EXPECT_EQ(tag->getPixel32(50 * 16, 40 * 16), 0xFF000000u);
  // The triangle runs from (30, 10) to (40, 25): dx = 10 / √325.
  const uint32_t g = uint32_t(int(10 / std::sqrt(325.0) * 127 + 128));
  EXPECT_EQ(dir->getPixel32(38 * 16, 12 * 16), 0xFF000000u | g * 0x010101u);
  // Outside the polygons the direction mask is the neutral grey 128, while the class mask is
  // black.
  EXPECT_EQ(dir->getPixel32(50 * 16, 40 * 16), 0xFF808080u);
}

// The direction grey runs from the first vertex to the last: 255 along +x,
// 1 along -x, 128 straight up or down; a closed outline (first = last) and a
// two-vertex polygon leave the direction mask grey 0x80.
TEST_F(SubrectExportTest, DirectionGreysFollowTheFirstAndLastVertex) {
  // The grey is dx / length * 127 + 128. For the first case dx is 12 - 4 = 8 over a length of 8,
  // giving 255; for the second it is -1 * 127 + 128 = 1. The vertices between first and last only
  // give the shape an area.
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    std::pair<int, int> inside;  // image pixel inside the polygon
    uint32_t grey;
  } cases[] = {
      {"along +x", {{4, 4}, {6, 1}, {10, 1}, {12, 4}}, {8, 2}, 255},
      {"along -x", {{28, 4}, {26, 1}, {22, 1}, {20, 4}}, {24, 2}, 1},
      {"straight down", {{40, 2}, {46, 7}, {40, 12}}, {42, 7}, 128},
      {"first and last the same", {{4, 20}, {14, 20}, {14, 30}, {4, 20}}, {12, 22}, 0x80},
      {"two vertices", {{20, 20}, {30, 30}}, {25, 25}, 0x80},
  };
  makeSources({{.name = "a", .width = 64, .height = 48}}, "png");
  // The polygons share one source and so one mask set. They must not overlap, or one would paint
  // over the pixel that another case samples.
  for (const Case& c : cases) addPoly(0, 0, c.points);
  runExport({.sources = sources, .labels = labels, .mode = "from/to", .dir = out, .doLabels = true});
  auto dir = readImage(out + "/masks/xdir0.png");
  auto tag = readImage(out + "/masks/tag0.png");
  ASSERT_TRUE(dir && tag);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int x = c.inside.first * 16, y = c.inside.second * 16;
    EXPECT_EQ(dir->getPixel32(x, y), 0xFF000000u | c.grey * 0x010101u);
    // The closed outline is still filled with the class colour although it has no direction. Two
    // vertices enclose no area, so that pixel stays black.
    EXPECT_EQ(tag->getPixel32(x, y), c.points.size() > 2 ? 0xFFFF0000u : 0xFF000000u) << "the class mask";
  }
}

TEST_F(SubrectExportTest, SingleClassPatchesAreTurnedAndHaveNoTexts) {
  makeSources({{.name = "a", .width = 64, .height = 48}}, "png");
  // Unlike the from/to patches this one is cut along its own angle; at 20 by 4 and angle 0 its
  // size equals that of the box.
  addPoly(0, 2, {{10, 10}, {30, 10}, {30, 14}, {10, 14}});
  addPoly(0, 2, {{5, 5}, {25, 5}});  // no width: no patch
  addText(0, 0, 0, "x");
  // Neither doSubs nor doLabels is set: the single-class mode writes its patches without them. The
  // text label in the source is not used, so "strings.json" holds an empty object.
  runExport({.sources = sources, .labels = labels, .mode = "Core", .dir = out});
  EXPECT_EQ(readText(out + "/strings.json"), "{}");
  EXPECT_EQ(listing(out), (std::vector<std::string>{"img0.jpg", "strings.json"}));
  auto patch = readImage(out + "/img0.jpg");
  ASSERT_TRUE(patch);
  EXPECT_EQ(std::make_pair(patch->width(), patch->height()), std::make_pair(20, 4));
  EXPECT_TRUE(traced("no patch?"));
}

// A polygon of a damaged label file, far beyond its image, has a box no
// bitmap can hold (over 2^20 pixels on a side or 2^30 in all).  Cutting it
// failed "BitmapData - bad size" and ended the whole export, with no
// "strings.json"; it gives no patch instead, as an empty box does.
TEST_F(SubrectExportTest, APatchNoBitmapCanHoldIsPassedOver) {
  using Points = std::vector<std::pair<double, double>>;
  // The width is 2,000,020 pixels, over the side limit of 1,048,576.
  const Points tooWide{{-2e6, 10}, {20, 10}, {20, 14}, {-2e6, 14}};
  // Each side is 40,020, within the side limit, but the area of 1,601,600,400 pixels is over 2^30
  // = 1,073,741,824.
  const Points tooLarge{{-40000, -40000}, {20, -40000}, {20, 20}, {-40000, 20}};
  // The modes number differently. In from/to the two oversized polygons use up 1 and 2, so the
  // last patch is img3; in Core a polygon without a patch takes no number and the last one is
  // img1.
  struct Case {
    const char* mode;
    const char* trace;
    std::vector<std::string> files;
    const char* texts;
  } cases[] = {
      {"from/to", "null patch?", {"img0.jpg", "img3.jpg", "masks", "strings.json"}, R"({"0":"a","3":"a"})"},
      {"Core", "no patch?", {"img0.jpg", "img1.jpg", "strings.json"}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Builds a new folder for this mode, so the listing below holds no files of the mode before.
    makeSources({{.name = "a", .width = 64, .height = 48}}, "png");
    // mode is a plain char pointer; the std::string makes this compare the text and not the
    // address.
    const int type = c.mode == std::string("Core") ? 2 : 0;
    addPoly(0, type, {{10, 10}, {30, 10}, {30, 14}, {10, 14}});
    addPoly(0, type, tooWide);
    addPoly(0, type, tooLarge);
    addPoly(0, type, {{10, 20}, {30, 20}, {30, 24}, {10, 24}});
    addText(0, 10, 10, "a");
    // The fixture collects lines for the whole test, so the earlier mode's must go before this run
    // is checked.
    traces.clear();
    auto exporter =
        runExport({.sources = sources, .labels = labels, .mode = c.mode, .dir = out, .doSubs = true, .doLabels = true});
    EXPECT_EQ(exporter->failure, "");
    EXPECT_TRUE(traced(c.trace));
    EXPECT_EQ(listing(out), c.files);
    EXPECT_EQ(readText(out + "/strings.json"), c.texts);
  }
}

TEST_F(SubrectExportTest, CancelEndsAfterTheCurrentSourceAndStillWritesTheTexts) {
  makeSources({{.name = "a"}, {.name = "b"}, {.name = "c"}}, "png");
  for (size_t i = 0; i < 3; ++i) {
    addPoly(i, 0, {{10, 10}, {20, 10}, {20, 20}});
    addText(i, 10, 10, "t" + std::to_string(i));
  }
  // A handshake with the export thread: entered says it has reached a file replacement, release
  // lets it go on. The waiting loops give up after 5000 naps of a millisecond, so a broken run
  // fails instead of hanging.
  std::atomic<bool> entered{false}, release{false};
  corvane::io::testing::setReplaceHook([&](const std::string&, const std::string&) {
    entered = true;
    for (int i = 0; i < 5000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  std::vector<int> reports;
  bool finished = false;
  // Not runExport, which would pump until the end and leave no moment to cancel in between.
  // finished and reports are captured by reference and must outlive the run.
  auto exporter = SubrectangleExporter::create({.sources = sources, .labels = labels, .mode = "from/to",
                                                .dir = out, .onProgress = [&](int p) { reports.push_back(p); },
                                                .onDone = [&] { finished = true; }, .doSubs = true});
  // Main-thread jobs are not pumped here, so the export has to reach the hook on a thread of its
  // own.
  for (int i = 0; i < 5000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered.load());
  // The order matters: released first, the exporter could start on the second source before it
  // sees the cancel.
  exporter->cancel();
  release = true;
  pumpUntil([&] { return finished; });
  // One source of three is done, 100 / 3 cut to 33, and no further report follows the cancel.
  EXPECT_EQ(reports, std::vector<int>{33});
  EXPECT_EQ(readText(out + "/strings.json"), R"({"0":"t0"})");
}

TEST_F(SubrectExportTest, ALabelFileReadOnlyInPartIsPassedOver) {
  // The reader stops at the second polygon and answers the first, without
  // the text labels stored after it: no material comes of that fragment.
  makeSources({{.name = "a", .width = 64, .height = 48}, {.name = "b", .width = 64, .height = 48}}, "png");
  // The second entry of "polys" is the number 5 where a list of points belongs, which is where
  // reading stops.
  corvane::io::replaceFile(folder->labelFiles[0],
                           R"({"polyTypes": [0, 0], "polys": [[{"x": 10, "y": 10}, {"x": 20, "y": 10}, )"
                           R"({"x": 20, "y": 20}], 5], "textPoints": [{"x": 10, "y": 10, "text": "t"}]})");
  // makeSources has already loaded the earlier labels, so the rewritten file counts only after a
  // reload. The assertion that follows makes sure the file is seen as damaged before the export is
  // judged.
  sources[0]->reloadData();
  ASSERT_TRUE(data(0)->damagedFile);
  addPoly(1, 1, {{30, 10}, {40, 10}, {40, 25}});
  runExport({.sources = sources, .labels = labels, .mode = "from/to", .dir = out, .doLabels = true});
  EXPECT_TRUE(traced("Could not read the labels of " + sources[0]->getDataPath()));
  EXPECT_EQ(listing(out + "/masks"), (std::vector<std::string>{"img0.jpg", "tag0.png", "xdir0.png"}));
  auto tag = readImage(out + "/masks/tag0.png");
  ASSERT_TRUE(tag);
  // Green is the To colour, and only the second source has a To polygon. Its set has number 0, so
  // the damaged source used up none.
  EXPECT_EQ(tag->getPixel32(38 * 16, 12 * 16), 0xFF00FF00u) << "the mask set is the second source's";
}

TEST_F(SubrectExportTest, AMissingImageEndsTheExportWithoutTexts) {
  makeSources({{.name = "a"}}, "png");
  addPoly(0, 0, {{10, 10}, {20, 10}, {20, 20}});
  addText(0, 10, 10, "t");
  // Removed after the sources were made and labelled, so the labels are intact and loading the
  // image is the step that fails.
  std::filesystem::remove(folder->images[0]);
  // onDone has to come after a failure too, or pumpUntil would run into its deadline.
  runExport({.sources = sources, .labels = labels, .mode = "from/to", .dir = out, .doSubs = true});
  EXPECT_TRUE(traced("bugger - empty ? " + folder->images[0]));
  EXPECT_TRUE(traced("Error :Could not load image " + folder->images[0]));
  EXPECT_FALSE(std::filesystem::exists(out + "/strings.json"));
}

TEST_F(SubrectExportTest, AFailedExportLeavesNoEarlierTextsBesideItsPatches) {
  // Patch numbers start at 0 in every export: a second export into the
  // folder of a first one rewrites img0.jpg... before it fails on a
  // photograph gone from the disk.  The first export's "strings.json" then
  // named the new patches with the old texts.
  makeSources({{.name = "a"}, {.name = "b"}}, "png");
  for (int i : {0, 1}) {
    addPoly(i, 0, {{10, 10}, {20, 10}, {20, 20}});
    addText(i, 10, 10, i ? "b text" : "a text");
  }
  // "From" writes numbered patches even without doSubs, so the earlier texts must go there as
  // well. The last case writes to the masks folder only, where no patch number can clash with an
  // old text.
  struct Case {
    std::string mode;
    bool doSubs;
    bool keepsTexts;  // no patch is written, so the earlier texts stay true
  } cases[] = {{"from/to", true, false}, {"From", false, false}, {"from/to", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + (c.doSubs ? " patches" : " label images"));
    // Starts the case from an output folder that holds just the earlier texts file.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    corvane::io::replaceFile(out + "/strings.json", R"({"0":"old","1":"older"})");
    auto lost = std::make_shared<std::string>(folder->images[1] + ".away");
    // Only the second photograph is moved, so the first source is exported before the failure.
    std::filesystem::rename(folder->images[1], *lost);
    runExport({.sources = sources, .labels = labels, .mode = c.mode, .dir = out, .doSubs = c.doSubs,
               .doLabels = !c.doSubs});
    // Put back before the checks, so the next case finds both images again.
    std::filesystem::rename(*lost, folder->images[1]);
    EXPECT_TRUE(traced("Error :Could not load image " + folder->images[1]));
    if (c.keepsTexts)
      EXPECT_EQ(readText(out + "/strings.json"), R"({"0":"old","1":"older"})");
    else
      EXPECT_FALSE(std::filesystem::exists(out + "/strings.json")) << readText(out + "/strings.json");
  }
}

}  // namespace
}  // namespace pnd::exporttest
