// TqxModel on model files written by the project's writer, and the
// application-shaped network through Model.run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ModelTestSupport.h"
#include "support/TsxBytes.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::errorOf;
using tensortest::f32;
using tessel::TqxModel;

namespace {

// Builds models from stored files and from record lists assembled in memory, then checks what
// loading takes from them: sizes, information text, image maps, column ranges and layer names.
// Other tests run the loaded network and compare its output with hand-worked values or a stored
// reference. Image bytes are compared as text, with the words null and ? standing for an absent or
// unrecognised value, so a missing map gives a readable mismatch. In the assembled files a tag
// comes first, then the information text with its length if the tag is tsxi, then the record count
// and the records.
std::string bytesText(const Dyn& bytes) {
  if (bytes.isNull()) return "null";
  auto* b = hostrt::as<hostrt::ArrayValue>(bytes);
  if (!b) b = hostrt::as<hostrt::ArrayValue>(hostrt::getField(bytes, "b"));
  if (!b) return "?";
  const int n = b->length();
  return std::string(static_cast<const char*>(b->storage()), static_cast<size_t>(n));
}

// Copies the bytes in the machine's own byte order, since a byte buffer cannot simply be read as
// floats. Bytes past the last whole group of four are dropped: 10 bytes give two floats.
std::vector<float> floatsOf(const std::vector<uint8_t>& bytes) {
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

}  // namespace

using TqxModelFile = ModelTest;

TEST_F(TqxModelFile, SizesInformationAndImages) {
  TqxModel m(nullptr, modelBytes("image384.tsx"));
  EXPECT_EQ(m.height, 384);
  EXPECT_EQ(m.width, 512);
  EXPECT_EQ(m.channels, 3);
  ASSERT_EQ(m.layers.size(), 1u);
  EXPECT_EQ(m.inputLayer->outputs(), std::vector<Layer*>{m.layers[0].get()});
  EXPECT_EQ(hostrt::kindName(hostrt::as<hostrt::OpaqueValue>(m.modelHandle)->kind), "Model");

  EXPECT_EQ(bytesText(m.getImageBytes("top")), "TOP-1") << "the first listing wins";
  // The valid-map getters are shortcuts to named images: the maximum gives the same bytes as the
  // image called top.
  EXPECT_EQ(bytesText(m.getValidMapMaximum()), "TOP-1");
  EXPECT_EQ(bytesText(m.getValidMapMinimum()), "BOTTOM");
  EXPECT_EQ(bytesText(m.getImageBytes("missing")), "null");
  EXPECT_EQ(bytesText(m.getImageBytes("gone")), "null") << "no such block";

  ASSERT_EQ(m.outputColumns->size(), 2u);
  EXPECT_FALSE(m.getColIsCategory(0));
  EXPECT_EQ(m.getOutputMin(0), -1.5);
  EXPECT_EQ(m.getOutputMax(0), 2.5);
  EXPECT_TRUE(m.getColIsCategory(1));
  EXPECT_EQ(m.getOutputMax(1), 3);
  // The text puts width before height, the reverse of the order in tensor shapes.
  EXPECT_EQ(m.toString(), "Model(512,384:acc=null)");
}

TEST_F(TqxModelFile, OpenSizesAndShortInformationTexts) {
  TqxModel open(nullptr, modelBytes("open_sizes.tsx"));
  // An open size tests as false, whereas a fixed one compares equal to its number.
  EXPECT_FALSE(open.height);
  EXPECT_FALSE(open.width);
  EXPECT_EQ(open.channels, 3);
  EXPECT_EQ(open.info.type(), htObject) << "\"{}\" is parsed";
  EXPECT_EQ(bytesText(open.getImageBytes("top")), "null") << "no maps";

  TqxModel one(nullptr, modelBytes("info_one_char.tsx"));
  EXPECT_EQ(one.info.type(), htObject) << "one character is not parsed";
  EXPECT_TRUE(hostrt::as<hostrt::ObjectValue>(one.info)->fields.empty());

  EXPECT_EQ(errorOf([] { TqxModel(nullptr, hostrt::makeBytes({'t', 's', 'x'})); }).empty(), false);

  // Open sizes written as -1 (a side rounds to 0, the channel count stays
  // -1): the model leaves all three open.
  testsupport::TsxBytes f;
  // The count must match the records that follow, here an input record and one layer.
  f.text("tsx1").i32(2);
  f.record(0, 0).tuple(testsupport::TsxBytes::ShapeList, {-1, -1, -1}).end();
  f.record(20, 1, {0}).end();
  f.i32(1);
  TqxModel minusOne(nullptr, hostrt::makeBytes(f.bytes));
  EXPECT_FALSE(minusOne.height);
  EXPECT_FALSE(minusOne.width);
  EXPECT_FALSE(minusOne.channels);
}

TEST_F(TqxModelFile, LayersAreNamedByOneCounter) {
  TqxModel a(nullptr, modelBytes("add_self.tsx"));
  TqxModel b(nullptr, modelBytes("add_self.tsx"));
  const std::string na = *a.layers[0]->name();
  const std::string nb = *b.layers[0]->name();
  ASSERT_EQ(na.rfind("tqxmodel_", 0), 0u);
  // The digits start after the nine characters of the prefix. Just the difference is checked,
  // because the counter runs on across models and its value depends on what was loaded earlier in
  // the program.
  EXPECT_EQ(std::stoi(nb.substr(9)), std::stoi(na.substr(9)) + 1);
}

TEST_F(TqxModelFile, ActivationAndRemoveMean) {
  TqxModel m(nullptr, modelBytes("add_self.tsx"));
  const Tensor x = f32({-1, 2, -3, 4}, {2, 2, 1});
  // The network adds its input to itself, so each value doubles.
  EXPECT_EQ(tensortest::values(m.run(x)), (std::vector<double>{-2, 4, -6, 8}));
  m.removeMean({1.0}, std::vector<double>{2.0});
  EXPECT_EQ(tensortest::values(m.run(x)), (std::vector<double>{-2, 4, -6, 8}));
  // Changing the activation of a layer that has already run takes effect on the next run: the
  // doubled values -2 and -6 become 0.
  m.layers[0]->setActivation(Layer::ACT_RELU);
  EXPECT_EQ(tensortest::values(m.run(x)), (std::vector<double>{0, 4, 0, 8}));
  x.release();
}

// The 43-record application-shaped network (input 512x1024x3): its reference
// output at 64x96 unscaled, then the application's two image sizes.
TEST_F(TqxModelFile, ApplicationShapedNetworkRuns) {
  TqxModel m(nullptr, app43Bytes());
  ASSERT_TRUE(m.width && m.height && m.channels);
  const std::vector<float> input = floatsOf(readFile(std::string(APP43_DATA) + "/input.f32"));
  const std::vector<float> expected = floatsOf(readFile(std::string(APP43_DATA) + "/expected.f32"));
  EXPECT_EQ(m.height, 512);
  EXPECT_EQ(m.width, 1024);
  const Tensor x = f32(input, {64, 96, 3});
  // With false the input is not scaled to the model's 512x1024, so the output keeps the input's
  // 64x96.
  const Tensor out = m.run(x, false);
  EXPECT_EQ(out.shape(), (std::vector<int32_t>{64, 96, 1}));
  // Stops the test on a size mismatch, because the loop below indexes the output by the
  // reference's length.
  ASSERT_EQ(static_cast<size_t>(out.elementCount()), expected.size());
  double worst = 0;
  const std::vector<double> got = tensortest::values(out);
  // Keeps the largest absolute difference, so the limit holds for single elements and not for an
  // average.
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(got[i] - expected[i]));
  EXPECT_LT(worst, 1e-5);
  x.release();

