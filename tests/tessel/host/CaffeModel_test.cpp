// caffe::Model: layer records walked into a host graph on the real library.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <sstream>

#include "ConvModelFixture.h"
#include "ModelTestSupport.h"
#include "tessel/host/CaffeModel.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/PoolingLayers.h"

using namespace modeltest;
using tensortest::errorOf;
using tessel::Conv2D;
using tessel::Padding;
using CaffeModel = tessel::caffe::Model;

namespace {

Dyn str(const char* s) { return hostrt::makeString(s); }
Dyn num(int v) { return hostrt::makeInt(v); }
// Builds a list of strings, the form in which records name their bottom and top blobs. An empty
// vector gives an empty list, which is not the same as an absent field.
Dyn texts(std::vector<const char*> v) {
  Dyn a = hostrt::makeArray();
  for (const char* s : v) hostrt::as<hostrt::ArrayValue>(a)->push(str(s));
  return a;
}
Dyn list(std::vector<Dyn> v) {
  Dyn a = hostrt::makeArray();
  for (const Dyn& e : v) hostrt::as<hostrt::ArrayValue>(a)->push(e);
  return a;
}
using tensortest::ints;

using Fields = std::vector<std::pair<const char*, Dyn>>;
// Sets type and name first, then the given fields in their order. Nothing else is added, so a
// record with no fields has no top, which the failure tests rely on.
Dyn rec(const char* type, const char* name, Fields fields) {
  Dyn r = hostrt::makeObject();
  hostrt::setField(r, "type", str(type));
  hostrt::setField(r, "name", str(name));
  for (const auto& [k, v] : fields) hostrt::setField(r, k, v);
  return r;
}
// A record whose single top is its name and whose bottoms are given.
Dyn layer(const char* type, const char* name, std::vector<const char*> bottom, Fields more = {}) {
  more.insert(more.begin(), {"top", texts({name})});
  // Without bottoms the field is left out altogether, so tests of a missing input see an absent
  // field and not an empty list.
  if (!bottom.empty()) more.insert(more.begin(), {"bottom", texts(bottom)});
  return rec(type, name, more);
}
// The dimensions are batch, channels, height, width, so the default is one image of 3 channels, 8
// rows and 6 columns. Three entries leave out the batch.
Dyn input(const char* name, std::vector<int32_t> dim = {1, 3, 8, 6}) {
  return layer("Input", name, {}, {{"input_dim", ints(dim)}});
}
// An in-place ReLU: it reads and writes the same blob and takes the blob's name as its own, which
// is why error messages about it repeat that name.
Dyn relu(const char* blob) { return rec("ReLU", blob, {{"bottom", texts({blob})}, {"top", texts({blob})}}); }

// Builds record lists in memory and hands them to the importer, so no Caffe files are needed.
// Tensors put into records go through keep or owned, because a record holds only their handles.
class CaffeImport : public ModelTest {
 protected:
  // A kernel in Caffe's order with distinct values, and a matching bias.
  Dyn weights(std::vector<int32_t> shape, int outputs) {
    // The element count is the product of the shape. Kernel values run from -0.1 to 0.12 in a
    // scrambled order: entry 4 gives 28 % 23 = 5, hence -0.05. The bias rises by 0.05 per output,
    // starting at 0.
    int n = 1;
    for (int d : shape) n *= d;
    std::vector<float> k(n);
    for (int i = 0; i < n; ++i) k[i] = 0.01f * static_cast<float>((i * 7) % 23) - 0.1f;
    std::vector<float> b(outputs);
    for (int i = 0; i < outputs; ++i) b[i] = 0.05f * static_cast<float>(i);
    return list({keep(tensortest::f32(k, shape)).handle(), keep(tensortest::f32(b, {outputs})).handle()});
  }
  // A 3 x 3 kernel with padding 1 and no stride keeps the image size, so such layers can be
  // chained and summed freely. The in argument must equal the channel count of the bottom blob.
  Dyn conv(const char* name, std::vector<const char*> bottom, int in, int out, Fields more = {}) {
    more.push_back({"size", ints({3})});
    more.push_back({"pad", ints({1})});
    more.push_back({"weights", weights({out, in, 3, 3}, out)});
    return layer("Convolution", name, bottom, more);
  }
  static std::vector<std::string> layerTexts(const tessel::Model& m) {
    std::vector<std::string> out;
    for (const auto& l : m.layers) out.push_back(l->toString());
    return out;
  }
  // Gives the text of the output layer only if there is exactly one. Any other number yields a
  // question mark, which matches no expected text and so fails the comparison without indexing an
  // empty list.
  static std::string outputText(tessel::Model& m) {
    const auto& outs = m.getOutputLayers();
    return outs && outs->size() == 1 ? (*outs)[0]->toString() : "?";
  }
};

TEST_F(CaffeImport, RecordsBecomeLayersAndBlobNamesLeadToProducers) {
  struct Case {
    const char* what;
    std::vector<Dyn> records;
    std::vector<std::string> layers;
    std::string output;
    int height, width;
  };
  // Split and Dropout only pass names on. In the split case blobs a and dd both lead back to
  // convolution c, so five records make three layers. In the last case blob x is first made with 4
  // channels and then again by record y with 5, and z, built for 5 input channels, must find the
  // second producer.
  const std::vector<Case> cases = {
      {"two inputs: both added, the first sizes the model",
       {input("data", {1, 3, 224, 160}), input("other", {1, 3, 10, 10})},
       {"InputLayer(null)", "InputLayer(null)"}, "InputLayer(null)", 224, 160},
      {"three-entry input_dim", {input("data", {3, 224, 160})}, {"InputLayer(null)"}, "InputLayer(null)", 224, 160},
      {"in-place ReLU folds into the convolution",
       {input("data"), conv("conv1", {"data"}, 3, 8), relu("conv1")},
       {"InputLayer(null)", "Conv2D(conv1: 3 x 3 x 8)"}, "Conv2D(conv1: 3 x 3 x 8)", 8, 6},
      {"split tops and dropout lead to their input",
       {input("data"), conv("c", {"data"}, 3, 4),
        rec("Split", "s", {{"bottom", texts({"c"})}, {"top", texts({"a", "b"})}}),
        rec("Dropout", "d", {{"bottom", texts({"b"})}, {"top", texts({"dd"})}}),
        layer("Eltwise", "sum", {"a", "dd"}, {{"op", num(1)}})},
       {"InputLayer(null)", "Conv2D(c: 3 x 3 x 4)", "Eltwise(sum sum)"}, "Eltwise(sum sum)", 8, 6},
      {"softmax last is the output",
       {input("data"), conv("c", {"data"}, 3, 4), layer("Softmax", "prob", {"c"})},
       {"InputLayer(null)", "Conv2D(c: 3 x 3 x 4)", "Softmax(prob)"}, "Softmax(prob)", 8, 6},
      {"losses leave nothing",
       {input("data"), conv("c", {"data"}, 3, 4), layer("EuclideanLoss", "loss", {"c", "data"}),
        layer("SigmoidCrossEntropyLoss", "l2", {"c"})},
       {"InputLayer(null)", "Conv2D(c: 3 x 3 x 4)"}, "Conv2D(c: 3 x 3 x 4)", 8, 6},
      {"a later producer of a name wins; names are case-sensitive",
       {input("data"), conv("x", {"data"}, 3, 4), conv("X", {"data"}, 3, 2),
        rec("Convolution", "y", {{"bottom", texts({"x"})}, {"top", texts({"x"})}, {"size", ints({3})},
                                 {"pad", ints({1})}, {"weights", weights({5, 4, 3, 3}, 5)}}),
        conv("z", {"x"}, 5, 6)},
       {"InputLayer(null)", "Conv2D(x: 3 x 3 x 4)", "Conv2D(X: 3 x 3 x 2)", "Conv2D(y: 3 x 3 x 5)",
        "Conv2D(z: 3 x 3 x 6)"},
       "Conv2D(z: 3 x 3 x 6)", 8, 6},
  };
  for (const Case& c : cases) {
    CaffeModel m(nullptr, list(c.records));
    EXPECT_EQ(layerTexts(m), c.layers) << c.what;
    EXPECT_EQ(outputText(m), c.output) << c.what;
    EXPECT_EQ(m.height, c.height) << c.what;
    EXPECT_EQ(m.width, c.width) << c.what;
    EXPECT_FALSE(m.channels) << c.what;
    // The input layer is also the first entry of the layer list; where a list has two inputs, the
    // model's own is the first of them.
    EXPECT_EQ(m.inputLayer.get(), m.layers[0].get()) << c.what;
  }
}

TEST_F(CaffeImport, InPlaceReluSetsTheActivationAndKeepsTheName) {
  CaffeModel m(nullptr, list({input("data"), conv("conv1", {"data"}, 3, 8), relu("conv1"),
                              conv("conv2", {"conv1"}, 8, 2)}));
  // The cast gives null for any other layer class, so it is asserted before the activation is
  // read.
  auto* c1 = dynamic_cast<Conv2D*>(m.layers[1].get());
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(c1->activation, tessel::Layer::ACT_RELU);
  // conv2 names blob conv1, which both the convolution and the ReLU produced. It must be wired to
  // the convolution layer itself, since the ReLU has no layer of its own.
  EXPECT_EQ(m.layers[2]->inputs(), std::vector<tessel::Layer*>{c1});
}

// Covers how the pad, size and per-axis fields turn into a padding kind, and how the kernel's
// shape yields the input and output channels. The models are built but not run.
TEST_F(CaffeImport, ConvolutionSettingsAndKernelOrder) {
  struct Case {
    const char* what;
    Fields fields;
    std::vector<int32_t> kernel;  // Caffe order
    Padding::Case padding;
    // The amount matters only for custom padding; same and valid padding leave it at 0.
    int32_t pad;
    std::string text;
  };
  // Padding 1 around a 3 x 3 kernel keeps the size at stride 1, so it becomes same, and 0 becomes
  // valid. Padding 2 around 3 x 3 would enlarge the image and stays custom. So does padding 1 with
  // a kernel 5 wide, which would need 2 across. A kernel_w without kernel_h is ignored in favour
  // of size.
  const std::vector<Case> cases = {
      {"pad 1, size 3: same", {{"pad", ints({1})}, {"size", ints({3})}}, {32, 16, 3, 3}, Padding::Case::PadSame, 0,
       "Conv2D(c: 3 x 3 x 32)"},
      {"pad 0: valid", {{"pad", ints({0})}, {"size", ints({5})}}, {4, 3, 5, 5}, Padding::Case::PadValid, 0,
       "Conv2D(c: 5 x 5 x 4)"},
      {"pad 2, size 3: custom", {{"pad", ints({2})}, {"size", ints({3})}}, {4, 3, 3, 3}, Padding::Case::PadCustom,
       2, "Conv2D(c: 3 x 3 x 4)"},
      {"empty pad: valid", {{"pad", ints({})}, {"size", ints({3})}}, {4, 3, 3, 3}, Padding::Case::PadValid, 0,
       "Conv2D(c: 3 x 3 x 4)"},
      {"pad_w = pad_h", {{"pad_w", num(1)}, {"pad_h", num(1)}, {"size", ints({3})}}, {4, 3, 3, 3},
       Padding::Case::PadSame, 0, "Conv2D(c: 3 x 3 x 4)"},
      {"kernel_w and kernel_h", {{"pad", ints({1})}, {"kernel_w", num(5)}, {"kernel_h", num(3)}}, {4, 3, 3, 5},
       Padding::Case::PadCustom, 1, "Conv2D(c: 5 x 3 x 4)"},
      {"kernel_w alone uses size", {{"pad", ints({1})}, {"kernel_w", num(5)}, {"size", ints({3})}}, {4, 3, 3, 3},
       Padding::Case::PadSame, 0, "Conv2D(c: 3 x 3 x 4)"},
      {"deconvolution kernel [in, out, h, w]",
       {{"pad", ints({0})}, {"size", ints({4})}, {"stride", ints({2})}, {"deconvolution", hostrt::makeBool(true)}}, {16, 32, 4, 4},
       Padding::Case::PadValid, 0, "Conv2D(c: 4 x 4 x 32)"},
  };
  for (const Case& c : cases) {
    // Recognises the one deconvolution case by its shape, 16 inputs before 32 outputs. The first
    // case has 32 before 16 and is therefore read as an ordinary convolution.
    const bool deconv = c.kernel[1] == 32 && c.kernel[0] == 16;
    const int out = deconv ? c.kernel[1] : c.kernel[0];
    const int in = deconv ? c.kernel[0] : c.kernel[1];
    Fields f = c.fields;
    f.push_back({"weights", weights(c.kernel, out)});
    // The input gets as many channels as the kernel reads, so the case cannot fail over a mismatch
    // between image and kernel.
    CaffeModel m(nullptr, list({input("data", {1, in, 8, 8}), layer("Convolution", "c", {"data"}, f)}));
    auto* conv = dynamic_cast<Conv2D*>(m.layers.at(1).get());
    ASSERT_NE(conv, nullptr) << c.what;
    EXPECT_EQ(conv->padding.kind, c.padding) << c.what;
    EXPECT_EQ(conv->padding.pad, c.pad) << c.what;
    EXPECT_EQ(conv->toString(), c.text) << c.what;
    EXPECT_EQ(conv->inputChannels, in) << c.what;
    EXPECT_EQ(conv->isDeconvolution, deconv) << c.what;
  }
}

TEST_F(CaffeImport, PoolingSettings) {
  struct Case {
    const char* what;
    Fields fields;
    // Holds either the layer's text or the error message, because a case ends in exactly one of
    // the two.
    std::string text;  // or the failure
  };
  // Pooling takes plain numbers where convolutions take lists. The presence of global_pooling is
  // what counts, so a value of false still gives a global pool. In the texts the horizontal value
  // comes first: kernel_w 3 and kernel_h 2 print as [3,2].
  const std::vector<Case> cases = {
      {"pad 1 stride 1 size 3: same", {{"pad", num(1)}, {"stride", num(1)}, {"size", num(3)}, {"method", num(0)}},
       "MaxPool(p:[3,3]/[1,1])"},
      {"pad 1 stride 2 size 3 fails", {{"pad", num(1)}, {"stride", num(2)}, {"size", num(3)}},
       "Pooling - could not calculate padding - 1 [2,2] / [3,3]"},
      {"pad 0: valid whatever the stride", {{"pad", num(0)}, {"stride", num(5)}, {"size", num(2)}, {"method", num(0)}},
       "MaxPool(p:[2,2]/[5,5])"},
      {"per-axis fields", {{"stride_w", num(2)}, {"stride_h", num(1)}, {"kernel_w", num(3)}, {"kernel_h", num(2)}},
       "MaxPool(p:[3,2]/[2,1])"},
      {"average pooling is refused", {{"stride", num(2)}, {"size", num(2)}, {"method", num(1)}},
       "Pooling - unsupported pool method 1"},
      {"global pooling present but false", {{"global_pooling", hostrt::makeBool(false)}}, "GlobalPool(Averge)"},
      {"global average", {{"global_pooling", hostrt::makeBool(true)}, {"method", num(1)}}, "GlobalPool(Averge)"},
      {"global maximum is refused", {{"global_pooling", hostrt::makeBool(true)}, {"method", num(0)}},
       "Pooling - unsupported global pool method 0"},
      {"no stride", {{"size", num(2)}}, "Pooling - could not find stride"},
      {"no kernel size", {{"stride", num(2)}}, "Pooling - could not find kernel size"},
      {"pad_w differs", {{"pad_w", num(1)}, {"pad_h", num(0)}, {"stride", num(1)}, {"size", num(3)}},
       "Pooling - expected pad_w = pad_h"},
      {"pad of another kind", {{"pad", str("1")}, {"stride", num(1)}, {"size", num(3)}}, "Pooling - bad field pad"},
  };
  for (const Case& c : cases) {
    std::string text;
    const std::string error = errorOf([&] {
      CaffeModel m(nullptr, list({input("data"), layer("Pooling", "p", {"data"}, c.fields)}));
      text = m.layers.back()->toString();
    });
    // An empty error means that the model was built, and then the layer's text is compared. A case
    // that should fail but builds shows its layer text in the report.
    EXPECT_EQ(error.empty() ? text : error, c.text) << c.what;
  }
}

// The per-axis fields keep their axes through the layers: "_w" across the
// columns, "_h" down the rows.  The input is 4 x 4, value 4 * row + column.
TEST_F(CaffeImport, PerAxisFieldsActAlongTheirOwnAxes) {
  struct Case {
    const char* what;
    Dyn record;
    std::vector<int32_t> shape;  // [rows, columns, channels]
    std::vector<float> values;
  };
  // A one-by-two kernel in Caffe's [outputs, inputs, h, w]: the pixel plus
  // ten times its right-hand neighbour.
  const auto rowKernel = [&] {
    // At row 0, column 0 this kernel gives 0 + 10 * 1 = 10. The weights list is always kernel
    // first and bias second; the bias is 0 here, so the results stay whole numbers.
    return list({keep(tensortest::f32({1, 10}, {1, 1, 1, 2})).handle(), keep(tensortest::f32({0}, {1})).handle()});
  };
  const auto identity = [&] {
    return list({keep(tensortest::f32({1}, {1, 1, 1, 1})).handle(), keep(tensortest::f32({0}, {1})).handle()});
  };
  // The expected shapes and values tell the axes apart. Pooling two across turns row 0, which
  // holds 0 1 2 3, into 1 and 3. With windows three high, column 0 gives max(0, 4, 8) = 8 for the
  // first row, while the last two rows see shorter windows and both give 12.
  const std::vector<Case> cases = {
      {"pooling 2 wide, 1 high, stepping 2 across",
       layer("Pooling", "p", {"data"},
             {{"kernel_w", num(2)}, {"kernel_h", num(1)}, {"stride_w", num(2)}, {"stride_h", num(1)}, {"method", num(0)}}),
       {4, 2, 1}, {1, 3, 5, 7, 9, 11, 13, 15}},
      // Unpadded pooling makes a row per row step, the windows cut at the
      // bottom.
      {"pooling 1 wide, 3 high",
       layer("Pooling", "p", {"data"},
             {{"kernel_w", num(1)}, {"kernel_h", num(3)}, {"stride_w", num(1)}, {"stride_h", num(1)}, {"method", num(0)}}),
       {4, 4, 1}, {8, 9, 10, 11, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15}},
      {"convolution stepping 2 across",
       layer("Convolution", "c", {"data"},
             {{"size", ints({1})}, {"stride_w", num(2)}, {"stride_h", num(1)}, {"weights", identity()}}),
       {4, 2, 1}, {0, 2, 4, 6, 8, 10, 12, 14}},
      {"convolution 2 wide, 1 high",
       layer("Convolution", "c", {"data"},
             {{"kernel_w", num(2)}, {"kernel_h", num(1)}, {"weights", rowKernel()}}),
       {4, 3, 1}, {10 * 1 + 0, 10 * 2 + 1, 10 * 3 + 2, 10 * 5 + 4, 10 * 6 + 5, 10 * 7 + 6, 10 * 9 + 8, 10 * 10 + 9,
                   10 * 11 + 10, 10 * 13 + 12, 10 * 14 + 13, 10 * 15 + 14}},
  };
  std::vector<float> x(16);
  // Counting up row by row makes each value reveal its place: 6 stands in row 1, column 2.
  for (int i = 0; i < 16; ++i) x[static_cast<size_t>(i)] = static_cast<float>(i);
  for (const Case& c : cases) {
    CaffeModel m(nullptr, list({input("data", {1, 1, 4, 4}), c.record}));
    // The tensor passed to run has rows, columns and channels but no batch dimension, unlike the
    // four entries of input_dim.
    const Tensor out = m.run(keep(tensortest::f32(x, {4, 4, 1})), false);
    EXPECT_EQ(out.shape(), c.shape) << c.what;
    EXPECT_EQ(convtest::floatsOf(out), c.values) << c.what;
  }
}

// Each message has to name the record type, field or blob at fault, so the texts are compared
// whole. A change to the wording or to the order of the checks in the importer shows up here.
TEST_F(CaffeImport, EveryFailureNamesItsCause) {
  // A valid kernel of 4 outputs and 3 inputs, made afresh for each case that needs good weights so
  // that only the field under test can fail.
  auto k = [&] { return weights({4, 3, 3, 3}, 4); };
  struct Case {
    const char* what;
    std::vector<Dyn> records;
    std::string message;
  };
  // Some cases have more than one flaw and fix which check comes first: the records with uneven
  // padding also lack weights, yet padding is reported. A blob listed twice counts as two inputs.
  // Kernels of 108 values are 4 * 3 * 3 * 3, so in the bias cases the bias alone is wrong.
  const std::vector<Case> cases = {
      {"empty top", {rec("Input", "in", {{"top", texts({})}})}, "caffe layer without top:[]"},
      {"no top", {rec("Input", "in", {})}, "caffe layer without top:null"},
      {"top not texts", {rec("Input", "in", {{"top", ints({1})}})}, "Input - bad field top"},
      {"two-entry input_dim", {input("data", {224, 160})}, "Could not use input shape [224,160]"},
      {"input_dim of text", {layer("Input", "data", {}, {{"input_dim", str("1,3")}})}, "Input - bad field input_dim"},
      {"pad entries differ",
       {input("data"), layer("Convolution", "c", {"data"}, {{"pad", ints({1, 2})}, {"size", ints({3})}})},
       "Convolution.pad - expected padding to be the same"},
      {"pad_w differs",
       {input("data"), layer("Convolution", "c", {"data"}, {{"pad_w", num(1)}, {"pad_h", num(2)}})},
       "Convolution - expected pad_w = pad_h"},
      {"two convolution inputs",
       {input("data"), layer("Convolution", "c", {"data", "data"}, {{"weights", k()}})},
       "Convolution - expected 1 input layer"},
      {"no convolution input", {input("data"), layer("Convolution", "c", {}, {{"weights", k()}})},
       "Convolution - expected 1 input layer"},
      {"no weights", {input("data"), layer("Convolution", "c", {"data"}, {{"size", ints({3})}})},
       "No weights provided for c"},
      {"empty weights", {input("data"), layer("Convolution", "c", {"data"}, {{"weights", list({})}})},
       "No weights provided for c"},
      {"3-dimensional kernel",
       {input("data"), layer("Convolution", "c", {"data"}, {{"weights", list({keep(tensortest::f32({1, 2}, {1, 1, 2})).handle()})}})},
       "Convolution - bad weights for c"},
      // The convolution layer's own refusals of a bias pass through.
      {"bias of the wrong length",
       {input("data"), layer("Convolution", "c", {"data"}, {{"weights", list({keep(tensortest::f32(std::vector<float>(108, 0.1f), {4, 3, 3, 3})).handle(),
                                                   keep(tensortest::f32({1, 2, 3}, {3})).handle()})}})},
       "Conv2D - bias size (3) does not match output size(4)"},
      {"bias of two dimensions",
       {input("data"), layer("Convolution", "c", {"data"}, {{"weights", list({keep(tensortest::f32(std::vector<float>(108, 0.1f), {4, 3, 3, 3})).handle(),
                                                   keep(tensortest::f32({1, 2, 3, 4}, {2, 2})).handle()})}})},
       "Conv2D - bias should be one dimensional"},
      {"transposed convolution bias of the wrong length",
       {input("data"), layer("Convolution", "c", {"data"},
                             {{"size", ints({3})}, {"stride", ints({2})}, {"deconvolution", hostrt::makeBool(true)},
                              {"weights", list({keep(tensortest::f32(std::vector<float>(108, 0.1f), {3, 4, 3, 3})).handle(),
                                                keep(tensortest::f32({1, 2, 3}, {3})).handle()})}})},
       "Conv2D - bias size (3) does not match output size(4)"},
      {"weights not tensors", {input("data"), layer("Convolution", "c", {"data"}, {{"weights", ints({1, 2})}})},
       "Convolution - bad field weights"},
      {"deconvolution not a Bool",
       {input("data"), layer("Convolution", "c", {"data"}, {{"deconvolution", num(1)}, {"weights", k()}})},
       "Convolution - bad field deconvolution"},
      {"padding without kernel size",
       {input("data"), layer("Convolution", "c", {"data"}, {{"pad", ints({1})}, {"weights", k()}})},
       "Convolution - missing kernel size"},
      {"ReLU of two", {input("a"), input("b"), layer("ReLU", "r", {"a", "b"})}, "ReLU must follow a single layer"},
      {"ReLU after a layer without activation",
       {input("data"), layer("Softmax", "sm", {"data"}), relu("sm")}, "Softmax(sm) can not set activation"},
      {"Dropout of none", {input("a"), layer("Dropout", "d", {})}, "Dropout - expected single input"},
      {"Split of two", {input("a"), layer("Split", "s", {"a", "a"})}, "Split - expected single input"},
      {"Concat of one", {input("a"), layer("Concat", "c", {"a"})}, "Concat - expected 2 inputs"},
      {"Eltwise of one", {input("a"), layer("Eltwise", "e", {"a"})}, "Eltwise - expected 2 inputs"},
      {"Crop of three", {input("a"), layer("Crop", "c", {"a", "a", "a"})}, "Crop - expected 2 inputs"},
      {"Softmax of two", {input("a"), layer("Softmax", "s", {"a", "a"})}, "Softmax - expected single input"},
      {"unknown type", {input("a"), layer("LRN", "n", {"a"})}, "caffe.Model - Unknown layer type LRN"},
      {"types are exact", {input("a"), layer("relu", "n", {"a"})}, "caffe.Model - Unknown layer type relu"},
      {"a loss output is unknown later",
       {input("a"), layer("EuclideanLoss", "loss", {"a"}), layer("Softmax", "s", {"loss"})},
       "Softmax - missing input blob 'loss'"},
      {"blob names are case-sensitive", {input("data"), layer("Softmax", "s", {"Data"})},
       "Softmax - missing input blob 'Data'"},
      // A convolution refuses a missing input as it refuses a wrong count.
      {"missing convolution input", {input("data"), conv("c", {"nothing"}, 3, 4)},
       "Convolution - expected 1 input layer"},
      {"convolution on a loss output",
       {input("data"), layer("SigmoidCrossEntropyLoss", "loss", {"data"}), conv("c", {"loss"}, 3, 4)},
       "Convolution - expected 1 input layer"},
      {"pooling without input", {input("a"), layer("Pooling", "p", {}, {{"stride", num(1)}, {"size", num(1)}})},
       "Pooling - no input"},
      {"unknown eltwise op", {input("a"), layer("Eltwise", "e", {"a", "a"}, {{"op", str("MUL")}})},
       "Eltwise - unknown op MUL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { CaffeModel m(nullptr, list(c.records)); }), c.message) << c.what;
  }
  EXPECT_EQ(errorOf([] { CaffeModel m(nullptr, num(3)); }), "caffe.Model - expected a list of layer records");
  // A number in place of a record has no fields, so it is reported as a record without a top.
  EXPECT_EQ(errorOf([] { CaffeModel m(nullptr, list({num(3)})); }), "caffe layer without top:null");
}

// The file names handed to the native reader, through the primitive's seam.
std::vector<std::pair<std::string, std::string>> asked;

TEST_F(CaffeImport, LoadDerivesTheFileNamesAndPassesTheLibraryFailureOn) {
  struct Case {
    const char* name;
    const char* definition;
    const char* model;
  };
  // A name ending in .prototxt is the definition, and the model's name is made by exchanging the
  // ending. Any other name is taken as the model with an empty definition. The ending is
  // case-sensitive, so net.PROTOTXT falls into the second group.
  const std::vector<Case> cases = {{"net.prototxt", "net.prototxt", "net.caffemodel"},
                                   {"dir/w.caffemodel", "", "dir/w.caffemodel"},
                                   {"net.PROTOTXT", "", "net.PROTOTXT"}};
  // First pass, with the library's own reader in place: its failure has to reach the caller as an
  // error for every form of name.
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { CaffeModel::load(c.name, nullptr); }), "This binary was built without caffe support")
        << c.name;
  }
  EXPECT_EQ(errorOf([&] { CaffeModel::fromBytes(hostrt::makeBytes({1}), hostrt::makeBytes({2}), nullptr); }),
            "This binary was built without caffe support");

  // Static so that the lambda can use it without a capture. The lambda returns a bare handle, and
  // this variable keeps the list behind it alive during the load.
  static Dyn empty;
  empty = hostrt::makeArray();
  asked.clear();
  const auto previous = CaffeModel::caffeLoad.setEntry([](HostString d, HostString m) -> hvalue {
    // The strings are copied by their length, with an empty text in place of a null pointer, since
    // std::string must not be built from null.
    asked.emplace_back(std::string(d.chars ? d.chars : "", d.length), std::string(m.chars ? m.chars : "", m.length));
    return empty.get();
  });
  for (const Case& c : cases) {
    const std::unique_ptr<CaffeModel> m = CaffeModel::load(c.name, nullptr);
    // The replacement returns an empty record list, which is accepted and gives a model without
    // layers.
    EXPECT_TRUE(m->layers.empty()) << c.name;
  }
  // The original entry goes back before the assertions below, because a failed one would leave the
  // test and the replacement would stay in place for later tests.
  CaffeModel::caffeLoad.setEntry(previous);
  ASSERT_EQ(asked.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(asked[i].first, cases[i].definition) << cases[i].name;
    EXPECT_EQ(asked[i].second, cases[i].model) << cases[i].name;
  }
  // Drops the list now instead of leaving it to the destruction of statics at program exit.
  empty = nullptr;
}

