// The dataset and class exports: fitted images named by digest, the
// summary, the targets of each export mode (graded and binary masks, boxes,
// lines), filters, cancel, refused names and completed image sizes.

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

#include "platform/io/ReplaceFile.h"
#include "platform/json/Json.h"
#include "pnd/DatasetExporter.h"
#include "pnd/SubrectangleExporter.h"
#include "pnd/dataset/Md5.h"
#include "tests/pnd/exports/ExportFixture.h"

namespace pnd::exporttest {
namespace {

class DatasetExportTest : public ExportTest {
 protected:
  void TearDown() override {
    corvane::io::testing::setReplaceHook(nullptr);
    ExportTest::TearDown();
  }
  // Runs an export to its end; answers the percentages reported.
  std::vector<int> runExport(DatasetExporter::Args args) {
    std::vector<int> reports;
    bool complete = false;
    args.onProgress = [&](int p) { reports.push_back(p); };
    args.onComplete = [&] { complete = true; };
    auto exporter = DatasetExporter::create(std::move(args));
    pumpUntil([&] { return complete; });
    EXPECT_EQ(exporter->getPercent(), 100);
    return reports;
  }
  std::string imageName(size_t i, int ew, int eh, const std::string& ext = ".jpg") {
    return sources[i]->getName() + "_" +
           md5Hex(std::to_string(ew) + " " + std::to_string(eh) + " " + sources[i]->getImagePath()).substr(0, 16) +
           ext;
  }
};

TEST_F(DatasetExportTest, ImagesAreFittedIntoTheBoxAndListedInThePrettySummary) {
  makeSources({{.name = "wide", .width = 80, .height = 40}, {.name = "tall", .width = 30, .height = 60}});
  const auto reports = runExport({.sources = sources, .dir = out, .outputName = "model", .filter = "All",
                                  .expWidth = 40, .expHeight = 40, .procWidth = 800, .procHeight = 600});
  // One report per source, each with the percentage as it then stands.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports.back(), 100);
  const std::string wide = imageName(0, 40, 20), tall = imageName(1, 20, 40);
  auto a = readImage(out + "/" + wide), b = readImage(out + "/" + tall);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::make_pair(a->width(), a->height()), std::make_pair(40, 20));
  EXPECT_EQ(std::make_pair(b->width(), b->height()), std::make_pair(20, 40));
  EXPECT_EQ(readText(out + "/model.json"),
            "{\n  \"procWidth\": 800,\n  \"procHeight\": 600,\n  \"modelName\": \"model\",\n  \"expWidth\": 40,\n"
            "  \"data\": [\n    {\n      \"targetNames\": [],\n      \"srcName\": \"" + wide +
                "\"\n    },\n    {\n      \"targetNames\": [],\n      \"srcName\": \"" + tall +
                "\"\n    }\n  ],\n  \"expHeight\": 40\n}");
  EXPECT_TRUE(traced("Using source:2"));
  EXPECT_TRUE(traced("Wrote " + out + "/model.json"));
}

TEST_F(DatasetExportTest, AnExistingImageIsNotRewrittenAndAPngPathKeepsPng) {
  makeSources({{.name = "p", .width = 64, .height = 48}}, "png");
  const std::string name = imageName(0, 32, 24, ".png");
  corvane::io::replaceFile(out + "/" + name, "kept");
  runExport({.sources = sources, .dir = out, .outputName = "m", .expWidth = 32, .expHeight = 32});
  EXPECT_EQ(readText(out + "/" + name), "kept");
  std::filesystem::remove(out + "/" + name);
  runExport({.sources = sources, .dir = out, .outputName = "m", .expWidth = 32, .expHeight = 32});
  EXPECT_EQ(readText(out + "/" + name).substr(1, 3), "PNG");
}

TEST_F(DatasetExportTest, MaskModesBoxesAndLinesFollowTheCategories) {
  makeSources({{.name = "s", .width = 100, .height = 100}});
  // Category 0 bordered, 1 binary (none in this image), 2 and 5 boxes, 3 a
  // line category exported as bands, 4 an empty slot.
  addPoly(0, 0, {{20, 20}, {80, 20}, {80, 70}, {20, 70}});
  addPoly(0, 2, {{10, 10}, {30, 10}, {30, 50}});
  addPoly(0, 5, {{50, 90}, {40, 60}});
  addPoly(0, 3, {{10, 50}, {90, 50}});
  addPoly(0, 3, {{1, 1}, {2, 2}, {3, 3}});  // three points: no line
  addPoly(0, 9, {{0, 0}, {5, 5}});          // no category chosen
  LabelInfoList labels(6);
  labels[0] = LabelInfo::make("border", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBordered);
  labels[1] = LabelInfo::make("binary", LabelType::LabelPoly, 0, 1, std::nullopt, Export::ExpBinary);
  labels[2] = LabelInfo::make("boxA", LabelType::LabelPoly, 0, 2, std::nullopt, Export::ExpAABBDir);
  labels[3] = LabelInfo::make("line", LabelType::LabelLineSeg, 0, 3, std::nullopt, Export::ExpTSeg(3));
  labels[5] = LabelInfo::make("boxB", LabelType::LabelPoly, 0, 5, std::nullopt, Export::ExpAABBDir);
  runExport({.sources = sources, .invertY = true, .dir = out, .outputName = "m", .labels = labels,
             .expWidth = 50, .expHeight = 50});

  const std::string json = readText(out + "/m.json");
  const std::string empty = "s_" + md5Hex("empty 50 50").substr(0, 16) + ".png";
  EXPECT_NE(json.find("\"" + empty + "\""), std::string::npos) << json;
  // Boxes: export coordinates are halved and y measured from the bottom;
  // "dir" comes from the stored points; ids 0 and 1 for positions 2 and 5.
  EXPECT_NE(json.find("\"h\": 20.0,\n          \"w\": 10.0,\n          \"cx\": 10.0,\n          \"cy\": 35.0,\n"
                      "          \"id\": 0,\n          \"dir\": 0.0"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"h\": 15.0,\n          \"w\": 5.0,\n          \"cx\": 22.5,\n          \"cy\": 12.5,\n"
                      "          \"id\": 1,\n          \"dir\": " +
                      std::string(corvane::json::stringify(hostrt::makeFloat(std::atan2(-30.0, -10.0)), corvane::json::WriteOptions{}))),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"targetLines\": [\n        [\n          5.0,\n          25.0,\n          45.0,\n          25.0\n"
                      "        ]\n      ]"),
            std::string::npos)
      << json;
  EXPECT_LT(json.find("\"targetBoxes\""), json.find("\"targetNames\""));

