// Model files put together field by field in the test from the file's
// layout (header, records, properties, outputs), not by any writer: the
// reader and the loader must take them as the layout says, and refuse
// damaged ones with the reader's messages.
#include <gtest/gtest.h>

#include <functional>

#include "GraphTestSupport.h"
#include "TsxTestSupport.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/TsxReader.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::loadModel;
using graphtest::TsxBytes;

namespace {

// Layer type ids used below.
enum : int32_t { LayoutInput = 0, LayoutConv = 1, LayoutMaxPool = 2, LayoutConcat = 3, LayoutCrop = 5, LayoutActivation = 6, LayoutAdd = 8,
                 // Type 11 lies inside the range of ids the reader accepts, but no layer can be
                 // made from it: it fails with "unknown layer", where 25 and -1 fail with "unknown
                 // layer type".
                 LayoutUpSampling = 9, LayoutUnknown11 = 11, LayoutGlobalPool = 20 };

// The value function gets the element's position in channels-last order, (y * width + x) *
// channels + c.
Ref<Tensor> layoutInput(Shape shape, const std::function<float(int64_t)>& value) {
  Ref<Tensor> t(new Tensor(TensorType::f32, std::move(shape)));
  float* p = t->cpuWrite<float>();
  for (int64_t i = 0; i < t->elementCount(); ++i) p[i] = value(i);
  return t;
}

// Property 8 as ((0, y), (0, x)): two entries, each a nested tuple.
TsxBytes& cropOf(TsxBytes& f, int32_t y, int32_t x) {
  // Every element carries its own tag, so the outer tuple's count of 2 is followed by two complete
  // tuples. The caller opens the record before this and ends it afterwards.
  f.i32(TsxBytes::Crop).i32(TsxBytes::TagTuple).i32(2);
  f.i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(0).i32(TsxBytes::TagInt).i32(y);
  return f.i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(0).i32(TsxBytes::TagInt).i32(x);
}

// Copies the values, so the list stays valid after the tensor is gone or the model runs again.
std::vector<float> layoutValues(const Ref<Tensor>& t) {
  const float* p = t->cpuRead<float>();
  return std::vector<float>(p, p + t->elementCount());
}

// "tsx1", an InputLayer record of the given shape, the `count` records that
// `more` writes, and the last record as the single output.
std::vector<uint8_t> inputAnd(const std::vector<int32_t>& shape, const std::function<void(TsxBytes&)>& more,
                              int32_t count = 1) {
  // The caller's count must match the records that `more` writes: it goes into the header's record
  // count and also picks the output.
  TsxBytes f;
  f.text("tsx1").i32(1 + count);
  f.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, shape).end();
  more(f);
  // The input is record 0, so the last of the added records has the index count.
  f.i32(count);
  return f.bytes;
}

}  // namespace