// A host kernel [out, kh, kw, in] written in Caffe's order: [out, in, kh,
// kw] for a convolution.
Dyn caffeWeights(const convtest::Kernel& k, std::vector<Tensor>& owned) {
  // The innermost loop runs along a kernel row, so the value for output o, input i, row y and
  // column x lands at ((o * in + i) * kh + y) * kw + x.
  std::vector<float> v;
  for (int o = 0; o < k.out; ++o)
    for (int i = 0; i < k.in; ++i)
      for (int y = 0; y < k.kh; ++y)
        for (int x = 0; x < k.kw; ++x) v.push_back(k.at(o, y, x, i));
  // Both tensors are moved into the caller's vector, which has to outlive the records: the
  // returned list carries only the handles of the last two entries.
  owned.push_back(tensortest::f32(v, {k.out, k.in, k.kh, k.kw}));
  owned.push_back(tensortest::f32(k.bias, {k.out}));
  return list({owned[owned.size() - 2].handle(), owned.back().handle()});
}

// Runs a branching network from records and compares it with plain reference arithmetic. It covers
// an in-place ReLU, pooling, a join and a sum, so wrong kernel order or wrong wiring at any stage
// changes the result.
TEST_F(CaffeImport, RunsLikeTheReferenceOnCaffeOrderWeights) {
  using namespace convtest;
  // The sizes have to fit along the graph. The 8 x 6 image is pooled to 4 x 3 with 8 channels;
  // branches a and b give 4 channels each, and joined they make the 8 that branch c supplies for
  // the sum.
  const Image im = makeImage(8, 6, 3, 11);
  const Kernel k1 = makeKernel(8, 3, 3, 3, 21), ka = makeKernel(4, 3, 3, 8, 22), kb = makeKernel(4, 1, 1, 8, 23),
               kc = makeKernel(8, 1, 3, 8, 24);
  auto convRec = [&](const char* name, const char* bottom, const Kernel& k, int pad) {
    return layer("Convolution", name, {bottom},
                 {{"pad", ints({pad})}, {"kernel_h", num(k.kh)}, {"kernel_w", num(k.kw)}, {"size", ints({k.kh})},
                  {"weights", caffeWeights(k, owned)}});
  };
  CaffeModel m(nullptr,
               list({input("data", {1, 3, 8, 6}), convRec("conv1", "data", k1, 1), relu("conv1"),
                     layer("Pooling", "pool", {"conv1"},
                           {{"pad", num(0)}, {"stride", num(2)}, {"size", num(2)}, {"method", num(0)}}),
                     convRec("a", "pool", ka, 1), convRec("b", "pool", kb, 0), layer("Concat", "cat", {"a", "b"}),
                     convRec("c", "pool", kc, 1), layer("Eltwise", "sum", {"cat", "c"}, {{"op", num(1)}}),
                     layer("Softmax", "prob", {"sum"})}));
  // The ReLU record is folded into conv1, so the reference applies the activation as part of the
  // first convolution, before pooling.
  ConvGeometry reluSame;
  reluSame.activation = 1;
  ConvGeometry valid;
  valid.pad = Pad::Valid;
  const Image pooled = referenceMaxPool(referenceConv(im, k1, reluSame), 2, 2);
  const Image sum = referenceEltwise(
      referenceConcat(referenceConv(pooled, ka, ConvGeometry{}), referenceConv(pooled, kb, valid)),
      referenceConv(pooled, kc, ConvGeometry{}), Op::Sum);
  Image want = sum;  // soft-max over the channels of each pixel
  for (int y = 0; y < sum.h; ++y)
    for (int x = 0; x < sum.w; ++x) {
      // The exponentials are summed in double precision, so the reference adds little rounding of
      // its own. Each pixel is normalised separately, and its channels then add up to 1.
      double total = 0;
      for (int ch = 0; ch < sum.c; ++ch) total += std::exp(static_cast<double>(sum.at(y, x, ch)));
      for (int ch = 0; ch < sum.c; ++ch)
        want.at(y, x, ch) = static_cast<float>(std::exp(static_cast<double>(sum.at(y, x, ch))) / total);
    }
  // Single-precision sums through five layers: the fixture's tolerance.
  EXPECT_TRUE(closeTo(m.run(keep(toTensor(im)), false), want));
}

