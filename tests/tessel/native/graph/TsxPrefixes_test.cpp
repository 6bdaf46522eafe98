// A model file cut short anywhere, at a record boundary or inside a field,
// fails with one of the reader's messages and never reads past its end; a
// count far larger than the file fails the same way.  The file is spelt
// out field by field and uses every header part, value tag and list form.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::loadModel;
using graphtest::TsxBytes;

namespace {

enum : int32_t { PInput = 0, PConv = 1, PMaxPool = 2, PActivation = 6 };

// One field's position, so that the tests can cut at it or overwrite it.
struct Marks {
  size_t recordCount = 0, inputCount = 0, tupleCount = 0, outputCount = 0;
  std::set<size_t> recordStarts;
};

// Version 2 with flags 1 (an extra int32 after every input index), an
// information text with "maps" and two data blocks, four records and the
// output list in its negative form.
std::vector<uint8_t> everyPartFile(Marks& marks) {
  TsxBytes f;
  const std::string info = R"({"maps": {"images": []}})";
  f.text("tsx2").i32(1).i32(static_cast<int32_t>(info.size())).text(info);
  f.i32(0).i32(2).i32(3).i32(0).text("png");
  marks.recordCount = f.bytes.size();
  f.i32(4);
  auto inputs = [&](const std::vector<int32_t>& list) {
    marks.inputCount = f.bytes.size();
    f.i32(static_cast<int32_t>(list.size()));
    for (int32_t in : list) f.i32(in).i32(-1);
  };

  marks.recordStarts.insert(f.bytes.size());
  f.i32(PInput).i32(0);
  inputs({});
  f.name("in").tuple(TsxBytes::ShapeList, {4, 4, 2}).enumeration(TsxBytes::Normalization, 1);
  f.tensor(TsxBytes::Tag1D, {2}, {0.5f, -0.5f}).end();

  marks.recordStarts.insert(f.bytes.size());
  f.i32(PConv).i32(1);
  inputs({0});
  f.integer(TsxBytes::Strides, 1).enumeration(TsxBytes::PaddingMode, 0).enumeration(TsxBytes::Activation, 1);
  f.i32(TsxBytes::Dilation).i32(TsxBytes::TagTuple);
  marks.tupleCount = f.bytes.size();
  f.i32(2).i32(TsxBytes::TagInt).i32(1).i32(TsxBytes::TagInt).i32(1);
  f.tensor(TsxBytes::Tag4D, {1, 1, 2, 2}, {1.0f, 0.0f, 0.0f, 1.0f});
  f.i32(TsxBytes::Bias).i32(TsxBytes::Tag2D).i32(2).f32s({0.25f, -0.25f}).end();

  marks.recordStarts.insert(f.bytes.size());
  f.i32(PMaxPool).i32(2);
  inputs({1});
  f.integer(TsxBytes::Pool, 2).integer(TsxBytes::Pool, 2).tuple(TsxBytes::Strides, {2, 2});
  f.integer(TsxBytes::PaddingAmount, 0).enumeration(TsxBytes::PaddingMode, 1).end();

  // An activation record carrying every other value form.
  marks.recordStarts.insert(f.bytes.size());
  f.i32(PActivation).i32(3);
  inputs({2});
  f.i32(TsxBytes::FloatParam).i32(TsxBytes::TagFloat).f32(0.5f).integer(TsxBytes::Skipped, 7);
  f.integer(TsxBytes::IntParam, 9).integer(TsxBytes::Axis, 2).enumeration(TsxBytes::Resize, 2);
  f.enumeration(TsxBytes::Aspect, 1).i32(TsxBytes::Kernel).i32(TsxBytes::TagTuple).i32(2);
  f.i32(TsxBytes::TagNone).i32(TsxBytes::TagInt).i32(3);
  f.i32(TsxBytes::Crop).i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(1);
  f.i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(0).i32(TsxBytes::TagNone);
  f.enumeration(TsxBytes::Activation, 0).end();

  marks.recordStarts.insert(f.bytes.size());
  marks.outputCount = f.bytes.size();
  f.i32(-1).i32(3);
  return f.bytes;
}

void putInt(std::vector<uint8_t>& bytes, size_t at, int32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<size_t>(k)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
}

}  // namespace

