// Text areas found by hand-built text-finding networks on a tray photograph:
// cut out as sub-images and dumped as files named after the nearest label.
#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>
#include <set>

#include "platform/nme/ByteArray.h"
#include "TextTestSupport.h"
#include "pnd/NNCores.h"
#include "pnd/NNText.h"
#include "pnd/NNUtils.h"
#include "pnd/TextCall.h"

namespace pnd {
namespace {

// Every finder gives its text channels (by default the edge-text channel 2,
// not masked by the cores) as the `lit` colour channel (by default green)
// raised by 0.5, so a patch lit there reads 1 and everything else 0; the
// other channels and the background channel are 0.
std::shared_ptr<tessel::Model> textAreasFinder(const std::vector<int>& channels = {2},
                                               std::array<float, 3> lit = {0, 1, 0}) {
  auto m = std::make_shared<tessel::Model>();
  std::vector<std::array<float, 3>> weights(8, {0, 0, 0});
  for (int channel : channels) weights[static_cast<size_t>(channel)] = lit;
  auto conv = texttest::conv1x1(*m, m->makeInputLayer(), "find", weights, 0);
  // The bias lifts only that channel: a second 1x1 layer adds 0.5 there.
  std::vector<float> k(8 * 8, 0.f);
  for (int i = 0; i < 8; ++i) k[static_cast<size_t>(i) * 8 + i] = 1.f;
  std::vector<float> bias(8, 0.f);
  for (int channel : channels) bias[static_cast<size_t>(channel)] = 0.5f;
  tessel::RecordDefinition d;
  hostrt::setField(d.record(), "name", hostrt::makeString("lift"));
  hostrt::setField(d.record(), "padding", hostrt::makeString("same"));
  auto lift = std::make_shared<tessel::Conv2D>(m.get(), d, conv.get());
  const tessel::Tensor kernel = tensortest::f32(k, {8, 1, 1, 8});
  const tessel::Tensor offsets = tensortest::f32(bias, {8});
  lift->setWeights({kernel, offsets});
  kernel.release();
  offsets.release();
  m->addLayer(lift);
  m->width = 96;
  m->height = 64;
  return m;
}

class TextAreas : public corestest::CoresTest {
 protected:
  void SetUp() override {
    corestest::CoresTest::SetUp();
    savedLoader_ = NNUtils::byteLoader;
    NNUtils::byteLoader = [](const std::string&) -> nme::ByteArrayRef { return nullptr; };
    NNText::WIDTH = 96;
    NNText::HEIGHT = 64;
    NNCores::distanceModel = corestest::pickModel({0}, 96, 64, 0.5f);
    seedRandom(11);
    auto finder = textAreasFinder();
    NNText::findTextModel.assign(NNText::kFindTextNetworks, finder);
    dir = std::filesystem::temp_directory_path() / ("corvane-text-areas-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    for (const std::string& c : NNText::channelCat) std::filesystem::create_directories(dir / c);
  }
  void TearDown() override {
    NNText::findTextModel.clear();
    NNUtils::byteLoader = savedLoader_;
    NNText::WIDTH = 800;
    NNText::HEIGHT = 608;
    std::filesystem::remove_all(dir);
    corestest::CoresTest::TearDown();
  }
  // Three magenta rows of core (red and blue full, green none) on black; a
  // patch of text (white unless told, lit green in any case) in the middle
  // row at x 80..128, rows 56..72.
  static nme::BitmapDataRef trayWithBlock(uint32_t patch = 0xFFFFFFFF) {
    auto b = nme::BitmapData::create(192, 128, false, 0xFF000000);
    for (int row = 0; row < 3; ++row) b->fillRect(nme::Rectangle(16, 12 + 40 * row, 160, 24), 0xFFFF00FF);
    b->fillRect(nme::Rectangle(80, 56, 48, 16), patch);
    return b;
  }
  std::filesystem::path dir;

 private:
  NNUtils::ByteLoader savedLoader_;
};

TEST_F(TextAreas, TheTextAreaIsCutOutWithItsLeftAndBottomEdges) {
  TextOptions options;
  options.wantSubs = true;
  const std::vector<Detection> results = NNText::detect(*trayWithBlock(), options);
  ASSERT_EQ(results.size(), 1u);
  const DetectedSubImage* sub = results[0].subImage();
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->channel, 2);
  EXPECT_NEAR(sub->x, 80, 8);
  EXPECT_NEAR(sub->y, 128 - 72, 8);
  ASSERT_EQ(sub->image.height(), 96);
  EXPECT_EQ(sub->image.channels(), 3);
  sub->image.release();
}

TEST_F(TextAreas, DumpsNameFilesAfterTheNearestUsableLabel) {
  std::map<std::string, std::vector<DumpRecord>> lists;
  for (const std::string& c : NNText::channelCat) lists[c];
  lists["edge"].push_back(DumpRecord{"", "edge/img0.png", 2, 0});  // an earlier image's file
  // Near the area's left-bottom corner (80, 56 upward): a note, an unread
  // label, then the usable one a little farther; one far away.
  const std::vector<TextPointRef> labels{TextPoint::make(80, 56, "#note"), TextPoint::make(81, 56, "99", 2),
                                         TextPoint::make(84, 58, "12.5/.."), TextPoint::make(0, 0, "3")};
  NNText::dumpDetections(*trayWithBlock(), dir.string(), lists, &labels, 100, 7);
  ASSERT_EQ(lists["edge"].size(), 2u);
  const DumpRecord& r = lists["edge"][1];
  EXPECT_EQ(r.text, "12.5/..");
  EXPECT_EQ(r.name, "edge/img1-12_5___.png");
  EXPECT_EQ(r.channel, 2);
  EXPECT_EQ(r.imageIdx, 7);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / r.name));
  for (const char* other : {"ft", "block", "core", "big"}) EXPECT_TRUE(lists[other].empty()) << other;