// The graph is rewritten once the last record is in.
TEST_F(CaffeImport, TheFinishedGraphIsOptimised) {
  using namespace convtest;
  // On a 12 x 14 image without padding the 3 x 3 kernel leaves 10 x 12 and the 5 x 5 kernel 8 x
  // 10. The wider result must therefore be cropped by two rows and two columns before the sum.
  const Kernel k3 = makeKernel(4, 3, 3, 3, 41), k5 = makeKernel(4, 5, 5, 3, 42);
  auto convRec = [&](const char* name, const Kernel& k) {
    return layer("Convolution", name, {"data"},
                 {{"pad", ints({0})}, {"size", ints({k.kh})}, {"weights", caffeWeights(k, owned)}});
  };
  {
    // Layers follow the records: 0 the input, 1 wide, 2 narrow, 3 the crop, 4 the sum. The indices
    // below depend on that order.
    CaffeModel m(nullptr, list({input("data", {1, 3, 12, 14}), convRec("wide", k3), convRec("narrow", k5),
                                layer("Crop", "crop", {"wide", "narrow"}, {{"offset", ints({1, 2})}}),
                                layer("Eltwise", "sum", {"crop", "narrow"}, {{"op", num(1)}})}));
    auto* crop = dynamic_cast<tessel::Crop*>(m.layers.at(3).get());
    auto* e = dynamic_cast<tessel::Eltwise*>(m.layers.at(4).get());
    ASSERT_TRUE(crop && e);
    EXPECT_TRUE(crop->inputs().empty()) << "the crop leaves the evaluation";
    // The sum now reads the uncropped convolution directly, so it has to apply the crop's offset
    // itself. The comparison with the reference below checks that the shift survived the rewrite.
    EXPECT_EQ(e->inputs(), (std::vector<Layer*>{m.layers[1].get(), m.layers[2].get()}));
    const Image x = makeImage(12, 14, 3, 43);
    ConvGeometry valid;
    valid.pad = Pad::Valid;
    EXPECT_TRUE(closeTo(m.run(keep(toTensor(x)), false),
                        referenceEltwise(referenceConv(x, k3, valid), referenceConv(x, k5, valid), Op::Sum, 2, 1)));
  }
  {
    // Here the concatenation is the last layer and thus the model's output, which is the condition
    // for it to stay unlinked from its inputs.
    CaffeModel m(nullptr, list({input("data", {1, 3, 12, 14}), convRec("a", k3), convRec("b", k3),
                                layer("Concat", "cat", {"a", "b"})}));
    auto* cat = dynamic_cast<tessel::Concat*>(m.layers.at(3).get());
    ASSERT_NE(cat, nullptr);
    EXPECT_FALSE(cat->linkedInputs) << "an output concatenation keeps its own buffer";
  }
}