  // Without the false argument the image is scaled to the model's size first, so both image sizes
  // end in a 512x1024 output.
  for (auto [h, w] : {std::pair{512, 1024}, std::pair{384, 512}}) {
    const Tensor image = f32(std::vector<float>(static_cast<size_t>(h * w * 3), 0.25f), {h, w, 3});
    const Tensor r = m.run(image);
    EXPECT_EQ(r.shape(), (std::vector<int32_t>{512, 1024, 1}));
    EXPECT_GT(r.min(), 0.0);
    EXPECT_LT(r.max(), 1.0);
    image.release();
  }
  EXPECT_EQ(m.resizeBuffer.shape(), (std::vector<int32_t>{512, 1024, 3})) << "only 384x512 was scaled";
}

// Column descriptions of a model file's information text that count more
// columns than 32 bits hold: the counts stop at the largest, instead of
// wrapping below zero.
TEST_F(TqxModelFile, ColumnCountsOfTheInformationTextDoNotWrap) {
  // The first two counts add up to 4294967294, which would wrap to -2 in 32 bits. The width of
  // 3000000000 is already past the largest 32-bit value on its own.
  const std::string info = R"({"inputs": [{"c": 2147483647}, {"c": 2147483647}, {"w": 3000000000}]})";
  testsupport::TsxBytes f;
  f.text("tsxi").i32(static_cast<int32_t>(info.size())).text(info).i32(2);
  f.record(0, 0).tuple(testsupport::TsxBytes::ShapeList, {4, 4, 1}).end();
  f.record(8, 1, {0, 0}).end();
  f.i32(1);
  TqxModel m(nullptr, hostrt::makeBytes(f.bytes));
  ASSERT_EQ(m.inputColumns->size(), 3u);
  EXPECT_EQ(m.inputColCount, 2147483647);
}