  // One label only: no name suffix and no text.
  const std::vector<TextPointRef> one{TextPoint::make(84, 58, "12.5")};
  NNText::dumpDetections(*trayWithBlock(), dir.string(), lists, &one, 100, 8);
  ASSERT_EQ(lists["edge"].size(), 3u);
  EXPECT_EQ(lists["edge"][2].name, "edge/img2.png");
  EXPECT_EQ(lists["edge"][2].text, "");
}

TEST_F(TextAreas, ADumpedAreaReadsBackAsThePhotographsOwnColours) {
  // The patch in three distinct channel values: a swapped channel or a
  // transform not undone on writing shows in the file's pixels.
  constexpr uint32_t kPatch = 0xFF28FFC8;  // red 40, green 255, blue 200
  std::map<std::string, std::vector<DumpRecord>> lists;
  for (const std::string& c : NNText::channelCat) lists[c];
  NNText::dumpDetections(*trayWithBlock(kPatch), dir.string(), lists, nullptr, 100, 3);
  ASSERT_EQ(lists["edge"].size(), 1u);
  const DumpRecord& r = lists["edge"][0];
  EXPECT_EQ(r.name, "edge/img0.png");
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.channel, 2);
  EXPECT_EQ(r.imageIdx, 3);
  const nme::BitmapDataRef file = nme::BitmapData::loadFromBytes(nme::ByteArray::readFile((dir / r.name).string()));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->height(), 96);
  EXPECT_EQ(file->width() % 8, 0);
  // The crop's middle lies inside the patch, its corners outside it.
  const uint32_t middle = file->getPixel32(file->width() / 2, 48);
  EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 40, 1);
  EXPECT_NEAR(static_cast<int>((middle >> 8) & 0xFF), 255, 1);
  EXPECT_NEAR(static_cast<int>(middle & 0xFF), 200, 1);
  EXPECT_NE(file->getPixel32(0, 0) & 0xFFFFFF, middle & 0xFFFFFF);
}