// A copy of a record list down to its lists and records; tensors shared.
Dyn deepCopy(const Dyn& v) {
  // Records are rebuilt field by field, so an edit made in one round cannot leak into the base
  // lists used by later rounds.
  if (auto* o = hostrt::as<hostrt::ObjectValue>(v)) {
    Dyn r = hostrt::makeObject();
    for (const auto& [id, field] : o->fields) hostrt::setField(r, hostrt::fieldName(id), deepCopy(field));
    return r;
  }
  if (auto* a = hostrt::as<hostrt::ArrayValue>(v)) {
    // Number lists also come out as general lists, whatever their original kind. The edits below
    // depend on this when they look for a ValueArray in a field.
    Dyn r = hostrt::makeArray();
    for (int i = 0; i < a->length(); ++i) hostrt::as<hostrt::ArrayValue>(r)->push(deepCopy(a->at(i)));
    return r;
  }
  // Everything else is returned as it is, tensors included, which is fine because the edits
  // replace handles and do not write into tensors.
  return v;
}

// Takes two valid record lists, damages copies at random and builds a model from each. The result
// must be a model or a tessel::Error with a message. The models are not run, so this covers the
// import alone.
TEST_F(CaffeImport, DamagedRecordListsGiveAModelOrAMessage) {
  using namespace convtest;
  const Kernel k1 = makeKernel(4, 3, 3, 3, 51), k2 = makeKernel(4, 1, 1, 4, 52), k3 = makeKernel(4, 5, 5, 3, 53);
  auto convRec = [&](const char* name, const char* bottom, const Kernel& k, int pad) {
    return layer("Convolution", name, {bottom},
                 {{"pad", ints({pad})}, {"size", ints({k.kh})}, {"stride", ints({1})}, {"weights", caffeWeights(k, owned)}});
  };
  // Together the two lists use each record type that the importer tests build successfully, among
  // them Split, Dropout, a loss, Crop and global pooling, so the random edits can strike any of
  // those branches.
  const std::vector<Dyn> bases = {
      list({input("data", {1, 3, 12, 14}), convRec("c1", "data", k1, 1), relu("c1"),
            layer("Pooling", "pool", {"c1"}, {{"pad", num(0)}, {"stride", num(2)}, {"size", num(2)}, {"method", num(0)}}),
            convRec("a", "pool", k2, 0), convRec("b", "pool", k2, 0),
            rec("Split", "s", {{"bottom", texts({"b"})}, {"top", texts({"b1", "b2"})}}),
            layer("Concat", "cat", {"a", "b1"}), layer("Dropout", "d", {"cat"}),
            layer("Eltwise", "sum", {"d", "b2"}, {{"op", num(1)}}),
            layer("Pooling", "g", {"sum"}, {{"global_pooling", hostrt::makeBool(true)}, {"method", num(1)}}),
            layer("Softmax", "prob", {"g"}), layer("EuclideanLoss", "loss", {"prob", "data"})}),
      list({input("data", {3, 12, 14}), convRec("wide", "data", k1, 0), convRec("narrow", "data", k3, 0),
            layer("Crop", "crop", {"wide", "narrow"}, {{"offset", ints({1, 2})}}),
            layer("Eltwise", "sum", {"crop", "narrow"}, {{"op", num(1)}})}),
  };
  // Weights of other shapes, and values of every kind.
  const std::vector<Dyn> odd = {
      list({keep(tensortest::f32({1, 2, 3, 4}, {1, 2, 2})).handle()}),
      list({keep(tensortest::f32(std::vector<float>(27, 0.5f), {1, 3, 3, 3})).handle(),
            keep(tensortest::f32({1, 2}, {2})).handle()}),
      list({}),
      str("text"), num(7), num(-3), num(0), hostrt::makeFloat(2.5), ints({}), ints({3, 1, 2}), texts({"data", "c1"}),
      hostrt::makeObject(), Dyn(), hostrt::makeBool(true)};

  // The fixed seed repeats the same sequence of edits on each run, so a round number in a failure
  // message leads back to the same damaged list.
  std::mt19937 rng(20261217);
  // Returns an index below n, or 0 when n is 0, because a remainder by zero is undefined. Callers
  // must still test for an empty list before they use the index.
  auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());  // the "todo" lines
  const auto start = std::chrono::steady_clock::now();
  int built = 0, failed = 0;
  // Stops after 2000 rounds or three seconds, whichever comes first, so a slow machine runs fewer
  // rounds instead of holding up the suite.
  for (int round = 0; round < 2000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3); ++round) {
    Dyn records = deepCopy(bases[pick(bases.size())]);
    auto& items = hostrt::as<hostrt::ValueArray>(records)->items;
    // One to three edits per round. Deleting records can empty the list, and then the loop ends
    // before it would index a missing entry.
    for (int edits = 1 + static_cast<int>(pick(3)); edits > 0 && !items.empty(); --edits) {
      Dyn& r = items[pick(items.size())];
      // Never null here: edits change fields or move, copy and delete whole records, but do not
      // replace a record with another kind of value.
      auto* o = hostrt::as<hostrt::ObjectValue>(r);
      switch (pick(7)) {
        case 0:  // a field removed
          if (!o->fields.empty()) o->fields.erase(o->fields.begin() + static_cast<long>(pick(o->fields.size())));
          break;
        case 1:  // a value of another kind
          // The odd value is copied too, since a later edit in the same round may change a list
          // inside it.
          if (!o->fields.empty()) o->fields[pick(o->fields.size())].second = deepCopy(odd[pick(odd.size())]);
          break;
        case 2:  // a list entry dropped or duplicated
          // Walks all list fields of the record and passes over about half of them at random.
          // Fields that hold numbers, texts or tensors give null from the cast and are left alone.
          for (auto& [id, field] : o->fields) {
            auto* a = hostrt::as<hostrt::ValueArray>(field);
            if (!a || a->items.empty() || pick(2)) continue;
            const size_t i = pick(a->items.size());
            if (pick(2)) a->items.erase(a->items.begin() + static_cast<long>(i));
            else a->items.push_back(a->items[i]);
          }
          break;
        case 3:  // a bottom renamed
          // The name c1 exists in the first base list only and nowhere in neither, so this yields
          // both wrong wiring and missing blobs.
          hostrt::setField(r, "bottom", texts({pick(2) ? "c1" : "nowhere", "data"}));
          break;
        case 4:  // a record deleted
          items.erase(items.begin() + static_cast<long>(pick(items.size())));
          break;
        case 5:  // a record duplicated
          // The copy is made before the insertion moves the entries, and as a deep copy it can be
          // edited later without touching its original.
          items.insert(items.begin() + static_cast<long>(pick(items.size())), deepCopy(r));
          break;
        default:  // two records swapped
          std::swap(r, items[pick(items.size())]);
          break;
      }
    }
    // Only tessel::Error counts as an orderly refusal. An exception of any other type leaves the
    // test body and is reported as a failure.
    try {
      CaffeModel m(nullptr, records);
      ++built;
    } catch (const tessel::Error& e) {
      EXPECT_STRNE(e.what(), "") << "round " << round;
      ++failed;
    }
  }
  std::cout.rdbuf(out);
  // Both outcomes have to occur. If each round failed or each one built, the edits would be too
  // harsh or too mild to test anything.
  EXPECT_GT(built, 0);
  EXPECT_GT(failed, 0);
}