TEST(TsxFileLayout, AConvolutionComputesWithItsStoredWeightsAndBias) {
  // Weights stored [kernel height 1, kernel width 3, in 2, out 2], the
  // last dimension fastest; bias as a one-dimensional tensor.
  std::vector<float> w(12);
  // The weights are -1, 2, -3, 4 and so on to 12. No two have the same size, so two dimensions
  // read in the wrong order change the result.
  for (int k = 0; k < 12; ++k) w[static_cast<size_t>(k)] = static_cast<float>(k % 2 ? k + 1 : -(k + 1));
  const std::vector<float> bias = {0.5f, -4.0f};
  TsxBytes f;
  f.text("tsx1").i32(2);
  f.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 2}).end();
  f.record(LayoutConv, 1, {0}).tuple(TsxBytes::Strides, {1}).tensor(TsxBytes::Tag4D, {1, 3, 2, 2}, w).bias(bias).end();
  f.i32(1);
  Ref<TsxModel> m = loadModel(f.bytes);
  EXPECT_EQ(m->inputHeight, 4);
  EXPECT_EQ(m->inputWidth, 4);
  EXPECT_EQ(m->inputChannels, 2);
  ASSERT_EQ(m->layers.size(), 2u);
  EXPECT_EQ(m->layers[0]->name, "InputLayer_0_");
  EXPECT_EQ(m->layers[1]->name, "Conv2D_0_ 3x1");  // width x height

  // Whole numbers from -3 to 3. With whole weights and a bias in halves every sum is exact in
  // float32, which is why the outputs can be compared for equality below.
  auto in = [](int64_t i) { return static_cast<float>(i % 7) - 3.0f; };
  Ref<Tensor> out = m->run(layoutInput({4, 4, 2}, in), false);
  ASSERT_EQ(out->shape(), (Shape{4, 4, 2}));
  std::vector<float> expected;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int o = 0; o < 2; ++o) {
        float sum = bias[static_cast<size_t>(o)];
        for (int kx = 0; kx < 3; ++kx) {
          const int sx = x + kx - 1;  // same padding: one column each side
          // Columns outside the image count as zeros, so they add nothing to the sum.
          if (sx < 0 || sx > 3) continue;
          // The weight index follows the stored order [1, 3, 2, 2]: for kx 1, c 0 and o 1 it is (1
          // * 2 + 0) * 2 + 1 = 5, the weight 6.
          for (int c = 0; c < 2; ++c) sum += in((y * 4 + sx) * 2 + c) * w[static_cast<size_t>((kx * 2 + c) * 2 + o)];
        }
        expected.push_back(sum);
      }
  EXPECT_EQ(layoutValues(out), expected);

  // A convolution's name with its kernel size is cut at 999 characters.
  TsxBytes named;
  // 996 letters and " 3x1" would make 1000 characters, one more than fits, so the final 1 is lost.
  named.text("tsx1").i32(2);
  named.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 2}).end();
  named.record(LayoutConv, 1, {0}).name(std::string(996, 'n')).tuple(TsxBytes::Strides, {1});
  named.tensor(TsxBytes::Tag4D, {1, 3, 2, 2}, w).end().i32(1);
  EXPECT_EQ(loadModel(named.bytes)->layers[1]->name, std::string(996, 'n') + " 3x");
}

TEST(TsxFileLayout, VersionTwoFlagsAndTheOutputList) {
  // Bit 0 of the flags adds one skipped int32 after every input index; other
  // bits change nothing.  A negative output count lists the outputs; bytes
  // after the list are ignored.
  for (int32_t flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(flags);
    const bool extra = flags & 1;
    // Writes the input count and the indices by hand, because the extra value has to stand after
    // each index and not after the list.
    auto inputs = [&](TsxBytes& f, const std::vector<int32_t>& list) {
      f.i32(static_cast<int32_t>(list.size()));
      for (int32_t in : list) {
        f.i32(in);
        // The largest int32 is no record's index, so a reader that took it for an input could not
        // load the file.
        if (extra) f.i32(0x7fffffff);
      }
    };
    TsxBytes f;
    // After the flags come the length of the information text, the text itself and the record
    // count.
    f.text("tsx2").i32(flags).i32(2).text("{}").i32(3);
    f.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 1}).end();
    f.i32(LayoutMaxPool).i32(1);
    inputs(f, {0});
    f.tuple(TsxBytes::Pool, {2, 2}).tuple(TsxBytes::Strides, {2, 2}).end();
    // Adding record 1 to itself doubles it, and the repeated index has to survive in inputIndices.
    f.i32(LayoutAdd).i32(2);
    inputs(f, {1, 1});
    f.end();
    // The -2 announces two outputs, records 1 and 2, and getOutput counts along this list rather
    // than along the records.
    f.i32(-2).i32(1).i32(2).text("anything after the outputs");

    Ref<TsxModel> m = loadModel(f.bytes);
    EXPECT_EQ(m->getInfo(), "{}");
    EXPECT_EQ(m->layers[2]->inputIndices, (std::vector<int32_t>{1, 1}));
    ASSERT_EQ(m->getOutputCount(), 2);
    m->run(layoutInput({4, 4, 1}, [](int64_t i) { return static_cast<float>(i) - 8.0f; }), false);
    // The input is i - 8 in rows of four. The first 2 x 2 window holds elements 0, 1, 4 and 5, so
    // its maximum is 5 - 8 = -3; the last ends at element 15 and gives 7.
    EXPECT_EQ(layoutValues(m->getOutput(0)), (std::vector<float>{-3, -1, 5, 7}));
    EXPECT_EQ(layoutValues(m->getOutput(1)), (std::vector<float>{-6, -2, 10, 14}));
  }
}