// A label's text becomes part of a file name: whatever it holds, the file
// is written under the name its record gives, inside its category folder.
TEST_F(TextAreas, EveryLabelTextNamesTheFileItsRecordGives) {
  const struct {
    const char* what;
    std::string text;
    const char* name;
  } cases[] = {
      {"points", "12.5", "edge/img0-12_5.png"},
      {"separators", "../a\\b", "edge/img1-___a_b.png"},
      {"a NUL character", std::string("1\0" "2", 3), "edge/img2-1_2.png"},
      {"a NUL at the end", std::string("7\0", 2), "edge/img3-7_.png"},
  };
  std::map<std::string, std::vector<DumpRecord>> lists;
  for (const std::string& c : NNText::channelCat) lists[c];
  for (const auto& c : cases) {
    const std::vector<TextPointRef> labels{TextPoint::make(84, 58, c.text), TextPoint::make(0, 0, "3")};
    NNText::dumpDetections(*trayWithBlock(), dir.string(), lists, &labels, 100, 0);
    ASSERT_FALSE(lists["edge"].empty()) << c.what;
    const DumpRecord& r = lists["edge"].back();
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_EQ(r.name, c.name) << c.what;
  }
  // The files written are exactly those the records name.
  std::set<std::string> written, named;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) written.insert(entry.path().lexically_relative(dir).generic_string());
  for (const DumpRecord& r : lists["edge"]) named.insert(r.name);
  EXPECT_EQ(written, named);
}

TEST_F(TextAreas, ADumpWithoutTheAreasCategoryListFailsNamingIt) {
  std::map<std::string, std::vector<DumpRecord>> lists{{"ft", {}}, {"block", {}}};
  try {
    NNText::dumpDetections(*trayWithBlock(), dir.string(), lists, nullptr, 100, 0);
    ADD_FAILURE() << "no failure";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("\"edge\""), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "edge" / "img0.png"));
  EXPECT_EQ(lists.size(), 2u);
}

}  // namespace
}  // namespace pnd

namespace pnd {
namespace {

// A recogniser that sees a "7" wherever the green channel is lit; sizes 0.
std::shared_ptr<tessel::Model> textAreasSevens() {
  auto m = std::make_shared<tessel::Model>();
  tessel::Layer* input = m->makeInputLayer();
  std::vector<std::array<float, 3>> classes(11, {0, 0, 0});
  classes[7] = {0, 2, 0};  // lit green (0.5) reads 1
  auto cls = texttest::conv1x1(*m, input, "classes", classes, 0);
  auto size = texttest::conv1x1(*m, input, "sizes", {{0, 0, 0}, {0, 0, 0}}, 0);
  m->outputLayers = std::vector<tessel::Layer*>{cls.get(), size.get()};
  return m;
}

TEST_F(TextAreas, AnEdgeMarkIsReadAndComesOutAsFreeText) {
  // The range reader finds no bar in the black bottom strip and runs nothing.
  NNText::metaTextModel = corestest::pickModel({0, 1, 2}, {}, {});
  NNText::edgeTextModel = textAreasSevens();
  TextOptions options;
  options.textId = 1;
  options.polyId = 2;
  const std::vector<Detection> results = NNText::detect(*trayWithBlock(), options);
  NNText::metaTextModel.reset();
  NNText::edgeTextModel.reset();
  // Three core outlines, then the mark's outline and its text.
  ASSERT_EQ(results.size(), 5u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i].index(), Detection::Poly) << i;
  ASSERT_TRUE(results[3].poly());
  EXPECT_EQ(results[3].poly()->id, 2);
  const DetectedText* text = results[4].text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->id, 1);
  EXPECT_FALSE(text->text.empty());
  EXPECT_EQ(text->text.find_first_not_of('7'), std::string::npos) << text->text;
  EXPECT_NEAR(text->x, 104, 30);
  EXPECT_NEAR(text->y, 128 - 64, 20);
}

}  // namespace
}  // namespace pnd