// A transposed convolution's kernel in Caffe's order, [inputs, outputs, h, w].
std::vector<float> caffeDeconvolutionOrder(const convtest::Kernel& k) {
  // Differs from the convolution order only in the two outer loops: inputs run outside outputs.
  // The value for input i and output o starts at (i * out + o) * kh * kw.
  std::vector<float> values;
  for (int i = 0; i < k.in; ++i)
    for (int o = 0; o < k.out; ++o)
      for (int y = 0; y < k.kh; ++y)
        for (int x = 0; x < k.kw; ++x) values.push_back(k.at(o, y, x, i));
  return values;
}

// A transposed convolution from Caffe's [inputs, outputs, h, w] kernel runs
// like the library layer given the same kernel as [outputs, h, w, inputs].
TEST_F(CaffeImport, DeconvolutionRunsLikeTheLayerGivenTheHostOrder) {
  using namespace convtest;
  // Five outputs and three inputs differ on purpose, so a mix-up of the two leading dimensions
  // would change the shape and not pass unnoticed.
  const Kernel k = makeKernel(5, 4, 4, 3, 61);
  const Tensor caffeKernel = keep(tensortest::f32(caffeDeconvolutionOrder(k), {k.in, k.out, k.kh, k.kw}));
  const Tensor bias = keep(tensortest::f32(k.bias, {k.out}));
  CaffeModel imported(nullptr, list({input("data", {1, 3, 6, 5}),
                                     layer("Convolution", "up", {"data"},
                                           {{"pad", ints({0})}, {"size", ints({4})}, {"stride", ints({2})},
                                            {"deconvolution", hostrt::makeBool(true)},
                                            {"weights", list({caffeKernel.handle(), bias.handle()})}})}));

  // The comparison model is assembled by hand: the same stride, padding and bias, but with the
  // kernel already in the host's order. Any difference then comes from the importer.
  tessel::Model direct;
  tessel::RecordDefinition d = convRecord("up", "valid");
  hostrt::setField(d.record(), "strides", ints({2, 2}));
  hostrt::setField(d.record(), "deconvolution", hostrt::makeBool(true));
  auto conv = std::make_shared<Conv2D>(&direct, d, direct.makeInputLayer());
  // The bias tensor is shared by both models, as its order does not depend on the kernel layout.
  conv->setWeights({keep(kernelTensor(k)), bias});
  direct.addLayer(conv);

  const Image x = makeImage(6, 5, 3, 62);
  const Tensor got = imported.run(keep(toTensor(x)), false);
  const Tensor want = direct.run(keep(toTensor(x)), false);
  EXPECT_EQ(got.shape(), want.shape());
  // Both models run the same layer on the same numbers, so the values must agree exactly and no
  // tolerance is needed.
  EXPECT_EQ(floatsOf(got), floatsOf(want));
  // Six rows at stride 2 with a kernel of 4 give (6 - 1) * 2 + 4 = 14. An ordinary convolution
  // could not pass this check.
  EXPECT_GT(got.shape().at(0), 6) << "the layer upsamples";
}

}  // namespace