TEST(TsxPrefixes, TheWholeFileLoadsAndComputes) {
  Marks marks;
  const std::vector<uint8_t> bytes = everyPartFile(marks);
  Ref<TsxModel> m = loadModel(bytes);
  ASSERT_EQ(m->layers.size(), 4u);
  EXPECT_EQ(m->dataBlocks.size(), 2u);
  EXPECT_TRUE(m->unitRangeInput);
  EXPECT_EQ(m->inputHeight, 4);
  EXPECT_EQ(m->inputWidth, 4);
  EXPECT_EQ(m->inputChannels, 2);
  EXPECT_EQ(m->layers[0]->name, "in");
  EXPECT_EQ(m->layers[0]->inputMeans, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(m->layers[1]->name, "Conv2D_0_ 1x1");

  // The input less its means, identity weights, bias (0.25, -0.25), ReLU,
  // then the maxima of the valid 2 x 2 windows.  Every value is a multiple
  // of 1/8, so the sums are exact.
  Ref<Tensor> in(new Tensor(TensorType::f32, Shape{4, 4, 2}));
  float* p = in->cpuWrite<float>();
  for (int i = 0; i < 32; ++i) p[i] = static_cast<float>((i * 5) % 11 - 5) / 8.0f;
  const std::vector<float> input(p, p + 32);
  Ref<Tensor> out = m->run(in, false);
  ASSERT_EQ(out->shape(), (Shape{2, 2, 2}));
  const float* o = out->cpuRead<float>();
  const float means[2] = {0.5f, -0.5f}, bias[2] = {0.25f, -0.25f};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      for (int c = 0; c < 2; ++c) {
        float best = -1.0f;
        for (int wy = 0; wy < 2; ++wy)
          for (int wx = 0; wx < 2; ++wx) {
            const float v = input[static_cast<size_t>(((2 * y + wy) * 4 + 2 * x + wx) * 2 + c)] - means[c] + bias[c];
            best = std::max(best, std::max(v, 0.0f));
          }
        EXPECT_EQ(o[(y * 2 + x) * 2 + c], best) << y << "," << x << "," << c;
      }
}

TEST(TsxPrefixes, EveryShorterFileFailsWithAReadersMessage) {
  Marks marks;
  const std::vector<uint8_t> bytes = everyPartFile(marks);
  const std::set<std::string> messages = {"missing data", "eof", "info too long", "data too long",
                                          "tuple too long", "string too long", "bad tensor shape",
                                          "bad tensor size"};
  std::vector<std::string> wrong;
  testing::internal::CaptureStdout();  // "bad tensor shape" prints its line first
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string message = failureOf([&] { loadModel(cut); });
    const bool boundary = marks.recordStarts.count(n) > 0;
    if (boundary ? message != "eof" : !messages.count(message))
      wrong.push_back("cut at " + std::to_string(n) + (boundary ? " (a record boundary)" : "") + ": \"" + message + "\"");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}

TEST(TsxPrefixes, CountsBeyondTheFileFailWithoutReadingPastIt) {
  Marks marks;
  const std::vector<uint8_t> good = everyPartFile(marks);
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
    const char* message;
  } cases[] = {
      // After the four records the output list is read as a fifth.
      {"record count", marks.recordCount, INT_MAX, "unknown layer type"},
      {"one record more", marks.recordCount, 5, "unknown layer type"},
      {"input count", marks.inputCount, INT_MAX, "eof"},
      {"tuple count", marks.tupleCount, INT_MAX, "tuple too long"},
      {"output list", marks.outputCount, INT_MIN, "eof"},
      {"more outputs than the file holds", marks.outputCount, -3, "eof"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    putInt(bytes, c.at, c.value);
    EXPECT_EQ(failureOf([&] { loadModel(bytes); }), c.message) << c.what;
  }
}