  // The target names in label order: bordered, binary (empty), band.
  std::vector<std::string> names;
  {
    const size_t at = json.find("\"targetNames\": [");
    size_t p = json.find('"', at + 16);
    const size_t end = json.find(']', at);
    while (p < end) {
      const size_t q = json.find('"', p + 1);
      names.push_back(json.substr(p + 1, q - p - 1));
      p = json.find('"', q + 1);
    }
  }
  ASSERT_EQ(names.size(), 3u) << json;
  EXPECT_EQ(names[1], empty);
  EXPECT_NE(names[0], empty);
  EXPECT_NE(names[2], empty);

  // Bordered: 255 well inside, 0 far outside, a lower ring just outside.
  // The polygon spans export rows 15..40 (25 high): border 2.
  auto border = readImage(out + "/" + names[0]);
  ASSERT_TRUE(border);
  auto grey = [&](const nme::BitmapDataRef& b, int x, int y) { return b->getPixel32(x, y) & 0xFF; };
  EXPECT_EQ(grey(border, 25, 25), 255u);
  EXPECT_EQ(grey(border, 2, 2), 0u);
  EXPECT_GT(grey(border, 9, 25), 0u);
  EXPECT_LT(grey(border, 9, 25), 128u);
  auto emptyMask = readImage(out + "/" + names[1]);
  ASSERT_TRUE(emptyMask);
  EXPECT_EQ(emptyMask->width(), 50);
  EXPECT_EQ(grey(emptyMask, 25, 25), 0u);
  // The band: 3 pixels to each side of row 25, from column 5 to 45.
  auto band = readImage(out + "/" + names[2]);
  ASSERT_TRUE(band);
  EXPECT_NE(grey(band, 25, 25), 0u);
  EXPECT_NE(grey(band, 25, 23), 0u);
  EXPECT_EQ(grey(band, 25, 30), 0u);
  EXPECT_EQ(grey(band, 48, 25), 0u);
}

// Export coordinates are x × ew / w and y' × eh / h, multiplied first: a
// scale factor taken first (ew / w, then × x) is off in the last digit for
// most points of a 3000-pixel image, and the summary keeps every digit.
TEST_F(DatasetExportTest, TargetsAreTheProductDividedByTheImageSize) {
  makeSources({{.name = "s", .width = 30, .height = 15}});
  data(0)->srcWidth = 3000;  // the size the labels were made on
  data(0)->srcHeight = 1500;
  const std::vector<std::pair<double, double>> line{{7, 10}, {17, 101}}, box{{33.3, 7}, {101, 17}};
  addPoly(0, 0, line);
  addPoly(0, 1, box);
  LabelInfoList labels{LabelInfo::make("line", LabelType::LabelLineSeg, 0, 0, std::nullopt, Export::ExpNone),
                       LabelInfo::make("box", LabelType::LabelPoly, 0, 1, std::nullopt, Export::ExpAABBDir)};
  for (const bool invertY : {false, true}) {
    SCOPED_TRACE(invertY ? "invertY" : "rows");
    runExport({.sources = sources, .invertY = invertY, .dir = out, .outputName = "m", .labels = labels,
               .expWidth = 1024, .expHeight = 512});
    const int ew = 1024, eh = 512, w = 3000, h = 1500;
    auto X = [&](double x) { return x * ew / w; };
    auto Y = [&](double y) { return (invertY ? h - y : y) * eh / h; };
    auto at = [](const hostrt::Dyn& list, int i) { return hostrt::as<hostrt::ArrayValue>(list)->at(i); };
    auto number = [](const hostrt::Dyn& v, std::string_view key) { return hostrt::getFieldNumber(v, key); };
    const hostrt::Dyn record = at(hostrt::getField(corvane::json::parse(readText(out + "/m.json")), "data"), 0);
    const hostrt::Dyn lineTarget = at(hostrt::getField(record, "targetLines"), 0);
    const double expectedLine[] = {X(line[0].first), Y(line[0].second), X(line[1].first), Y(line[1].second)};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(hostrt::toNumber(at(lineTarget, k)), expectedLine[k]) << k;
    const hostrt::Dyn b = at(hostrt::getField(record, "targetBoxes"), 0);
    const double x0 = X(33.3), x1 = X(101), y0 = std::min(Y(7), Y(17)), y1 = std::max(Y(7), Y(17));
    EXPECT_EQ(number(b, "w"), x1 - x0);
    EXPECT_EQ(number(b, "h"), y1 - y0);
    EXPECT_EQ(number(b, "cx"), (x0 + x1) * 0.5);
    EXPECT_EQ(number(b, "cy"), (y0 + y1) * 0.5);
  }
}