namespace {

// A Caffe padding is the same number of pixels on every side, for any
// stride and kernel: the convolution of the padded image.
TEST_F(CaffeImport, ConvolutionPaddingIsSymmetricForEveryStrideAndKernel) {
  using namespace convtest;
  struct Case {
    const char* what;
    // strideX steps across the columns and strideY down the rows. They are stated apart from the
    // record's fields so that the reference does not depend on how the importer reads them.
    int kh, kw, h, w, pad, strideX, strideY;
    Fields fields;  // the stride and kernel fields of the record
  };
  // The even image with stride 2 is the telling case. Four outputs from 8 rows need only (4 - 1) *
  // 2 + 3 - 8 = 1 row of padding, which could go on one side. Caffe adds one on each side, so the
  // windows start a row earlier. With 7 rows the need is 2, and both ways agree.
  const std::vector<Case> cases = {
      {"3x3 stride 2 on an even image", 3, 3, 8, 6, 1, 2, 2, {{"stride", ints({2})}, {"size", ints({3})}}},
      {"3x3 stride 2 on an odd image", 3, 3, 7, 5, 1, 2, 2, {{"stride", ints({2})}, {"size", ints({3})}}},
      {"3x3 stride 1", 3, 3, 8, 6, 1, 1, 1, {{"size", ints({3})}}},
      {"5x5 pad 2 stride 2", 5, 5, 10, 8, 2, 2, 2, {{"stride", ints({2})}, {"size", ints({5})}}},
      {"4x4 pad 1 stride 1", 4, 4, 8, 8, 1, 1, 1, {{"size", ints({4})}}},
      {"stride 2 across the columns only", 3, 3, 8, 8, 1, 2, 1,
       {{"stride_w", num(2)}, {"stride_h", num(1)}, {"size", ints({3})}}},
      {"3 rows by 3 columns given per axis, stride 2", 3, 3, 8, 10, 1, 2, 2,
       {{"kernel_w", num(3)}, {"kernel_h", num(3)}, {"stride_w", num(2)}, {"stride_h", num(2)}}},
  };
  for (const Case& c : cases) {
    const Kernel k = makeKernel(4, c.kh, c.kw, 3, 71);
    // The stride and kernel fields are copied first, then padding and weights are added, so the
    // shared case table stays unchanged.
    Fields f = c.fields;
    f.push_back({"pad", ints({c.pad})});
    f.push_back({"weights", caffeWeights(k, owned)});
    CaffeModel m(nullptr, list({input("data", {1, 3, c.h, c.w}), layer("Convolution", "c", {"data"}, f)}));
    ConvGeometry g;
    // The reference pads explicitly in every case, even where the importer may choose same
    // padding, because the result has to be equal whichever kind it picks.
    g.pad = Pad::Custom;
    g.amount = c.pad;
    g.strideX = c.strideX;
    g.strideY = c.strideY;
    const Image x = makeImage(c.h, c.w, 3, 72);
    EXPECT_TRUE(closeTo(m.run(keep(toTensor(x)), false), referenceConv(x, k, g))) << c.what;
  }
}

// A transposed convolution takes the padding off every side of its output.
TEST_F(CaffeImport, DeconvolutionPaddingIsThePaddingOfTheRecord) {
  using namespace convtest;
  const Kernel k = makeKernel(2, 4, 4, 3, 73);
  const Tensor caffeKernel = keep(tensortest::f32(caffeDeconvolutionOrder(k), {k.in, k.out, k.kh, k.kw}));
  const Tensor bias = keep(tensortest::f32(k.bias, {k.out}));
  // Stride 2 makes neighbouring 4 x 4 kernel prints overlap, while at stride 4 they only touch, so
  // the trimming is checked with and without overlap.
  for (const int stride : {2, 4}) {
    CaffeModel imported(nullptr, list({input("data", {1, 3, 5, 4}),
                                       layer("Convolution", "up", {"data"},
                                             {{"pad", ints({1})}, {"size", ints({4})}, {"stride", ints({stride})},
                                              {"deconvolution", hostrt::makeBool(true)},
                                              {"weights", list({caffeKernel.handle(), bias.handle()})}})}));
    tessel::Model direct;
    // The hand-built layer states the padding as custom with an amount of 1, so the importer must
    // arrive at the same amount from the record's pad list.
    tessel::RecordDefinition d = convRecord("up", "custom");
    hostrt::setField(d.record(), "pad", num(1));
    hostrt::setField(d.record(), "strides", ints({stride, stride}));
    hostrt::setField(d.record(), "deconvolution", hostrt::makeBool(true));
    auto conv = std::make_shared<Conv2D>(&direct, d, direct.makeInputLayer());
    conv->setWeights({keep(kernelTensor(k)), bias});
    direct.addLayer(conv);

    const Image x = makeImage(5, 4, 3, 74);
    const Tensor got = imported.run(keep(toTensor(x)), false);
    // Each side loses one pixel, two per axis. At stride 2 the 5 x 4 image gives 8 - 2 + 4 = 10
    // rows and 6 - 2 + 4 = 8 columns; at stride 4 it gives 18 and 14.
    EXPECT_EQ(got.shape(), (std::vector<int32_t>{(5 - 1) * stride - 2 + 4, (4 - 1) * stride - 2 + 4, 2}))
        << "stride " << stride;
    EXPECT_EQ(floatsOf(got), floatsOf(direct.run(keep(toTensor(x)), false))) << "stride " << stride;
  }
}

}  // namespace