// The information text is parsed from two characters on, whatever their
// encoded length: one character of two bytes stays unparsed.
TEST_F(TqxModelFile, ShortInformationTextsCountCharacters) {
  struct Case {
    std::string info;
    bool parsed;  // false: left empty
  };
  // The two accented or symbol cases take two and three bytes, so a check on byte length would
  // send them to the parser. The shortest text that is parsed, {}, also gives an empty object.
  for (const Case& c : std::vector<Case>{{"\xc3\xa9", false}, {"\xe2\x82\xac", false}, {"{}", true}, {"x", false}}) {
    testsupport::TsxBytes f;
    // The length written to the file counts bytes, not characters.
    f.text("tsxi").i32(static_cast<int32_t>(c.info.size())).text(c.info).i32(2);
    f.record(0, 0).tuple(testsupport::TsxBytes::ShapeList, {4, 4, 1}).end();
    f.record(8, 1, {0, 0}).end();
    f.i32(1);
    std::string error;
    // Parsing one of the single characters would throw, so an empty error shows that it was
    // skipped. Catching here lets the remaining cases run and ties the failure to its text.
    try {
      TqxModel m(nullptr, hostrt::makeBytes(f.bytes));
      EXPECT_EQ(m.info.type(), htObject) << c.info;
      EXPECT_TRUE(hostrt::as<hostrt::ObjectValue>(m.info)->fields.empty()) << c.info;
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "") << c.info;
  }
  // Two characters that are no JSON reach the reader, and it fails.
  testsupport::TsxBytes f;
  const std::string two = "\xc3\xa9\xc3\xa9";
  f.text("tsxi").i32(static_cast<int32_t>(two.size())).text(two).i32(2);
  f.record(0, 0).tuple(testsupport::TsxBytes::ShapeList, {4, 4, 1}).end();
  f.record(8, 1, {0, 0}).end();
  f.i32(1);
  EXPECT_THROW(TqxModel(nullptr, hostrt::makeBytes(f.bytes)), std::exception);
}