TEST_F(DatasetExportTest, GradedBordersStepFromTheInsideOutward) {
  makeSources({{.name = "s", .width = 100, .height = 100}});
  addPoly(0, 0, {{10, 10}, {50, 10}, {50, 50}, {10, 50}});  // 40 high: border 4
  addPoly(0, 0, {{70, 70}, {90, 70}, {90, 79}, {70, 79}});  // 9 high: no border, no mark
  LabelInfoList labels{LabelInfo::make("b", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBordered)};
  runExport({.sources = sources, .dir = out, .outputName = "m", .labels = labels, .expWidth = 100,
             .expHeight = 100});
  std::string maskName;
  for (const auto& name : listing(out))
    if (name != "m.json" && name != imageName(0, 100, 100)) maskName = name;
  auto mask = readImage(out + "/" + maskName);
  ASSERT_TRUE(mask);
  // Columns 6 to 14 across the left edge on row 30: rings b = 4 (none) ... -4.
  std::vector<uint32_t> row;
  for (int x = 5; x <= 14; ++x) row.push_back(mask->getPixel32(x, 30) & 0xFF);
  EXPECT_EQ(row, (std::vector<uint32_t>{0, 0, 33, 65, 96, 128, 160, 192, 223, 255}));
  EXPECT_EQ(mask->getPixel32(80, 75) & 0xFF, 0u) << "the low polygon";
}

// A polygon of a damaged label file, far beyond any image, leaves no mark;
// its box was converted to pixel columns as it stood (a value an int cannot
// hold, so the tile came out with a size of minus two thousand million and
// the whole export failed) and its border, a tenth of its height, likewise.
TEST_F(DatasetExportTest, APolygonFarBeyondTheImageLeavesNoMarkInAGradedMask) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
  } cases[] = {
      {"far right", {{1e10, 10}, {1e10 + 50, 10}, {1e10 + 50, 60}}},
      {"far left", {{-1e12, 10}, {-1e12 + 50, 10}, {-1e12 + 50, 60}}},
      {"far below", {{10, 3e9}, {50, 3e9}, {50, 3e9 + 40}}},
      {"a vertex far away", {{10, 10}, {50, 1e11}, {20, 60}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSources({{.name = "s", .width = 100, .height = 100}});
    addPoly(0, 0, {{10, 10}, {50, 10}, {50, 50}, {10, 50}});
    addPoly(0, 0, c.points);
    LabelInfoList labels{LabelInfo::make("b", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBordered)};
    bool complete = false;
    auto exporter = DatasetExporter::create({.sources = sources, .dir = out, .outputName = "m", .labels = labels,
                                             .expWidth = 100, .expHeight = 100,
                                             .onComplete = [&] { complete = true; }});
    pumpUntil([&] { return complete; });
    EXPECT_EQ(exporter->failure, "");
    std::string maskName;
    for (const auto& name : listing(out))
      if (name != "m.json" && name != imageName(0, 100, 100)) maskName = name;
    ASSERT_NE(maskName, "");
    auto mask = readImage(out + "/" + maskName);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->getPixel32(30, 30) & 0xFF, 255u) << "the polygon on the image";
    EXPECT_EQ(mask->getPixel32(80, 80) & 0xFF, 0u);
  }
}

TEST_F(DatasetExportTest, AnUnchangedMaskIsNotRedrawnAndAChangedPolygonGetsANewName) {
  makeSources({{.name = "s", .width = 40, .height = 40}});
  addPoly(0, 0, {{5, 5}, {30, 5}, {30, 30}});
  LabelInfoList labels{LabelInfo::make("m", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBinary)};
  runExport({.sources = sources, .dir = out, .outputName = "m", .labels = labels, .expWidth = 40, .expHeight = 40});
  const auto first = listing(out);
  (*data(0)->polys)[0]->at(0)->x = 6;
  runExport({.sources = sources, .dir = out, .outputName = "m", .labels = labels, .expWidth = 40, .expHeight = 40});
  EXPECT_EQ(listing(out).size(), first.size() + 1) << "one more mask, the image kept";
}