namespace pnd {
namespace {

TEST_F(TextAreas, TheOutlineOfAMarkOnACoreSpansTheMark) {
  // A mark written on a core, 60 x 32 pixels of a 384 x 256 photograph,
  // found in the core-text channel and read as sevens.  Besides its own
  // crop it is cut out at fixed turns at another scale (the root of its
  // axes' product); its outline must follow the crop its glyphs were read
  // on.
  NNText::findTextModel.assign(NNText::kFindTextNetworks, textAreasFinder({4}));
  NNText::coreTextModel = textAreasSevens();
  const tessel::Tensor image = corestest::drawn(384, 256, 3, [](int x, int y, int c) {
    const bool mark = x >= 160 && x < 220 && y >= 112 && y < 144;
    return mark || c != 1 ? 0.5f : -0.5f;
  });
  const tessel::Tensor working = NNText::makeSmall(image);
  const tessel::Tensor open = corestest::drawn(96, 64, 1, [](int, int, int) { return 1.f; });
  std::vector<TextDet> marks = NNText::readText(working, image, open, texttest::coreRow(3, 120), false);
  NNText::coreTextModel.reset();
  for (const tessel::Tensor& t : {image, working, open}) t.release();
  ASSERT_EQ(marks.size(), 1u);
  ASSERT_EQ(marks[0].type, TextType::TTCore);
  // Two crops at fixed turns and the mark's own: five readings.
  ASSERT_TRUE(marks[0].alternate);
  EXPECT_EQ(marks[0].alternate->size(), 5u);

  TextOptions options;
  options.polyId = 2;
  options.textId = 1;
  options.invertY = false;
  TextCall call(options, 256);
  call.correctMarks(marks);
  ASSERT_EQ(call.results.size(), 2u);
  const DetectedPoly* outline = call.results[0].poly();
  ASSERT_TRUE(outline);
  double left = 1e9, right = -1e9;
  for (const nme::Point& p : outline->points) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
  }
  EXPECT_NEAR(left, 160, 3);
  EXPECT_NEAR(right, 220, 3);
}

}  // namespace
}  // namespace pnd

namespace pnd {
namespace {

// A recogniser that reads "1" where red is lit and `second` where green is.
std::shared_ptr<tessel::Model> twoColourReader(int second) {
  auto m = std::make_shared<tessel::Model>();
  tessel::Layer* input = m->makeInputLayer();
  std::vector<std::array<float, 3>> classes(11, {0, 0, 0});
  classes[1] = {2, 0, 0};
  classes[static_cast<size_t>(second)] = {0, 2, 0};
  auto cls = texttest::conv1x1(*m, input, "classes", classes, 0);
  auto size = texttest::conv1x1(*m, input, "sizes", {{0, 0, 0}, {0, 0, 0}}, 0);
  m->outputLayers = std::vector<tessel::Layer*>{cls.get(), size.get()};
  return m;
}

TEST_F(TextAreas, AStandingBlockIsReadAgainAfterAHalfTurn) {
  // A depth block standing upright (blue, 60 x 200 pixels) holding a red
  // character above a green one.  However its crop runs, the half turn
  // reads the characters the other way round.
  NNText::findTextModel.assign(NNText::kFindTextNetworks, textAreasFinder({3}, {0, 0, 1}));
  const tessel::Tensor image = corestest::drawn(384, 256, 3, [](int x, int y, int c) {
    const bool block = x >= 160 && x < 220 && y >= 28 && y < 228;
    const bool character = x >= 185 && x < 195;
    const bool red = block && character && y >= 90 && y < 100, green = block && character && y >= 156 && y < 166;
    if (c == 2) return block ? 0.5f : -0.5f;
    return (c == 0 && red) || (c == 1 && green) ? 0.5f : -0.5f;
  });
  const tessel::Tensor working = NNText::makeSmall(image);
  const tessel::Tensor open = corestest::drawn(96, 64, 1, [](int, int, int) { return 1.f; });
  const struct {
    const char* name;
    int second;
    // The first reading may come either way round; the record's reading is
    // the one that does not start with a zero.
    std::vector<std::vector<std::string>> outcomes;  // {rawText, alternates...}
  } cases[] = {
      {"a first reading is kept", 2, {{"12", "21", "12"}, {"21", "12", "21"}}},
      {"a leading zero gives way to the turned reading", 0, {{"10", "01", "10"}}},
  };
  for (const auto& c : cases) {
    NNText::blockTextModel = twoColourReader(c.second);
    std::vector<TextDet> marks = NNText::readText(working, image, open, texttest::coreRow(3, 120), false);
    NNText::blockTextModel.reset();
    ASSERT_EQ(marks.size(), 1u) << c.name;
    const TextDet& m = marks[0];
    ASSERT_EQ(m.type, TextType::TTBlock) << c.name;
    ASSERT_TRUE(m.rawText && m.alternate) << c.name;
    std::vector<std::string> got{*m.rawText};
    got.insert(got.end(), m.alternate->begin(), m.alternate->end());
    EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), got), c.outcomes.end())
        << c.name << ": " << testing::PrintToString(got);
    EXPECT_EQ(m.text, *m.rawText) << c.name;
    EXPECT_DOUBLE_EQ(m.depth, std::stod(*m.rawText)) << c.name;
    // Upright: normalised to a quarter turn, then turned by a half.
    EXPECT_NEAR(m.angle, 1.5 * std::numbers::pi, 0.1) << c.name;
  }
  for (const tessel::Tensor& t : {image, working, open}) t.release();
}

}  // namespace
}  // namespace pnd