TEST(TsxFileLayout, DataBlocksFollowAnInformationTextWithAMapsMember) {
  // Blocks are expected when the text is a complete JSON object with a member called maps at its
  // top level, whatever its value. Another case of letters, a nested member, an array around the
  // object, a missing brace or an empty text all mean no blocks.
  struct Case {
    const char* info;
    bool blocks;
  } cases[] = {
      {R"({"maps": false})", true},
      {R"( {"x": [1, {"y": null}], "maps": {}} )", true},
      {R"({"ma\u0070s": 0})", true},  // the member's name is maps once read
      {R"({"Maps": 1})", false},
      {R"({"a": {"maps": 1}})", false},
      {R"([{"maps": 1}])", false},
      {R"({"maps": 1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    const std::string info = c.info;
    TsxBytes f;
    f.text("tsxi").i32(static_cast<int32_t>(info.size())).text(info);
    // One value comes before the block count of 3. The lengths 2, 0 and 3 are all listed before
    // the first block's bytes, so the blocks can only be cut apart once the whole list is read.
    if (c.blocks) f.i32(12345).i32(3).i32(2).i32(0).i32(3).text("ab").text("cde");
    // Without blocks the record count follows the text directly. A reader that wrongly expected
    // blocks would use up this number and the first record as block fields.
    f.i32(2);
    f.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, {4, 4, 1}).end();
    f.record(LayoutGlobalPool, 1, {0}).end();
    f.i32(1);
    Ref<TsxModel> m = loadModel(f.bytes);
    EXPECT_EQ(m->getInfo(), info);
    EXPECT_EQ(m->layers.size(), 2u);
    if (!c.blocks) {
      EXPECT_TRUE(m->dataBlocks.empty());
      // An index with no block gives null, whereas the block of length 0 below gives a pointer to
      // an empty list. Callers can tell the two apart.
      EXPECT_EQ(m->getData(0), nullptr);
      continue;
    }
    ASSERT_EQ(m->dataBlocks.size(), 3u);
    EXPECT_EQ(*m->getData(0), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_TRUE(m->getData(1)->empty());
    EXPECT_EQ(*m->getData(2), (std::vector<uint8_t>{'c', 'd', 'e'}));
    EXPECT_EQ(m->getData(3), nullptr);
    EXPECT_EQ(m->getData(-1), nullptr);
  }
}

// The records go through TsxReader alone and no layers are built, so properties that mean nothing
// to an activation can be tried on one.
TEST(TsxFileLayout, PropertyValuesAsTheReaderKeepsThem) {
  TsxBytes f;
  f.text("tsx1").i32(5);
  // An integer list given as a value appends; given as a tuple replaces.
  f.record(LayoutActivation, 0).integer(TsxBytes::Strides, 2).tuple(TsxBytes::Strides, {3, 3}).end();
  // The record above sets 2 and then (3, 3), which leaves (3, 3). Here (3, 3) comes first and the
  // single 2 is added to it, giving (3, 3, 2).
  f.record(LayoutActivation, 1).tuple(TsxBytes::Size, {3, 3}).integer(TsxBytes::Size, 2).end();
  // Tag 8 elements read as 0; a crop list keeps entries already there.
  f.record(LayoutActivation, 2).i32(TsxBytes::Dilation).i32(TsxBytes::TagTuple).i32(2);
  // An element of tag 8 has no value after it, so the next int32 is already the tag of the 5.
  f.i32(TsxBytes::TagNone).i32(TsxBytes::TagInt).i32(5);
  // This first crop list is (4, (6, none)) and gives the entries {4} and {6, 0}; a plain integer
  // counts as an entry of one value.
  f.i32(TsxBytes::Crop).i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(4);
  f.i32(TsxBytes::TagTuple).i32(2).i32(TsxBytes::TagInt).i32(6).i32(TsxBytes::TagNone);
  // The second list, (7, 8, ()), adds to the entries by position: {4, 7}, {6, 0, 8} and a new
  // empty third one.
  f.i32(TsxBytes::Crop).i32(TsxBytes::TagTuple).i32(3).i32(TsxBytes::TagInt).i32(7);
  f.i32(TsxBytes::TagInt).i32(8).i32(TsxBytes::TagTuple).i32(0);
  f.end();
  // A bias given with tag 5 is one count and the elements; 6 then 22 make
  // an explicit padding; a float parameter given as an integer.
  std::vector<float> bias(64);
  for (size_t k = 0; k < bias.size(); ++k) bias[k] = 0.25f * static_cast<float>(k);
  f.record(LayoutActivation, 3).i32(TsxBytes::Bias).i32(TsxBytes::Tag2D).i32(64).f32s(bias);
  // The amount turns the mode into 2, explicit padding, although the mode property before it said
  // 1.
  f.enumeration(TsxBytes::PaddingMode, 1).integer(TsxBytes::PaddingAmount, 7);
  // The skipped property still has a value that must be consumed, or the axis after it would be
  // read from the wrong place.
  f.i32(TsxBytes::FloatParam).i32(TsxBytes::TagInt).i32(3).integer(TsxBytes::Skipped, 99);
  // When a property of one value is given twice, the later one stays, so the name is "second".
  f.integer(TsxBytes::Axis, 3).integer(TsxBytes::IntParam, 300).name("first").name("second").end();
  // The index field is not read; an input count below 1 means no inputs.
  f.i32(LayoutActivation).i32(77).i32(-3).enumeration(TsxBytes::Activation, 2).end();
  f.i32(3);

  // The reader keeps one position in the file, so the record count, the five records and the
  // outputs have to be read in exactly this order.
  TsxReader reader(f.bytes.data(), f.bytes.size());
  ASSERT_EQ(reader.readInt(), 5);
  EXPECT_EQ(reader.readRecord().strides, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(reader.readRecord().sizes, (std::vector<int32_t>{3, 3, 2}));
  const TsxRecord lists = reader.readRecord();
  EXPECT_EQ(lists.dilations, (std::vector<int32_t>{0, 5}));
  EXPECT_EQ(lists.crop, (std::vector<std::vector<int32_t>>{{4, 7}, {6, 0, 8}, {}}));
  const TsxRecord r = reader.readRecord();
  EXPECT_EQ(r.bias, bias);
  EXPECT_EQ(r.padding.mode, 2);
  EXPECT_EQ(r.padding.amount, 7);
  EXPECT_EQ(r.floatParam, 3.0f);
  EXPECT_EQ(r.axis, 3);
  EXPECT_EQ(r.intParam, 300);
  EXPECT_EQ(r.name, "second");
  // Neither property was written in this record, so 0 and 1 are the values a record starts with.
  EXPECT_EQ(r.activation, 0);
  EXPECT_EQ(r.resizeMode, 1);
  const TsxRecord none = reader.readRecord();
  EXPECT_TRUE(none.inputs.empty());
  EXPECT_EQ(none.activation, 2);
  EXPECT_EQ(reader.readOutputs(), (std::vector<int32_t>{3}));
  // Nothing left over means that every property above took exactly its own bytes.
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(TsxFileLayout, DamagedFilesFailWithTheReadersMessages) {
  using F = TsxBytes;
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // The second record: type 6 (Activation) on the input, then `props`.
  auto withProps = [](const std::function<void(F&)>& props) {
    // The property under test is the only one in its record, and the record is properly ended, so
    // what fails is the property and not its surroundings.
    return inputAnd({4, 4, 3}, [&](F& f) {
      f.record(LayoutActivation, 1, {0});
      props(f);
      f.end();
    });
  };
  // The three parts of such a message are this prefix, the name of the enumeration and ">::name";
  // the rows add the last two.
  const std::string enumOutOfRange = "enum out of range:tessel::is::Type<enum tessel::";
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
  };
  // Some lengths only just fail. The tuple of three elements needs 3 * 8 = 24 bytes, but 12 bytes
  // of tags, the record's end and the output index make 20; the 2 x 3 weights also need 24 and
  // find 20. From the convolution without weights on, the properties are well formed and the
  // failure comes from what the layers need.
  const std::vector<Case> cases = {
      {"three bytes", bytes("tsx"), "missing data"},
      {"upper-case magic", bytes("TSX1abcd"), "mad magic"},
      {"version 3", bytes("tsx3abcd"), "mad magic"},
      {"information text past the end", F().text("tsxi").i32(9).text("{}").bytes, "info too long"},
      {"no record count", bytes("tsx1"), "eof"},
      {"layer type 25", F().text("tsx1").i32(1).record(25, 0).end().i32(0).bytes, "unknown layer type"},
      {"layer type -1", F().text("tsx1").i32(1).record(-1, 0).end().i32(0).bytes, "unknown layer type"},
      {"layer type 11, after its properties",
       inputAnd({4, 4, 3}, [](F& f) { f.record(LayoutUnknown11, 1, {0}).name("n").end(); }), "unknown layer"},
      {"property 18", withProps([](F& f) { f.integer(18, 0); }), "unknown property"},
      {"property 23", withProps([](F& f) { f.integer(23, 0); }), "unknown property"},
      {"property -1", withProps([](F& f) { f.integer(-1, 0); }), "unknown property"},
      {"padding 2", withProps([](F& f) { f.enumeration(F::PaddingMode, 2); }),
       enumOutOfRange + "ModelPadding>::name"},
      {"activation 8", withProps([](F& f) { f.enumeration(F::Activation, 8); }),
       enumOutOfRange + "Activation>::name"},
      {"activation -1", withProps([](F& f) { f.enumeration(F::Activation, -1); }),
       enumOutOfRange + "Activation>::name"},
      {"resize 3", withProps([](F& f) { f.enumeration(F::Resize, 3); }), enumOutOfRange + "ResizeMode>::name"},
      {"normalization 2", withProps([](F& f) { f.enumeration(F::Normalization, 2); }),
       enumOutOfRange + "ModelNormalization>::name"},
      {"aspect 2", withProps([](F& f) { f.enumeration(F::Aspect, 2); }), enumOutOfRange + "ModelAspect>::name"},
      {"padding as an integer", withProps([](F& f) { f.integer(F::PaddingMode, 0); }), "expected enum type"},
      {"strides as an enumeration", withProps([](F& f) { f.enumeration(F::Strides, 1); }), "expected tuple type"},
      {"tuple element of tag 3",
       withProps([](F& f) { f.i32(F::Strides).i32(F::TagTuple).i32(1).i32(F::TagString).i32(0); }),
       "expected int type"},
      {"tuple whose 8 bytes per element are not there",
       withProps([](F& f) { f.i32(F::Size).i32(F::TagTuple).i32(3).i32(F::TagNone).i32(F::TagNone).i32(F::TagNone); }),
       "tuple too long"},
      {"name as an integer", withProps([](F& f) { f.integer(F::Name, 1); }), "expected string type"},
      {"name longer than the file", withProps([](F& f) { f.i32(F::Name).i32(F::TagString).i32(1000).text("ab"); }),
       "string too long"},
      {"axis as a float", withProps([](F& f) { f.i32(F::Axis).i32(F::TagFloat).f32(1); }), "expected int type"},
      {"padding amount as a tuple", withProps([](F& f) { f.tuple(F::PaddingAmount, {1}); }), "expected int type"},
      {"float parameter as a string", withProps([](F& f) { f.i32(F::FloatParam).i32(F::TagString).i32(0); }),
       "expected float type"},
      {"crop as an integer", withProps([](F& f) { f.integer(F::Crop, 1); }), "expected tuple type"},
      {"crop of no entries", withProps([](F& f) { f.tuple(F::Crop, {}); }), "shape list too long"},
      {"crop of four entries", withProps([](F& f) { f.tuple(F::Crop, {1, 2, 3, 4}); }), "shape list too long"},
      {"crop entry as an enumeration",
       withProps([](F& f) { f.i32(F::Crop).i32(F::TagTuple).i32(1).i32(F::TagEnum).i32(0); }),
       "expected tuple type"},
      {"weights as an integer", withProps([](F& f) { f.integer(F::Weights, 1); }),
       "expected tensor4DF32 or typeTensor2DF32 type"},
      {"weights with a zero dimension", withProps([](F& f) { f.tensor(F::Tag4D, {3, 0, 3, 64}, {}); }),
       "bad tensor shape"},
      {"weights past the end", withProps([](F& f) { f.tensor(F::Tag2D, {2, 3}, {1, 2, 3}); }), "bad tensor shape"},
      {"bias of tag 4", withProps([](F& f) { f.i32(F::Bias).i32(F::Tag4D).i32(1).f32(1); }),
       "expected tensor1DF32 type"},
      {"bias of no values", withProps([](F& f) { f.bias({}); }), "bad tensor size"},
      {"bias past the end", withProps([](F& f) { f.i32(F::Bias).i32(F::Tag1D).i32(100).f32(1); }),
       "bad tensor size"},
      {"file ending inside a record", F().text("tsx1").i32(1).record(LayoutInput, 0).i32(F::ShapeList).bytes, "eof"},
      {"file ending before the outputs",
       F().text("tsx1").i32(1).record(LayoutInput, 0).tuple(F::ShapeList, {4, 4, 3}).end().bytes, "eof"},
      {"data block past the end",
       F().text("tsxi").i32(10).text(R"({"maps":1})").i32(0).i32(1).i32(50).text("abc").bytes, "data too long"},
      {"convolution without weights, unnamed",
       inputAnd({4, 4, 3}, [](F& f) { f.record(LayoutConv, 1, {0}).tuple(F::Strides, {1}).end(); }),
       "Missing weights for convolutional layer "},
      {"convolution without weights, named",
       inputAnd({4, 4, 3}, [](F& f) { f.record(LayoutConv, 1, {0}).name("c1").tuple(F::Strides, {1}).end(); }),
       "Missing weights for convolutional layer c1"},
      {"activation 3 on the processor",
       inputAnd({4, 4, 3}, [](F& f) { f.record(LayoutActivation, 1, {0}).enumeration(F::Activation, 3).end(); }),
       "Unknown activation"},
      {"activation straight after the input",
       inputAnd({4, 4, 3}, [](F& f) { f.record(LayoutActivation, 1, {0}).enumeration(F::Activation, 1).end(); }),
       "No layer for activation"},
      {"cropping straight after the input",
       inputAnd({4, 4, 3}, [](F& f) { cropOf(f.record(LayoutCrop, 1, {0}), 1, 1).end(); }),
       "No layer for cropping"},
      {"activation of two inputs",
       inputAnd({4, 4, 3}, [](F& f) { f.record(LayoutActivation, 1, {0, 0}).enumeration(F::Activation, 1).end(); }),
       "Could not apply activation"},
  };
  for (const Case& c : cases) {
    // GoogleTest allows one capture of standard output at a time, so each case ends its own before
    // the next begins.
    testing::internal::CaptureStdout();
    const std::string message = failureOf([&] { loadModel(c.file); });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, c.message) << c.what;
    if (c.message == "bad tensor shape") {
      // Finding the text at position 0 means that the printed line starts with it.
      EXPECT_EQ(printed.rfind("count=", 0), 0u) << c.what;
    }
  }
  // The diagnostic line: element count, number of dimensions, the first two.
  testing::internal::CaptureStdout();
  // 3 * 0 * 3 * 64 gives the count of 0. The space before the line end is part of the expected
  // text.
  failureOf([&] { loadModel(withProps([](F& f) { f.tensor(F::Tag4D, {3, 0, 3, 64}, {}); })); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "count=0: size=4 3x0 \n");
}

TEST(TsxFileLayout, RecordsGiveTheirLayersTheStoredSizesInTheirOrder) {
  using F = TsxBytes;
  struct Case {
    const char* what;
    std::function<void(F&)> records;
    Shape out;
    // Records after the input; a case that writes more than one has to say so, or the header and
    // the output index are wrong.
    int32_t count = 1;
  };
  // Declared before the cases, because the convolution cases hold a reference to it and use it
  // when the file is built.
  const std::vector<float> kernel9(9, 1.0f);
  // Strides (1, 2) act in opposite directions in the two kinds of layer: the 8 x 8 input becomes 8
  // high and 4 wide in the convolution, but 4 high and 8 wide in the pooling. For concatenation,
  // axes 0 and 1 both join along the height, and a missing axis means the channels.
  const std::vector<Case> cases = {
      // Convolution strides: value 0 is y, value 1 is x; one value is both.
      {"conv strides (2)",
       [&](F& f) { f.record(LayoutConv, 1, {0}).tuple(F::Strides, {2}).tensor(F::Tag4D, {3, 3, 1, 1}, kernel9).end(); },
       {4, 4, 1}},
      {"conv strides (1, 2)",
       [&](F& f) { f.record(LayoutConv, 1, {0}).tuple(F::Strides, {1, 2}).tensor(F::Tag4D, {3, 3, 1, 1}, kernel9).end(); },
       {8, 4, 1}},
      // Max pooling: pool sizes and strides are passed as value 0 then value 1.
      {"max pool strides (1, 2)",
       [](F& f) { f.record(LayoutMaxPool, 1, {0}).tuple(F::Pool, {1, 1}).tuple(F::Strides, {1, 2}).end(); },
       {4, 8, 1}},
      // Up-sampling: one value for both; with two, value 0 is y and value 1 x.
      {"up-sampling (2)", [](F& f) { f.record(LayoutUpSampling, 1, {0}).tuple(F::Size, {2}).end(); }, {16, 16, 1}},
      {"up-sampling (2, 3)", [](F& f) { f.record(LayoutUpSampling, 1, {0}).tuple(F::Size, {2, 3}).end(); }, {16, 24, 1}},
      {"up-sampling without sizes", [](F& f) { f.record(LayoutUpSampling, 1, {0}).end(); }, {8, 8, 1}},
      // Concatenation: a positive axis counts a leading batch axis.
      {"concat axis 3", [](F& f) { f.record(LayoutConcat, 1, {0, 0}).integer(F::Axis, 3).end(); }, {8, 8, 2}},
      {"concat axis -1", [](F& f) { f.record(LayoutConcat, 1, {0, 0}).integer(F::Axis, -1).end(); }, {8, 8, 2}},
      {"concat without axis", [](F& f) { f.record(LayoutConcat, 1, {0, 0}).end(); }, {8, 8, 2}},
      {"concat axis 1", [](F& f) { f.record(LayoutConcat, 1, {0, 0}).integer(F::Axis, 1).end(); }, {16, 8, 1}},
      {"concat axis 2", [](F& f) { f.record(LayoutConcat, 1, {0, 0}).integer(F::Axis, 2).end(); }, {8, 16, 1}},
      {"concat axis 0", [](F& f) { f.record(LayoutConcat, 1, {0, 0}).integer(F::Axis, 0).end(); }, {16, 8, 1}},
      // Cropping: x is value 1 of entry 1, y value 1 of entry 0, dropped at
      // the right and the bottom.
      {"cropping ((0, 1), (0, 2))",
       [](F& f) {
         // A 1 x 1 pool with stride 1 changes no value. It is there because a crop directly on the
         // input is refused with "No layer for cropping".
         f.record(LayoutMaxPool, 1, {0}).tuple(F::Pool, {1, 1}).tuple(F::Strides, {1, 1}).end();
         // One row and two columns go, so 8 x 8 becomes 7 x 6.
         cropOf(f.record(LayoutCrop, 2, {1}), 1, 2).end();
       },
       {7, 6, 1}, 2},
      {"global pool", [](F& f) { f.record(LayoutGlobalPool, 1, {0}).end(); }, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<TsxModel> m;
    // A failed load leaves m empty, so the message is asserted to be empty before the model is
    // run.
    const std::string failure = failureOf([&] { m = loadModel(inputAnd({8, 8, 1}, c.records, c.count)); });
    ASSERT_EQ(failure, "");
    Ref<Tensor> out = m->run(layoutInput({8, 8, 1}, [](int64_t i) { return static_cast<float>(i); }), false);
    EXPECT_EQ(out->shape(), c.out);
  }
}

TEST(TsxFileLayout, InputRecordSizesRoundToMultiplesOfFour) {
  // A side with remainder 3 goes up to the next multiple of 4 and a smaller remainder is dropped:
  // 511 becomes 512, 510 becomes 508, and 2 becomes 0. An aspect other than 0 replaces the stored
  // width, so 383 x 100 with 1.5 gives 384 x 576.
  struct Case {
    std::vector<int32_t> shape;
    double aspect;
    int32_t height, width, channels;
  } cases[] = {
      {{510, 1024, 3}, 0.0, 508, 1024, 3}, {{511, 384, 3}, 0.0, 512, 384, 3}, {{384, 0, 3}, 2.0, 384, 768, 3},
      {{383, 100, 1}, 1.5, 384, 576, 1}, {{2, 1, 3}, 0.0, 0, 0, 3}, {{3, 6, 2}, 0.0, 4, 4, 2},
      // -1 is an open size: a side rounds to 0, the channel count stays -1.
      {{-1, -1, 3}, 0.0, 0, 0, 3}, {{-1, 512, -1}, 0.0, 0, 512, -1}, {{384, -1, 3}, 2.0, 384, 768, 3},
  };
  for (const Case& c : cases) {
    TsxBytes f;
    f.text("tsx1").i32(2);
    f.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, c.shape).enumeration(TsxBytes::Normalization, 1);
    // The three values come back as the input's means even in the cases whose channel count is not
    // 3.
    f.tensor(TsxBytes::Tag1D, {3}, {1, 2, 3}).end();
    // The model is loaded but not run, so sides of 0 can be tested as well.
    f.record(LayoutGlobalPool, 1, {0}).end().i32(1);
    Ref<TsxModel> m = loadModel(f.bytes, c.aspect);
    EXPECT_EQ(m->inputHeight, c.height) << c.shape[0];
    EXPECT_EQ(m->inputWidth, c.width) << c.shape[1];
    EXPECT_EQ(m->inputChannels, c.channels);
    EXPECT_TRUE(m->unitRangeInput);
    EXPECT_EQ(m->inputNode->inputMeans, (std::vector<float>{1, 2, 3}));
  }
}

TEST(TsxFileLayout, AQuantisationBlockGoesToTheRecordsByPosition) {
  // An InputLayer and a 3 x 3 convolution of 4 channels to 4.
  std::vector<float> w(3 * 3 * 4 * 4);
  for (size_t k = 0; k < w.size(); ++k) w[k] = static_cast<float>(static_cast<int>(k % 5) - 2) * 0.25f;
  TsxBytes f;
  f.text("tsx1").i32(2);
  f.record(LayoutInput, 0).tuple(TsxBytes::ShapeList, {8, 8, 4}).end();
  f.record(LayoutConv, 1, {0}).tuple(TsxBytes::Strides, {1}).tensor(TsxBytes::Tag4D, {3, 3, 4, 4}, w).end();
  f.i32(1);
  // "TSXQ", the record count, then per record: a value, the kernel key
  // (output channels, kernel height, kernel width, input channels), the
  // minimums and the maximums, each list after its count.
  auto block = [](int32_t count, bool secondFits, int32_t keyChannels) {
    TsxBytes q;
    q.text("TSXQ").i32(count);
    // The input's entry is a value, four key numbers and two counts, all 0. With counts of 0 no
    // minimums or maximums follow, yet the entry must be there, since entries belong to records by
    // their position.
    q.i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0);  // the input: no layer
    q.i32(0).i32(keyChannels).i32(3).i32(3).i32(4).i32(4).f32s({-1, -1, -1, -1}).i32(4).f32s({8, 8, 8, 8});
    // Four bytes less removes the last maximum, so the block ends inside its second entry.
    if (!secondFits) q.bytes.resize(q.bytes.size() - 4);
    return q.bytes;
  };
  // Int8 layers need SSE4.1, and a processor that has AVX must have AVX2 too. On others the same
  // block leaves the layers in float32, so the expected result depends on the machine.
  const bool cpuInt8 = cpuHasSse41() && (cpuHasAvx2() || !cpuHasAvx());
  struct Case {
    const char* what;
    std::vector<uint8_t> quant;
    int32_t modelFlags;
    bool quantised;
  } cases[] = {
      {"both records", block(2, true, 4), 0, cpuInt8},
      {"a key that differs still sets the ranges", block(2, true, 5), 0, cpuInt8},
      {"the last maximum cut", block(2, false, 4), 0, false},
      {"a count of 0", block(0, true, 4), 0, false},
      {"flag 0x40 of the model", block(2, true, 4), 0x40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built by hand instead of through loadModel, because the flags must be set before load and
    // the block is passed to it.
    Ref<TsxModel> m(TsxModel::create(nullptr, nullptr));
    m->flags = c.modelFlags;
    m->load(f.bytes.data(), f.bytes.size(), c.quant.data(), c.quant.size(), 0.0, 0);
    EXPECT_EQ(m->layers[1]->layer->hasQuantization(), c.quantised);
    const std::string name = m->getImplementationName();
    // Both endings are four characters long, the float one with its leading space.
    EXPECT_EQ(name.substr(name.size() - 4), c.quantised ? "Int8" : " F32");
    // The inputs run from 0 to 4 and so stay inside the range of -1 to 8 that the block gives.
    Ref<Tensor> out = m->run(layoutInput({8, 8, 4}, [](int64_t i) { return static_cast<float>(i % 9) * 0.5f; }),
                             false);
    EXPECT_EQ(out->shape(), (Shape{8, 8, 4}));
  }
}