// A mask's name carries its polygons and the export size, and a present
// file is taken as current; so the name must also change with whatever
// else decides the drawing: the y direction, the category's export mode
// (with a band's width) and a line category's polyline.  Each case exports
// into one folder twice (or two categories once) and reads the masks back
// by the names in the summary.
TEST_F(DatasetExportTest, AMaskDrawnAnotherWayIsNotTakenForAnEarlierOne) {
  using Points = std::vector<std::pair<double, double>>;
  const Points top{{5, 5}, {35, 5}, {35, 15}, {5, 15}};        // rows 5..15
  const Points square{{10, 10}, {30, 10}, {30, 30}, {10, 30}};  // 20 high: border 2
  const Points line{{5, 20}, {35, 20}};
  auto cat = [](int id, LabelType type, Export mode) {
    return LabelInfo::make("c" + std::to_string(id), type, 0, id, std::nullopt, mode);
  };
  struct Pixel {
    int x, y;
    uint32_t value;  // 0: nothing drawn; 1: drawn (any non-zero value); else that grey
  };
  struct Run {
    bool invertY;
    LabelInfoList labels;
    std::vector<std::vector<Pixel>> masks;  // per mask of the record, in order
  };
  struct Case {
    const char* name;
    Points points;
    std::vector<Run> runs;
  } cases[] = {
      {"y measured from the bottom",
       top,
       {{false, {cat(0, LabelType::LabelPoly, Export::ExpBinary)}, {{{20, 10, 1}, {20, 30, 0}}}},
        {true, {cat(0, LabelType::LabelPoly, Export::ExpBinary)}, {{{20, 10, 0}, {20, 30, 1}}}}}},
      {"a graded border, then binary",
       square,
       {{false, {cat(0, LabelType::LabelPoly, Export::ExpBordered)}, {{{20, 20, 255}, {9, 20, 65}}}},
        {false, {cat(0, LabelType::LabelPoly, Export::ExpBinary)}, {{{20, 20, 1}, {9, 20, 0}}}}}},
      {"a narrow band, then a wide one",
       line,
       {{false, {cat(0, LabelType::LabelLineSeg, Export::ExpTSeg(1))}, {{{20, 20, 1}, {20, 23, 0}}}},
        {false, {cat(0, LabelType::LabelLineSeg, Export::ExpTSeg(4))}, {{{20, 20, 1}, {20, 23, 1}}}}}},
      {"a filled outline, then a line category's polyline",
       square,
       {{false, {cat(0, LabelType::LabelPoly, Export::ExpBinary)}, {{{20, 20, 1}}}},
        {false, {cat(0, LabelType::LabelLineSeg, Export::ExpBinary)}, {{{20, 20, 0}, {20, 10, 1}}}}}},
      {"two categories of one polygon in one run",
       square,
       {{false,
         {cat(0, LabelType::LabelPoly, Export::ExpBordered), cat(1, LabelType::LabelPoly, Export::ExpBinary)},
         {{{9, 20, 65}}, {{20, 20, 1}, {9, 20, 0}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeSources({{.name = "s", .width = 40, .height = 40}}, "png");
    for (int id = 0; id < 2; ++id) addPoly(0, id, c.points);
    for (size_t r = 0; r < c.runs.size(); ++r) {
      SCOPED_TRACE("run " + std::to_string(r));
      const Run& run = c.runs[r];
      runExport({.sources = sources, .invertY = run.invertY, .dir = out, .outputName = "m", .labels = run.labels,
                 .expWidth = 40, .expHeight = 40});
      const hostrt::Dyn record =
          hostrt::as<hostrt::ArrayValue>(hostrt::getField(corvane::json::parse(readText(out + "/m.json")), "data"))
              ->at(0);
      const auto names = hostrt::as<hostrt::ArrayValue>(hostrt::getField(record, "targetNames"));
      ASSERT_EQ(size_t(names->length()), run.masks.size());
      for (size_t k = 0; k < run.masks.size(); ++k) {
        auto mask = readImage(out + "/" + hostrt::toText(names->at(int(k))));
        ASSERT_TRUE(mask);
        for (const Pixel& p : run.masks[k]) {
          const uint32_t v = mask->getPixel32(p.x, p.y) & 0xFF;
          if (p.value == 1)
            EXPECT_NE(v, 0u) << "mask " << k << " at " << p.x << "," << p.y;
          else
            EXPECT_EQ(v, p.value) << "mask " << k << " at " << p.x << "," << p.y;
        }
      }
    }
  }
}

TEST_F(DatasetExportTest, WithTheOriginalFormatAMaskFollowsTheLabelsOfThisRun) {
  // The mask is named after the source alone, so its name does not change
  // with the polygons: a second export after an edit must still draw it.
  makeSources({{.name = "s", .width = 40, .height = 40}}, "png");
  addPoly(0, 0, {{2, 2}, {12, 2}, {12, 12}, {2, 12}});
  addPoly(0, 1, {{25, 25}, {38, 25}, {38, 38}, {25, 38}});
  LabelInfoList labels{LabelInfo::make("a", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBinary),
                       LabelInfo::make("b", LabelType::LabelPoly, 0, 1, std::nullopt, Export::ExpBinary)};
  const DatasetExporter::Args args{.sources = sources, .dir = out, .outputName = "m", .labels = labels,
                                   .expWidth = 40, .expHeight = 40, .hires = true};
  auto covered = [&](int x, int y) { return (readImage(out + "/s.png")->getPixel32(x, y) & 0xFF) != 0; };
  runExport(args);
  // Both categories name "s.png": the first one's mask is the file.
  EXPECT_TRUE(covered(7, 7));
  EXPECT_FALSE(covered(30, 30));
  for (const auto& p : *(*data(0)->polys)[0]) p->x += 20;  // the first polygon moved right
  runExport(args);
  EXPECT_FALSE(covered(7, 7));
  EXPECT_TRUE(covered(27, 7));
  EXPECT_FALSE(covered(30, 30));
}

TEST_F(DatasetExportTest, AFailedExportWithTheOriginalFormatLeavesNoEarlierSummaryBesideItsMasks) {
  // The masks named after their source are drawn again by every run; a run
  // that then failed wrote no summary, and the earlier one stayed, giving
  // the new masks the old boxes and lines.
  makeSources({{.name = "a", .width = 40, .height = 40}, {.name = "b", .width = 40, .height = 40}}, "png");
  addPoly(0, 0, {{2, 2}, {12, 2}, {12, 12}, {2, 12}});
  addPoly(0, 1, {{20, 20}, {30, 25}});
  LabelInfoList labels{LabelInfo::make("m", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBinary),
                       LabelInfo::make("box", LabelType::LabelPoly, 0, 1, std::nullopt, Export::ExpAABBDir)};
  const DatasetExporter::Args args{.sources = sources, .dir = out, .outputName = "m", .labels = labels,
                                   .expWidth = 40, .expHeight = 40, .hires = true};
  runExport(args);
  ASSERT_TRUE(std::filesystem::exists(out + "/m.json"));
  for (const auto& p : *(*data(0)->polys)[0]) p->x += 20;  // both labels of "a" moved
  for (const auto& p : *(*data(0)->polys)[1]) p->x += 5;
  const std::string damaged = R"({"status": 3, "polys": [[{"x": 1, )";
  corvane::io::replaceFile(folder->labelFiles[1], damaged);
  sources[1] = SourceInfo::create({.imageName = folder->images[1], .dataPath = folder->labelFiles[1]});
  DatasetExporter::Args again = args;
  again.sources = sources;
  auto runFailing = [&](DatasetExporter::Args a) {
    bool complete = false;
    a.onComplete = [&] { complete = true; };
    auto exporter = DatasetExporter::create(std::move(a));
    pumpUntil([&] { return complete; });
    EXPECT_NE(exporter->failure, "");
  };
  runFailing(again);
  EXPECT_TRUE(traced("Exception :Could not read the labels of " + sources[1]->getDataPath()));
  EXPECT_TRUE(readImage(out + "/a.png")->getPixel32(27, 7) & 0xFF) << "the mask of this run";
  EXPECT_FALSE(std::filesystem::exists(out + "/m.json")) << readText(out + "/m.json");

  // Without the original format every name carries what it holds: the
  // earlier summary still names the files beside it and stays.
  DatasetExporter::Args fitted = again;
  fitted.hires = false;
  fitted.outputName = "f";
  corvane::io::replaceFile(out + "/f.json", "{}");
  runFailing(fitted);
  EXPECT_EQ(readText(out + "/f.json"), "{}");
}

TEST_F(DatasetExportTest, WithTheOriginalFormatSourcesOfOneNameEachGetTheirOwnMask) {
  // Photographs of two folders often share a name ("IMG_0001"): named after
  // the source alone, the second one's record would name the first one's
  // mask.  The first keeps the source's name (its second category still
  // finds that file), the second gets the digest names.
  makeSources({{.name = "s", .width = 40, .height = 40}}, "png");
  const std::string sub = folder->folder() + "/sub";
  std::filesystem::create_directory(sub);
  std::filesystem::copy_file(folder->images[0], sub + "/s.png");
  sources.push_back(SourceInfo::create({.imageName = sub + "/s.png", .dataPath = sub + "/s.pndi"}));
  data(1)->srcWidth = data(1)->srcHeight = 40;
  addPoly(0, 0, {{2, 2}, {12, 2}, {12, 12}, {2, 12}});
  addPoly(1, 0, {{25, 25}, {38, 25}, {38, 38}, {25, 38}});
  addPoly(0, 1, {{20, 2}, {30, 2}, {30, 12}});
  addPoly(1, 1, {{20, 2}, {30, 2}, {30, 12}});
  LabelInfoList labels{LabelInfo::make("a", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBinary),
                       LabelInfo::make("b", LabelType::LabelPoly, 0, 1, std::nullopt, Export::ExpBinary)};
  struct Expected {
    std::pair<int, int> covered, clear;
  };
  // Per source and category: a pixel its mask must cover and one it must not.
  const Expected expected[2][2] = {{{{7, 7}, {30, 30}}, {{7, 7}, {30, 30}}},
                                   {{{30, 30}, {7, 7}}, {{28, 4}, {30, 30}}}};
  auto text = [](const hostrt::Dyn& list, int i) { return hostrt::toText(hostrt::as<hostrt::ArrayValue>(list)->at(i)); };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first export" : "second export into the same folder");
    runExport({.sources = sources, .dir = out, .outputName = "m", .labels = labels, .expWidth = 40,
               .expHeight = 40, .hires = true});
    const hostrt::Dyn records = hostrt::getField(corvane::json::parse(readText(out + "/m.json")), "data");
    std::set<std::string> named;
    for (int i = 0; i < 2; ++i) {
      const hostrt::Dyn names = hostrt::getField(hostrt::as<hostrt::ArrayValue>(records)->at(i), "targetNames");
      ASSERT_EQ(hostrt::as<hostrt::ArrayValue>(names)->length(), 2);
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE("source " + std::to_string(i) + ", category " + std::to_string(c));
        const std::string name = text(names, c);
        if (i == 0) {
          EXPECT_EQ(name, "s.png");
        } else {
          EXPECT_FALSE(named.count(name)) << name << " is the first source's";
        }
        auto mask = readImage(out + "/" + name);
        ASSERT_TRUE(mask) << name;
        const Expected& e = expected[i][c];
        EXPECT_NE(mask->getPixel32(e.covered.first, e.covered.second) & 0xFF, 0u) << name;
        EXPECT_EQ(mask->getPixel32(e.clear.first, e.clear.second) & 0xFF, 0u) << name;
        if (i == 0) named.insert(name);
      }
    }
  }
}

// With the original format no image is copied, so the photographs' own
// folder is a natural place for the masks; a PNG photograph there has the
// name its mask would get (N + ".png").  The mask takes the digest name
// instead of replacing the photograph, also at a second export.
TEST_F(DatasetExportTest, WithTheOriginalFormatAMaskNeverReplacesAPhotograph) {
  makeSources({{.name = "s", .width = 40, .height = 40}, {.name = "t", .width = 40, .height = 40}}, "png");
  addPoly(0, 0, {{2, 2}, {12, 2}, {12, 12}, {2, 12}});
  addPoly(1, 0, {{25, 25}, {38, 25}, {38, 38}, {25, 38}});
  const std::string photo = readText(folder->images[0]), other = readText(folder->images[1]);
  LabelInfoList labels{LabelInfo::make("a", LabelType::LabelPoly, 0, 0, std::nullopt, Export::ExpBinary)};
  // Only "s" is exported: "t.png" is a photograph of the folder all the same.
  for (const auto& list : {sources, std::vector<SourceInfoRef>{sources[0]}}) {
    SCOPED_TRACE(list.size());
    for (int run = 0; run < 2; ++run) {
      runExport({.sources = list, .dir = folder->folder(), .outputName = "m", .labels = labels, .expWidth = 40,
                 .expHeight = 40, .hires = true});
      EXPECT_TRUE(readText(folder->images[0]) == photo) << "s.png replaced, run " << run;
      EXPECT_TRUE(readText(folder->images[1]) == other) << "t.png replaced, run " << run;
      const hostrt::Dyn records =
          hostrt::getField(corvane::json::parse(readText(folder->folder() + "/m.json")), "data");
      const hostrt::Dyn names = hostrt::getField(hostrt::as<hostrt::ArrayValue>(records)->at(0), "targetNames");
      const std::string name = hostrt::toText(hostrt::as<hostrt::ArrayValue>(names)->at(0));
      EXPECT_NE(name, "s.png");
      auto mask = readImage(folder->folder() + "/" + name);
      ASSERT_TRUE(mask) << name;
      EXPECT_NE(mask->getPixel32(7, 7) & 0xFF, 0u) << name;
      EXPECT_EQ(mask->getPixel32(30, 30) & 0xFF, 0u) << name;
    }
  }
}

TEST_F(DatasetExportTest, BinaryLineCategoriesDrawOpenPolylines) {
  makeSources({{.name = "s", .width = 40, .height = 40}}, "png");
  addPoly(0, 0, {{5, 20.5}, {35, 20.5}});
  LabelInfoList labels{LabelInfo::make("l", LabelType::LabelLineSeg, 0, 0, std::nullopt, Export::ExpBinary)};
  runExport({.sources = sources, .dir = out, .outputName = "m", .labels = labels, .expWidth = 40, .expHeight = 40,
             .hires = true});
  // With the original format: no image written, the mask named after the
  // source, the record naming the image path.
  EXPECT_FALSE(std::filesystem::exists(out + "/" + imageName(0, 40, 40, ".png")));
  auto mask = readImage(out + "/s.png");
  ASSERT_TRUE(mask);
  EXPECT_NE(mask->getPixel32(20, 20) & 0xFF, 0u);
  EXPECT_EQ(mask->getPixel32(20, 25) & 0xFF, 0u);
  EXPECT_NE(readText(out + "/m.json").find("\"srcName\": \"" + sources[0]->getImagePath() + "\""), std::string::npos);
}

TEST_F(DatasetExportTest, FiltersSkipButCountSources) {
  makeSources({{.name = "a"}, {.name = "b"}, {.name = "c"}});
  data(1)->status = Data::StatusGood;
  data(0)->use = Data::UseIgnore;
  data(2)->use = Data::UseUnknown;
  const auto reports = runExport({.sources = sources, .dir = out, .outputName = "v", .filter = "Verified",
                                  .expWidth = 16, .expHeight = 16});
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_EQ(listing(out), (std::vector<std::string>{imageName(1, 16, 12), "v.json"}));

  runExport({.sources = sources, .dir = out, .outputName = "g", .filter = "Good", .expWidth = 16, .expHeight = 16});
  EXPECT_TRUE(traced("Using source:1"));
}

TEST_F(DatasetExportTest, AnEmptyListFinishesAtOnceWithoutReports) {
  makeSources({{.name = "a"}});
  bool called = false;
  auto exporter = DatasetExporter::create({.sources = sources, .dir = out, .outputName = "g", .filter = "Good",
                                           .expWidth = 16, .expHeight = 16,
                                           .onProgress = [&](int) { called = true; },
                                           .onComplete = [&] { called = true; }});
  EXPECT_EQ(exporter->getPercent(), 100);
  host->pump();
  nme::pollMainThreadJobs();
  EXPECT_FALSE(called);
  EXPECT_TRUE(listing(out).empty());
}

TEST_F(DatasetExportTest, CancelFinishesTheCurrentSourceAndWritesNoSummary) {
  makeSources({{.name = "a"}, {.name = "b"}, {.name = "c"}});
  std::atomic<bool> entered{false}, release{false};
  corvane::io::testing::setReplaceHook([&](const std::string&, const std::string&) {
    entered = true;
    for (int i = 0; i < 5000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  int completions = 0;
  auto exporter = DatasetExporter::create({.sources = sources, .dir = out, .outputName = "c", .expWidth = 16,
                                           .expHeight = 16, .onComplete = [&] { ++completions; }});
  for (int i = 0; i < 5000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(entered.load());
  exporter->cancel();
  release = true;
  pumpUntil([&] { return completions == 1; });
  EXPECT_EQ(listing(out), std::vector<std::string>{imageName(0, 16, 12)});
  EXPECT_EQ(exporter->getPercent(), 33);
}

TEST_F(DatasetExportTest, AFailureEndsTheExportWithATraceAndStillCompletes) {
  makeSources({{.name = "a"}, {.name = "b"}});
  std::filesystem::remove(folder->images[1]);
  bool complete = false;
  DatasetExporter::create({.sources = sources, .dir = out, .outputName = "f", .expWidth = 16, .expHeight = 16,
                           .onComplete = [&] { complete = true; }});
  pumpUntil([&] { return complete; });
  EXPECT_TRUE(traced("Exception :Could not load image " + folder->images[1]));
  EXPECT_EQ(listing(out), std::vector<std::string>{imageName(0, 16, 12)});
}

TEST_F(DatasetExportTest, ALabelFileReadOnlyInPartEndsTheExportAndStaysAsItWas) {
  // The reader answers what it took of a damaged file (here nothing, so no
  // image size): exporting that fragment would list the image without its
  // targets, and completing its size would store the fragment over the file.
  makeSources({{.name = "a"}, {.name = "b"}});
  const std::string damaged = R"({"status": 3, "polys": [[{"x": 1, "y": 2}, )";
  corvane::io::replaceFile(folder->labelFiles[1], damaged);
  // A source that has not learnt its image's size yet (a catalog without it).
  sources[1] = SourceInfo::create({.imageName = folder->images[1], .dataPath = folder->labelFiles[1]});
  ASSERT_TRUE(data(1)->damagedFile);
  ASSERT_EQ(data(1)->srcWidth, 0);
  bool complete = false;
  auto exporter = DatasetExporter::create({.sources = sources, .dir = out, .outputName = "d", .expWidth = 16,
                                           .expHeight = 16, .onComplete = [&] { complete = true; }});
  pumpUntil([&] { return complete; });
  const std::string failure = "Could not read the labels of " + sources[1]->getDataPath();
  EXPECT_EQ(exporter->failure, failure);
  EXPECT_TRUE(traced("Exception :" + failure));
  EXPECT_EQ(readText(folder->labelFiles[1]), damaged);
  EXPECT_EQ(listing(out), std::vector<std::string>{imageName(0, 16, 12)});

  // In the class export such labels have no class: the image would be left
  // out without a word.
  complete = false;
  exporter = DatasetExporter::create({.sources = sources, .dir = out, .outputName = "c", .expWidth = 16,
                                      .expHeight = 16, .onComplete = [&] { complete = true; },
                                      .classes = std::vector<std::string>{"A"}});
  pumpUntil([&] { return complete; });
  EXPECT_EQ(exporter->failure, failure);
  EXPECT_FALSE(std::filesystem::exists(out + "/c.json"));
}

TEST_F(DatasetExportTest, MissingImageSizesAreCompletedAndSaved) {
  makeSources({{.name = "a", .width = 64, .height = 48}});
  // Label data written before image sizes were recorded.
  data(0)->srcWidth = 0;
  data(0)->srcHeight = 0;
  sources[0]->saveData(false);
  ASSERT_EQ(Data::fromJson(folder->labelFiles[0])->srcWidth, 0);
  runExport({.sources = sources, .dir = out, .outputName = "s", .expWidth = 32, .expHeight = 32});
  const DataRef stored = Data::fromJson(folder->labelFiles[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::make_pair(stored->srcWidth, stored->srcHeight), std::make_pair(64, 48));
}

TEST_F(DatasetExportTest, NamesWithPathPartsNeverReachAPath) {
  makeSources({{.name = "a"}});
  for (const char* bad : {"../up", "a/b", "a\\b", ".."})
    EXPECT_THROW(DatasetExporter::create({.sources = sources, .dir = out, .outputName = bad}), std::runtime_error)
        << bad;
  // No folder: nothing is written at the root of the file system.
  EXPECT_THROW(DatasetExporter::create({.sources = sources, .dir = "", .outputName = "k"}), std::runtime_error);
  EXPECT_THROW(pnd::SubrectangleExporter::create({.sources = sources, .mode = "from/to", .dir = ""}),
               std::runtime_error);
  // A class whose name would leave the folder: its sources are skipped.
  data(0)->imageClass = "../escape";
  runExport({.sources = sources, .dir = out, .outputName = "k", .expWidth = 16, .expHeight = 16,
             .classes = std::vector<std::string>{"../escape"}});
  EXPECT_TRUE(traced("refused class name: ../escape"));
  EXPECT_FALSE(std::filesystem::exists(folder->folder() + "/escape"));
  EXPECT_EQ(listing(out), std::vector<std::string>{"k.json"});
}

TEST_F(DatasetExportTest, TwoDotsInsideANameAreNoPathPart) {
  // An image, a class and an export name that merely hold ".." stay in the
  // folder like any other name and are exported.
  makeSources({{.name = "hive..2"}});
  data(0)->imageClass = "capped..brood";
  runExport({.sources = sources, .dir = out, .outputName = "list..v2", .expWidth = 16, .expHeight = 16,
             .classes = std::vector<std::string>{"capped..brood"}});
  EXPECT_FALSE(traced("refused"));
  EXPECT_EQ(listing(out), (std::vector<std::string>{"capped..brood", "list..v2.json"}));
  EXPECT_EQ(listing(out + "/capped..brood"), std::vector<std::string>{imageName(0, 16, 12)});
  for (const char* name : {"", ".", "..", "a/b", "a\\b"})
    EXPECT_FALSE(exportfiles::isSafeName(name)) << name;
  for (const char* name : {"a..b", ".hidden"}) EXPECT_TRUE(exportfiles::isSafeName(name)) << name;
}

TEST_F(DatasetExportTest, ClassExportSortsImagesIntoClassFolders) {
  makeSources({{.name = "a"}, {.name = "b"}, {.name = "c"}});
  data(0)->imageClass = "B";
  data(1)->imageClass = "other";
  runExport({.sources = sources, .dir = out, .outputName = "classList", .filter = "All", .expWidth = 16,
             .expHeight = 16, .classes = std::vector<std::string>{"A", "B"}});
  EXPECT_EQ(listing(out), (std::vector<std::string>{"A", "B", "classList.json"}));
  EXPECT_EQ(listing(out + "/B"), std::vector<std::string>{imageName(0, 16, 12)});
  EXPECT_TRUE(traced("Warning - bad class: other in " + sources[1]->getDataPath()));
  EXPECT_EQ(readText(out + "/classList.json"),
            "{\n  \"classes\": [\n    \"A\",\n    \"B\"\n  ],\n  \"expWidth\": 16,\n  \"data\": [\n    {\n"
            "      \"image\": \"B/" + imageName(0, 16, 12) + "\",\n      \"className\": \"B\",\n"
            "      \"origin\": \"" + sources[0]->getDataPath() + "\",\n      \"classId\": 1\n    }\n  ],\n"
            "  \"expHeight\": 16\n}");
}

// The catalog's class of a source whose labels are not read yet can lag
// behind its label file.  The class is taken once, from the labels: the
// check, the folder and the record name the same class.  Taken from the
// catalog for the check and from the labels for the folder, the image went
// to a folder of a class outside the list, which does not exist, and the
// whole export failed.
TEST_F(DatasetExportTest, ClassExportTakesTheClassFromTheLabelsWhenTheCatalogLags) {
  makeSources({{.name = "a"}});
  data(0)->imageClass = "B";
  ASSERT_TRUE(sources[0]->saveData(false));
  struct Case {
    std::vector<std::string> classes;
    std::vector<std::string> listing;
    bool traced;
  } cases[] = {
      {{"A"}, {"A", "c.json"}, true},
      {{"A", "B"}, {"A", "B", "c.json"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes.size());
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    traces.clear();
    // The catalog still says "A"; the labels are not read yet.
    sources[0] = SourceInfo::create({.imageName = folder->images[0], .dataPath = folder->labelFiles[0],
                                     .entry = corvane::json::parse(R"({"imageClass": "A", "status": 1})")});
    ASSERT_EQ(sources[0]->getImageClass(), OptString("A"));
    bool complete = false;
    auto exporter = DatasetExporter::create({.sources = sources, .dir = out, .outputName = "c", .expWidth = 16,
                                             .expHeight = 16, .onComplete = [&] { complete = true; },
                                             .classes = c.classes});
    pumpUntil([&] { return complete; });
    EXPECT_EQ(exporter->failure, "");
    EXPECT_EQ(listing(out), c.listing);
    EXPECT_EQ(traced("Warning - bad class: B in " + sources[0]->getDataPath()), c.traced);
    const std::string json = readText(out + "/c.json");
    EXPECT_EQ(json.find("\"className\": \"A\""), std::string::npos) << json;
    if (!c.traced) {
      EXPECT_NE(json.find("\"image\": \"B/" + imageName(0, 16, 12) + "\""), std::string::npos) << json;
    }
  }
}

}  // namespace
}  // namespace pnd::exporttest