namespace pnd {
namespace {

TEST_F(TextAreas, WhiteboardEdgeAndBigTextsGiveWayToBigTextsAndAGivenRange) {
  // One white patch found in the listed channels; the recognisers of the
  // listed kinds read sevens, and any other one would be asked of the byte
  // loader, which has none.
  const struct {
    const char* name;
    std::vector<int> channels;
    bool rangeGiven;
    std::vector<std::pair<TextType, double>> records;  // kind and position code
  } cases[] = {
      {"a start whiteboard", {0}, false, {{TextType::TTWhiteboard, 0.0}}},
      {"an end whiteboard", {1}, false, {{TextType::TTWhiteboard, 1.0}}},
      {"big texts silence whiteboards", {0, 1, 5}, false, {{TextType::TTBig, 0.0}}},
      {"an end big text", {6}, false, {{TextType::TTBig, 1.0}}},
      {"a given range reads only blocks and cores", {0, 2, 6}, true, {}},
  };
  const tessel::Tensor image = corestest::drawn(192, 128, 3, [](int x, int y, int) {
    return x >= 80 && x < 128 && y >= 56 && y < 72 ? 0.5f : -0.5f;
  });
  const tessel::Tensor working = NNText::makeSmall(image);
  const tessel::Tensor open = corestest::drawn(96, 64, 1, [](int, int, int) { return 1.f; });
  for (const auto& c : cases) {
    NNText::findTextModel.assign(NNText::kFindTextNetworks, textAreasFinder(c.channels));
    if (!c.rangeGiven) {
      NNText::whiteboardTextModel = textAreasSevens();
      NNText::edgeTextModel = textAreasSevens();
      NNText::bigTextModel = textAreasSevens();
    }
    std::vector<TextDet> marks;
    EXPECT_NO_THROW(marks = NNText::readText(working, image, open, texttest::coreRow(3, 60), c.rangeGiven)) << c.name;
    NNText::whiteboardTextModel.reset();
    NNText::edgeTextModel.reset();
    NNText::bigTextModel.reset();
    ASSERT_EQ(marks.size(), c.records.size()) << c.name;
    for (size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(marks[i].type, c.records[i].first) << c.name;
      EXPECT_EQ(marks[i].core, c.records[i].second) << c.name;
    }
  }
  for (const tessel::Tensor& t : {image, working, open}) t.release();
}

}  // namespace
}  // namespace pnd