namespace {

// A ReLU rectifies the layer it follows: a blob that names that layer's
// values from before the ReLU cannot be served any more.
TEST_F(CaffeImport, ValuesFromBeforeAReluAreNotServedRectified) {
  // A ReLU with a top of its own. Afterwards two names lead to one layer, the bottom for the plain
  // values and the top for the rectified ones, which is the situation under test.
  auto reluAs = [](const char* name, const char* bottom, const char* top) {
    return rec("ReLU", name, {{"bottom", texts({bottom})}, {"top", texts({top})}});
  };
  auto split = [](std::vector<const char*> bottom, std::vector<const char*> top) {
    return rec("Split", "s", {{"bottom", texts(bottom)}, {"top", texts(top)}});
  };
  // Pooling with a 1 x 1 window and stride 1 serves purely as a reader of blob c that comes before
  // the ReLU.
  const Dyn pool = layer("Pooling", "p", {"c"}, {{"pad", num(0)}, {"stride", num(1)}, {"size", num(1)}, {"method", num(0)}});
  struct Case {
    const char* what;
    std::vector<Dyn> records;
    std::string error;  // empty: the model is built
  };
  // A ReLU becomes the activation of an existing layer, so that layer no longer holds its plain
  // values. Reading them later is refused, and so is a ReLU placed after someone has read them. On
  // a join the ReLU reaches the joined convolutions, so readers of a or b count as well. The
  // message gives the reader's type, the blob and the ReLU's name.
  const std::vector<Case> cases = {
      {"the ReLU's own top is rectified",
       {input("data"), conv("c", {"data"}, 3, 4), reluAs("r", "c", "rc"), conv("d", {"rc"}, 4, 2)}, ""},
      {"the blob below a ReLU with another top is read later",
       {input("data"), conv("c", {"data"}, 3, 4), reluAs("r", "c", "rc"), conv("d", {"rc"}, 4, 4),
        layer("Eltwise", "sum", {"d", "c"}, {{"op", num(1)}})},
       "Eltwise - blob 'c' is read after ReLU r"},
      {"a convolution reads it", {input("data"), conv("c", {"data"}, 3, 4), reluAs("r", "c", "rc"), conv("d", {"c"}, 4, 2)},
       "Convolution - blob 'c' is read after ReLU r"},
      {"a later producer of the name is read",
       {input("data"), conv("c", {"data"}, 3, 4), reluAs("r", "c", "rc"), conv("c", {"rc"}, 4, 2), conv("d", {"c"}, 2, 2)},
       ""},
      {"an in-place ReLU after a reader", {input("data"), conv("c", {"data"}, 3, 4), pool, relu("c")},
       "ReLU - blob 'c' is read before ReLU c"},
      {"a ReLU on a join whose input has another reader",
       {input("data"), conv("a", {"data"}, 3, 4), conv("b", {"data"}, 3, 4), layer("Concat", "cat", {"a", "b"}),
        layer("Pooling", "p", {"a"}, {{"pad", num(0)}, {"stride", num(1)}, {"size", num(1)}, {"method", num(0)}}),
        relu("cat")},
       "ReLU - blob 'cat' is read before ReLU cat"},
      {"a ReLU on a join of two convolutions",
       {input("data"), conv("a", {"data"}, 3, 4), conv("b", {"data"}, 3, 4), layer("Concat", "cat", {"a", "b"}),
        relu("cat")},
       ""},
      // Other names of the rectified layers still name the values before
      // the ReLU.
      {"an input of a rectified join is read later",
       {input("data"), conv("a", {"data"}, 3, 4), conv("b", {"data"}, 3, 4), layer("Concat", "cat", {"a", "b"}),
        relu("cat"), conv("d", {"a"}, 4, 2)},
       "Convolution - blob 'a' is read after ReLU cat"},
      {"the other top of a split is read after a ReLU on one",
       {input("data"), conv("c", {"data"}, 3, 4), split({"c"}, {"c1", "c2"}), relu("c1"), conv("d", {"c2"}, 4, 2)},
       "Convolution - blob 'c2' is read after ReLU c1"},
      {"the blob below a dropout is read after a ReLU on the dropout's",
       {input("data"), conv("c", {"data"}, 3, 4), rec("Dropout", "drop", {{"bottom", texts({"c"})}, {"top", texts({"d"})}}),
        relu("d"), conv("e", {"c"}, 4, 2)},
       "Convolution - blob 'c' is read after ReLU d"},
      {"the top a ReLU rectified is read",
       {input("data"), conv("c", {"data"}, 3, 4), split({"c"}, {"c1", "c2"}), relu("c1"), conv("d", {"c1"}, 4, 2)},
       ""},
      // Rectifying the same values twice changes nothing.
      {"both tops of a split rectified",
       {input("data"), conv("c", {"data"}, 3, 4), split({"c"}, {"c1", "c2"}), relu("c1"), relu("c2"),
        conv("d", {"c1"}, 4, 2), conv("e", {"c2"}, 4, 2)},
       ""},
      {"a split of rectified values, one top rectified again",
       {input("data"), conv("c", {"data"}, 3, 4), relu("c"), split({"c"}, {"c1", "c2"}), relu("c1"),
        conv("d", {"c2"}, 4, 2)},
       ""},
      {"a blob rectified by two ReLUs of other tops",
       {input("data"), conv("c", {"data"}, 3, 4), reluAs("r", "c", "rc"), reluAs("r2", "c", "rc2"),
        conv("d", {"rc2"}, 4, 2)},
       ""},
  };
  for (const Case& c : cases) {
    std::string error;
    // Any standard exception is caught, so an unexpected kind of failure appears as text in the
    // comparison. An empty text means the model was built.
    try {
      CaffeModel m(nullptr, list(c.records));
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.what;
  }
}

}  // namespace
