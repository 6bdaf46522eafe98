// darknet::Model: configurations and weight files imported into host graphs
// on the real library.
#include <gtest/gtest.h>

#include <filesystem>

#include "ConvModelFixture.h"
#include "DarknetFixture.h"
#include "ModelTestSupport.h"
#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/DarknetModel.h"
#include "tessel/host/LayerNames.h"
#include "tessel/host/Movidius.h"
#include "tessel/host/Reorg.h"

using namespace modeltest;
using darknettest::Folder;
using darknettest::weightsBytes;
using tensortest::errorOf;
using DarknetModel = tessel::darknet::Model;
using tessel::darknet::Params;
using tessel::darknet::Section;

namespace {

// Fixture for the importer tests. The tensors they hand to a run are made through the base class's
// keep.
class DarknetImport : public ModelTest {
 protected:
  // Runs `m` once on `input` [h, w, c] and answers the output's values.
  std::vector<float> runOn(tessel::Model& m, std::vector<float> input, std::vector<int32_t> shape) {
    // The second argument turns off scaling the image to the network's declared size, so callers
    // pass an input that already has that size.
    return convtest::floatsOf(m.run(keep(tensortest::f32(std::move(input), std::move(shape))), false));
  }
};

// Two pixels side by side, followed by a convolution that needs just two floats, a bias and one
// kernel value. This keeps results easy to work out by hand.
const char* const kDarknetNet1x2 = "[net]\nwidth=2\nheight=1\nchannels=1\n";
const char* const kDarknetConv1x1 =
    "[convolutional]\nfilters=1\nsize=1\nstride=1\npad=0\nactivation=linear\n";

std::vector<std::string> darknetLayerTexts(const tessel::Model& m) {
  std::vector<std::string> out;
  for (const auto& l : m.layers) out.push_back(l->toString());
  return out;
}

// A section of `type` with the given key lines.
Section darknetSection(const char* type, std::vector<std::pair<const char*, const char*>> keys) {
  // Builds a section without a file. Values stay text, so the importer has to read numbers such as
  // 0x2 or 1.0 itself, as it would from a configuration.
  Section s(type);
  for (const auto& [k, v] : keys) s.setText(k, v);
  return s;
}

}  // namespace

TEST_F(DarknetImport, EachSectionAnswersItsOutputShape) {
  // The configuration holds nothing but [net]; the sections under test are passed to createLayer
  // by hand, with input sizes chosen freely.
  Folder f("params");
  const std::string cfg = f.write("p.cfg", "[net]\nwidth=416\nheight=416\nchannels=1\n");
  // All convolutions below draw from one stream, each taking 1 bias and 9 kernel values. The seven
  // of them use 70 of these 100 floats, so adding cases may call for more.
  f.write("p.weights", weightsBytes(std::vector<float>(100, 0.0f)));
  DarknetModel m(cfg, nullptr);
  ASSERT_EQ(m.paramStack.size(), 1u);
  const Params net = m.paramStack[0];
  EXPECT_EQ(m.layers, std::vector<std::shared_ptr<tessel::Layer>>{m.inputLayer});
  EXPECT_EQ(m.width, 416);
  EXPECT_EQ(m.channels, 1);
  auto weights = tessel::darknet::WeightsStream::open(f.path("p.weights"));
  ASSERT_TRUE(weights);

  struct ConvCase {
    const char* pad;
    const char* stride;
    int side;
  };
  // Padded, 416 at stride 2 gives 208. Unpadded, a 3-wide window at stride 1 gives 416 - 3 + 1 =
  // 414. The text 1.0 counts as padding switched on.
  for (const ConvCase& c : {ConvCase{"1", "2", 208}, ConvCase{"0", "1", 414}, ConvCase{"1.0", "1", 416}}) {
    Section s = darknetSection("convolutional", {{"pad", c.pad}, {"size", "3"}, {"stride", c.stride},
                                                 {"filters", "1"}, {"activation", "linear"}});
    const Params p = m.createLayer(weights.get(), s, net);
    EXPECT_EQ(p.w, c.side) << c.pad << "/" << c.stride;
    EXPECT_EQ(p.h, c.side) << c.pad << "/" << c.stride;
    EXPECT_EQ(p.channels, 1);
    EXPECT_NE(dynamic_cast<tessel::Conv2D*>(p.layer.get()), nullptr);
  }

  // Without padding the window fits (side - size) / stride + 1 times.
  for (const auto& [side, out] : std::vector<std::pair<int, int>>{{416, 207}, {415, 207}, {4, 1}, {3, 1}}) {
    Section s = darknetSection("convolutional", {{"pad", "0"}, {"size", "3"}, {"stride", "2"}, {"filters", "1"}});
    // The division rounds down: 416 gives 413 / 2 + 1 = 207, the same as 415 with 412 / 2 + 1,
    // while 4 gives 1 / 2 + 1 = 1.
    const Params p = m.createLayer(weights.get(), s, Params{side, side, 1, net.layer});
    EXPECT_EQ(std::vector<int>({p.w, p.h}), std::vector<int>({out, out})) << side;
  }

  const Params small{13, 13, 5, net.layer};
  for (const auto& [stride, side] : std::vector<std::pair<const char*, int>>{{"2", 7}, {"1", 13}}) {
    // Pooling is padded, so a side is divided by the stride and rounded up: 13 at stride 2 gives
    // 7, and stride 1 keeps 13.
    Section s = darknetSection("maxpool", {{"size", "2"}, {"stride", stride}});
    const Params p = m.createLayer(weights.get(), s, small);
    EXPECT_EQ(std::vector<int>({p.w, p.h, p.channels}), std::vector<int>({side, side, 5})) << stride;
    // createLayer changes the section it is given: it stores the padding there, where the test
    // reads it back.
    EXPECT_EQ(hostrt::toText(s.get("padding")), "same");
  }

  // The stride is read as hexadecimal 2. Each side is halved and the depth grows by the stride
  // squared: 26 x 26 x 64 becomes 13 x 13 x 256.
  Section reorg = darknetSection("reorg", {{"stride", "0x2"}});
  const Params r = m.createLayer(weights.get(), reorg, Params{26, 26, 64, net.layer});
  EXPECT_EQ(std::vector<int>({r.w, r.h, r.channels}), std::vector<int>({13, 13, 256}));
  // The model also remembers the reorganisation it built; the step that bypasses a concatenation
  // relies on this field.
  EXPECT_EQ(m.reorgLayer, r.layer);

  // Offsets count back from the section being built.
  m.paramStack = {net, {26, 26, 256, net.layer}, {1, 1, 1, net.layer}, {2, 2, 2, net.layer}, {13, 13, 1024, net.layer}};
  Section two = darknetSection("route", {{"layers", "-1, -4"}});
  // With five entries on the stack, -1 is the 13 x 13 x 1024 entry and -4 the 26 x 26 x 256 one.
  // The sides come from the first entry listed and the channels add up to 1280.
  const Params joined = m.createLayer(weights.get(), two, m.paramStack.back());
  EXPECT_EQ(std::vector<int>({joined.w, joined.h, joined.channels}), std::vector<int>({13, 13, 1280}));
  auto* concat = dynamic_cast<tessel::Concat*>(joined.layer.get());
  ASSERT_NE(concat, nullptr);
  EXPECT_EQ(concat->inputs(), (std::vector<tessel::Layer*>{net.layer.get(), net.layer.get()}));
  // -2 and -3 name the entries of 2 and 1 channels, hence 3. The -99 would be out of range if it
  // were read.
  Section three = darknetSection("route", {{"layers", "-2,-3,-99"}});
  EXPECT_EQ(m.createLayer(weights.get(), three, net).channels, 3) << "entries past the second are not read";

  // The stack now has ten entries, so -9 reaches index 1, the 26 x 26 x 256 one. This checks an
  // offset further back than the first cases.
  for (int i = 0; i < 5; ++i) m.paramStack.push_back({i + 1, 1, 1, net.layer});
  Section back = darknetSection("route", {{"layers", "-9"}});
  const size_t layerCount = m.layers.size();
  // A route with one entry builds no layer: it hands back that entry's sizes together with its
  // layer.
  const Params same = m.createLayer(weights.get(), back, net);
  EXPECT_EQ(std::vector<int>({same.w, same.h, same.channels}), std::vector<int>({26, 26, 256}));
  EXPECT_EQ(same.layer, net.layer);
  EXPECT_EQ(m.layers.size(), layerCount) << "createLayer appends nothing itself";
}

// The sizes answered are those of the layer's real output.
TEST_F(DarknetImport, ParamsAgreeWithTheOutputTheLayerMakes) {
  struct Case {
    int side;
    std::string section;
  };
  // Builds the text of a one-filter linear convolution; the cases vary just the padding switch,
  // the kernel size and the stride.
  const auto conv = [](const char* pad, int size, int stride) {
    return "[convolutional]\nfilters=1\nactivation=linear\npad=" + std::string(pad) +
           "\nsize=" + std::to_string(size) + "\nstride=" + std::to_string(stride) + "\n";
  };
  const auto pool = [](int size, int stride) {
    return "[maxpool]\nsize=" + std::to_string(size) + "\nstride=" + std::to_string(stride) + "\n";
  };
  const std::vector<Case> cases = {
      {5, conv("0", 1, 2)}, {7, conv("0", 3, 2)}, {8, conv("0", 3, 3)}, {7, conv("1", 3, 2)},
      {8, conv("1", 2, 3)}, {6, conv("0", 6, 1)}, {13, pool(2, 2)},     {13, pool(2, 1)},
      {5, pool(3, 2)},      {6, pool(1, 4)},      {7, pool(5, 3)},      {8, "[reorg]\nstride=2\n"},
      {7, "[reorg]\nstride=2\n"},  // an odd side: the run's output is side / 2 too
  };
  for (const Case& c : cases) {
    Folder f("agree");
    const std::string side = std::to_string(c.side);
    const std::string cfg =
        f.write("a.cfg", "[net]\nwidth=" + side + "\nheight=" + side + "\nchannels=4\n" + c.section);
    // The widest kernel among the cases is 6 x 6 over 4 channels, which needs 144 values and a
    // bias, 145 in all, so 200 floats are enough for each case.
    f.write("a.weights", weightsBytes(std::vector<float>(200, 1.0f)));
    DarknetModel m(cfg, nullptr);
    // Params are predicted while the file is imported, before anything runs. An unpadded 3-wide
    // window at stride 3 on a side of 8, for example, must predict 5 / 3 + 1 = 2.
    const Params& p = m.paramStack.back();
    const Tensor out = m.run(
        keep(tensortest::f32(std::vector<float>(static_cast<size_t>(c.side * c.side * 4), 1.0f), {c.side, c.side, 4})),
        false);
    // The tensor's shape is rows, columns, channels, while Params hold the width first, so the two
    // sides are swapped here.
    EXPECT_EQ(out.shape(), (std::vector<int32_t>{p.h, p.w, p.channels})) << c.side << " " << c.section;
  }
}

TEST_F(DarknetImport, SizesFarBeyondAnyImageRunOrFailWithAMessage) {
  Folder f("beyond");
  // A bias of 0 and nine kernel values of 1, so the output simply counts the pixels that the
  // window covers.
  f.write("a.weights", weightsBytes({0.0f, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  // A stride past the image: the one window, centred as "same" centres it
  // (rows and columns 3 to 5 of 8), sums nine ones.
  const std::string strided = f.write(
      "a.cfg", "[net]\nwidth=8\nheight=8\nchannels=1\n[convolutional]\nfilters=1\nsize=3\nstride=2147483647\n"
               "pad=1\nactivation=linear\n");
  DarknetModel m(strided, nullptr);
  EXPECT_EQ(runOn(m, std::vector<float>(64, 1.0f), {8, 8, 1}), (std::vector<float>{9.0f}));
  // A declared input the machine cannot hold: the run scales the image to
  // it and fails instead of asking for terabytes.
  const std::string huge =
      f.write("b.cfg", "[net]\nwidth=1000000\nheight=1000000\nchannels=1\n[maxpool]\nsize=2\nstride=2\n");
  // Importing works, since the declared sizes are just numbers at this point. The failure belongs
  // to the run, where scaling is switched on and a tensor of 10^12 values would be needed.
  DarknetModel big(huge, nullptr);
  const tessel::Tensor image = keep(tensortest::f32(std::vector<float>(64, 1.0f), {8, 8, 1}));
  EXPECT_EQ(errorOf([&] { big.run(image, true); }), "Error creating tensor - bad size");
}

TEST_F(DarknetImport, AOneEntryRouteListsItsLayerAgain) {
  Folder f("route");
  std::string cfg = "[net]\nwidth=13\nheight=13\nchannels=4\n";
  // Each pooling has stride 1 and keeps 13 x 13. With [net] there are nine entries before the
  // route, so -9 reaches the very first one, the input layer.
  for (int i = 0; i < 8; ++i) cfg += "[maxpool]\nsize=2\nstride=1\n";
  cfg += "[route]\nlayers=-9\n";
  DarknetModel m(f.write("r.cfg", cfg), nullptr);
  // The input, eight poolings and the input again: the route adds no new layer but still takes its
  // place in the list, so positions in it keep matching section numbers.
  ASSERT_EQ(m.layers.size(), 10u);
  EXPECT_EQ(m.layers.back(), m.layers.front());
  EXPECT_EQ(m.layers.front(), m.inputLayer);
  ASSERT_TRUE(m.outputLayers);
  // The last section decides the output, so here the model's output layer is its own input layer.
  EXPECT_EQ(*m.outputLayers, std::vector<tessel::Layer*>{m.inputLayer.get()});
  EXPECT_EQ(m.paramStack.back().channels, 4);
}

// Layers are evaluated by recursion through their inputs: a chain of many
// thousand sections would overflow the stack when the model runs.
TEST_F(DarknetImport, AConfigurationOfTooManySectionsIsRefused) {
  Folder f("deep");
  std::string cfg = "[net]\nwidth=4\nheight=4\nchannels=1\n";
  // Counting starts at 1 because [net] is a section too: 999 poolings and [net] make exactly the
  // 1000 allowed. A pooling of size 1 and stride 1 leaves 4 x 4 as it is.
  for (size_t i = 1; i < DarknetModel::maxSections; ++i) cfg += "[maxpool]\nsize=1\nstride=1\n";
  {
    DarknetModel m(f.write("d.cfg", cfg), nullptr);
    EXPECT_EQ(m.layers.size(), DarknetModel::maxSections);
    // Running the model matters as much as loading it, because the limit exists for the depth of
    // the recursion during a run.
    EXPECT_EQ(runOn(m, std::vector<float>(16, 1.0f), {4, 4, 1}).size(), 16u) << "the deepest chain accepted runs";
  }
  // One more section than the limit, 1001 in all, which must be refused while the model is being
  // built.
  cfg += "[maxpool]\nsize=1\nstride=1\n";
  EXPECT_EQ(errorOf([&] { DarknetModel m(f.write("d.cfg", cfg), nullptr); }),
            "darknet.Model - too many sections: 1001 (at most 1000)");
}

TEST_F(DarknetImport, TheHeaderVersionDecidesWhereTheWeightsBegin) {
  struct Case {
    int32_t major, minor;
    uint64_t offset;
  };
  // Three 4-byte numbers come first, then a count of 8 bytes if major * 10 + minor is at least 2,
  // else of 4. Version 0.1 gives 12 + 4 = 16; version -1.15 gives -10 + 15 = 5 and so 12 + 8 = 20.
  for (const Case& c : {Case{0, 2, 20}, Case{0, 1, 16}, Case{1, 0, 20}, Case{0, 0, 16}, Case{-1, 15, 20}}) {
    Folder f("header");
    const std::string cfg = f.write("h.cfg", std::string(kDarknetNet1x2) + kDarknetConv1x1);
    f.write("h.weights", weightsBytes({0.5f, 2.0f}, c.major, c.minor));
    auto stream = tessel::darknet::WeightsStream::open(f.path("h.weights"));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->dataOffset(), c.offset) << c.major << "." << c.minor;
    DarknetModel m(cfg, nullptr);
    // With bias 0.5 and kernel 2 the pixels 1 and 3 give 2.5 and 6.5. A start 4 bytes too early on
    // a 20-byte header would take the count's upper half, 8, as the bias and 0.5 as the kernel.
    EXPECT_EQ(runOn(m, {1, 3}, {1, 2, 1}), std::vector<float>({2.5f, 6.5f})) << c.major << "." << c.minor;
  }
}

TEST_F(DarknetImport, WithoutWeightsOnlyTheConvolutionFails) {
  Folder f("noweights");
  // None of these sections reads weights. The route's -2 steps back over the pooling to the 26 x
  // 26 x 64 input, and the reorganisation makes 13 x 13 x 256 of it.
  const std::string sections =
      "[net]\nwidth=26\nheight=26\nchannels=64\n[maxpool]\nsize=2\nstride=2\n[route]\nlayers=-2\n"
      "[reorg]\nstride=2\n[region]\nanchors=1,1, 2,2\nclasses=2\nnum=2\n";
  {
    DarknetModel m(f.write("yolo.cfg", sections), nullptr);
    // The weights file's name is the configuration's with its ending replaced. It is set even
    // though no such file exists here.
    EXPECT_EQ(m.weightName, f.path("yolo.weights"));
    EXPECT_EQ(m.filename, f.path("yolo.cfg"));
    EXPECT_EQ(m.layers.size(), 5u);
    const Params& last = m.paramStack.back();
    // A region section reports 1 x 1 x 1 whatever its input was.
    EXPECT_EQ(std::vector<int>({last.w, last.h, last.channels}), std::vector<int>({1, 1, 1}));
  }
  // The same sections with one convolution at the end, which is the first to need the weights
  // file.
  const std::string cfg = f.write("yolo.cfg", sections + kDarknetConv1x1);
  const std::string message = "Could not open associated weights file '" + f.path("yolo.weights") + "'";
  EXPECT_EQ(errorOf([&] { DarknetModel m(cfg, nullptr); }), message);
  EXPECT_EQ(errorOf([&] { tessel::Model::load(cfg, nullptr); }), message) << "Model::load reaches the importer";
  // A header cut short counts as a file that could not be opened; a whole
  // header without data is a file too short.
  f.write("yolo.weights", weightsBytes({}).substr(0, 14));
  // Fourteen bytes hold the three version numbers and just 2 bytes of the count.
  EXPECT_EQ(errorOf([&] { DarknetModel m(cfg, nullptr); }), message);
  f.write("yolo.weights", weightsBytes({}));
  // Sections are counted from 0 with [net] as the first, so the convolution after the region is
  // number 5.
  EXPECT_EQ(errorOf([&] { DarknetModel m(cfg, nullptr); }),
            "Weights file '" + f.path("yolo.weights") + "' too short (section 5, convolutional)");
  std::filesystem::create_directory(f.path("dir.weights"));
  // A folder in the place of the weights file gets the same message as a file that is absent.
  EXPECT_EQ(errorOf([&] { DarknetModel m(f.write("dir.cfg", sections + kDarknetConv1x1), nullptr); }),
            "Could not open associated weights file '" + f.path("dir.weights") + "'");
  EXPECT_EQ(errorOf([&] { DarknetModel m(f.path("absent.cfg"), nullptr); }),
            "Could not read file " + f.path("absent.cfg") + ": No such file or directory");
  std::filesystem::create_directory(f.path("folder.cfg"));
  // For the configuration itself, a folder and an absent file are told apart: the absent one
  // carries the system's reason, the folder a read error.
  EXPECT_EQ(errorOf([&] { DarknetModel m(f.path("folder.cfg"), nullptr); }),
            "Could not read file " + f.path("folder.cfg") + ": read error");
}

TEST_F(DarknetImport, EveryRefusalNamesItsCause) {
  struct Case {
    std::string sections;  // after a [net] of 4 x 4 x 3 unless it starts with "!"
    size_t floats;         // weights given (zeros); SIZE_MAX: no file
    std::string message;   // "@" stands for the weights file's name
  };
  // On the 3-channel input this convolution takes 2 biases and 2 * 3 kernel values, 8 floats, so 7
  // is one short. A second one reads 2 channels and takes 6, so 8 + 5 is again one short and the
  // message must name section 2.
  const std::string conv = "[convolutional]\nfilters=2\nsize=1\nstride=1\npad=1\nactivation=linear\n";
  // Some cases also pin the order of the checks. Leaky with no weights file still reports the
  // activation, and zzz without a [net] is reported as unknown. Names and activations are compared
  // as written: a capital letter or a blank makes them unknown. The comma at the end of a route's
  // list leaves an empty second entry, which is refused, and a stride of 8 on a side of 4 leaves
  // an output of size 0.
  const std::vector<Case> cases = {
      {"[yolo]\n", 0, "Unknown layer type yolo"},
      {"[upsample]\n", 0, "Unknown layer type upsample"},
      {"[shortcut]\n", 0, "Unknown layer type shortcut"},
      {"[network]\n", 0, "Unknown layer type network"},
      {"[Net]\n", 0, "Unknown layer type Net"},
      {"[ maxpool]\nsize=2\nstride=2\n", 0, "Unknown layer type  maxpool"},
      {"!" + conv, 100, "convolutional - no [net] section before it"},
      {"![route]\nlayers=-1\n", 0, "route - no [net] section before it"},
      {"![zzz]\n", 0, "Unknown layer type zzz"},
      {"![net]\nwidth=-4\nheight=4\nchannels=3\n", 0, "net - bad width in section 0"},
      {"![net]\nwidth=4\nheight=-1\nchannels=3\n", 0, "net - bad height in section 0"},
      {"![net]\nwidth=4\nheight=4\nchannels=-3\n", 0, "net - bad channels in section 0"},
      {"[convolutional]\nfilters=2\nsize=1\nstride=0\n", 100, "convolutional - bad stride in section 1"},
      {"[convolutional]\nfilters=2\nsize=1\n", 100, "convolutional - bad stride in section 1"},
      {"[convolutional]\nfilters=2\nsize=0\nstride=1\n", 100, "convolutional - bad size in section 1"},
      {"[convolutional]\nfilters=-2\nsize=1\nstride=1\n", 100, "convolutional - bad filters in section 1"},
      {"[convolutional]\nfilters=2\nsize=5\nstride=1\npad=0\n", 1000, "convolutional - bad output size in section 1"},
      {"[maxpool]\nsize=2\nstride=0\n", 0, "maxpool - bad stride in section 1"},
      {"[maxpool]\nsize=0\nstride=1\n", 0, "maxpool - bad size in section 1"},
      {"[reorg]\nstride=0\n", 0, "reorg - bad stride in section 1"},
      {"[reorg]\nstride=two\n", 0, "reorg - bad stride in section 1"},
      {"[reorg]\n", 0, "reorg - bad stride in section 1"},
      {"[reorg]\nstride=8\n", 0, "reorg - bad output size in section 1"},
      {"[route]\nlayers=-2\n", 0, "route - bad layer index -2 in section 1"},
      {"[route]\nlayers=0\n", 0, "route - bad layer index 0 in section 1"},
      {"[route]\nlayers=one\n", 0, "route - bad layer index one in section 1"},
      {"[route]\nlayers=-1,\n", 0, "route - bad layer index  in section 1"},
      {"[route]\n", 0, "route - bad layers in section 1"},
      {"[maxpool]\nsize=1\nstride=1\n[route]\nlayers=-1, x\n", 0, "route - bad layer index  x in section 2"},
      {"[convolutional]\nfilters=2\nsize=1\nstride=1\nactivation=leaky \n", 100, "Unknown activation leaky "},
      {"[convolutional]\nfilters=2\nsize=1\nstride=1\nactivation=Leaky\n", SIZE_MAX, "Unknown activation Leaky"},
      {conv, SIZE_MAX, "Could not open associated weights file '@'"},
      {conv, 7, "Weights file '@' too short (section 1, convolutional)"},
      {"[convolutional]\nbatch_normalize=1\nfilters=2\nsize=1\nstride=1\n", 9,
       "Weights file '@' too short (section 1, convolutional)"},
      {conv + conv, 8 + 5, "Weights file '@' too short (section 2, convolutional)"},
      {"[convolutional]\nfilters=2147483647\nsize=3\nstride=1\n", 100,
       "Weights file '@' too short (section 1, convolutional)"},
      {"[convolutional]\nfilters=1\nsize=2147483647\nstride=1\n", 100,
       "Weights file '@' too short (section 1, convolutional)"},
      {"[ncs]\n", 0, "Movidius - invalid shape 0, 0, 0"},
      {"[ncs]\nwidth=2\nheight=-2\nchannels=3\n", 0, "Movidius - invalid shape 2, -2, 3"},
      {"[ncs]\nwidth=2\nheight=2\nchannels=3\ngraph=g\n", 0, "Device not supported on this platform"},
      {"[region]\nclasses=2\n", 0, "Yolo - missing anchors"},
  };
  for (const Case& c : cases) {
    // The folder is emptied when made and removed at the end of each round, so a case without
    // weights cannot pick up the file of the case before it.
    Folder f("refusals");
    const bool bare = c.sections[0] == '!';
    const std::string cfg =
        f.write("n.cfg", bare ? c.sections.substr(1) : "[net]\nwidth=4\nheight=4\nchannels=3\n" + c.sections);
    if (c.floats != SIZE_MAX) f.write("n.weights", weightsBytes(std::vector<float>(c.floats, 0.0f)));
    std::string want = c.message;
    // The file's full path is known only once the folder exists, so it is filled in here.
    if (const size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, f.path("n.weights"));
    EXPECT_EQ(errorOf([&] { DarknetModel m(cfg, nullptr); }), want) << c.sections;
  }
}

// A [net] that does not give its sizes reads them as 0: the sections that
// follow import with those sizes unknown (0), as the section arithmetic
// gives them.
TEST_F(DarknetImport, ANetWithoutSizesImportsWithThemUnknown) {
  struct Case {
    std::string sections;
    std::vector<std::vector<int>> params;  // w, h, channels per section
  };
  const std::string pool = "[maxpool]\nsize=2\nstride=2\n";
  // A 0 stays 0 through each section instead of being refused as a bad output size, while known
  // numbers go on being computed: 3 + 3 channels joined give 6, reorganised with stride 2 they
  // give 6 * 4 = 24, and a width of 8 is pooled to 4.
  const std::vector<Case> cases = {
      {"[net]\n", {{0, 0, 0}}},
      {"[net]\n" + pool + "[route]\nlayers=-1\n[reorg]\nstride=2\n[region]\nanchors=1,1\n",
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}}},
      {"[net]\nchannels=3\n" + pool + "[route]\nlayers=-1,-2\n[reorg]\nstride=2\n",
       {{0, 0, 3}, {0, 0, 3}, {0, 0, 6}, {0, 0, 24}}},
      {"[net]\nwidth=8\n" + pool, {{8, 0, 0}, {4, 0, 0}}},
  };
  for (const Case& c : cases) {
    Folder f("unknown");
    DarknetModel m(f.write("u.cfg", c.sections), nullptr);
    std::vector<std::vector<int>> got;
    for (const Params& p : m.paramStack) got.push_back({p.w, p.h, p.channels});
    EXPECT_EQ(got, c.params) << c.sections;
    // The model's own sizes are those of the first entry, [net], and not of the last section.
    EXPECT_EQ(m.width, c.params[0][0]) << c.sections;
    EXPECT_EQ(m.channels, c.params[0][2]) << c.sections;
  }
  // An unknown type after such a [net] is still named as unknown; a kernel
  // cannot be read without the input's channel count.
  Folder f("unknowntype");
  // The weights file is there and long enough, so the refusal below can come from nothing but the
  // unknown channel count.
  f.write("t.weights", weightsBytes(std::vector<float>(100, 0.0f)));
  EXPECT_EQ(errorOf([&] {
              DarknetModel m(f.write("t.cfg", "[net]\n[convolutional]\nfilters=2\nsize=1\nstride=1\npad=1\n"), nullptr);
            }),
            "convolutional - bad input channels in section 1");
  // With sizes unknown, the type's name must still be the first thing complained about.
  for (const char* type : {"yolo", "upsample", "shortcut", "network"})
    EXPECT_EQ(errorOf([&] { DarknetModel m(f.write("t.cfg", "[net]\n[" + std::string(type) + "]\n"), nullptr); }),
              "Unknown layer type " + std::string(type));
}

TEST_F(DarknetImport, ConvolutionSettingsFromTheSection) {
  Folder f("settings");
  const std::string cfg = f.write(
      "s.cfg", std::string(kDarknetNet1x2) +
                   "[convolutional]\nfilters=1\nsize=1\nstride=1\npad=0\n"          // no activation: logistic
                   "[convolutional]\nbatch_normalize = 1\nfilters=1\nsize=1\nstride=1\npad=1\nactivation=leaky\n");
  // bias, kernel; then bias, scale, mean, variance, kernel.
  f.write("s.weights", weightsBytes({0.0f, 1.0f, 0.25f, 2.0f, 0.5f, 4.0f, 3.0f}));
  // The seven floats are used up exactly: two by the first convolution and five by the normalised
  // second one. A value read out of turn would therefore shift those that follow.
  DarknetModel m(cfg, nullptr);
  ASSERT_EQ(m.layers.size(), 3u);
  auto* first = dynamic_cast<tessel::Conv2D*>(m.layers[1].get());
  auto* second = dynamic_cast<tessel::Conv2D*>(m.layers[2].get());
  ASSERT_TRUE(first && second);
  // Leaving the activation out means logistic and not linear; a section that wants none has to say
  // linear.
  EXPECT_EQ(first->activation, tessel::Layer::ACT_SIGMOID);
  // The pad key is a switch here: 0 gives valid padding and 1 gives same.
  EXPECT_EQ(first->padding.kind, tessel::Padding::Case::PadValid);
  EXPECT_EQ(second->activation, tessel::Layer::ACT_LEAKY);
  EXPECT_EQ(second->padding.kind, tessel::Padding::Case::PadSame);
  EXPECT_EQ(second->strides, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(*m.outputLayers, std::vector<tessel::Layer*>{second});
  // x -> sigmoid(x) -> leaky(3 * 2 / (sqrt(4) + 1e-6) * (s - 0.5) + 0.25).
  const std::vector<float> out = runOn(m, {0.0f, -20.0f}, {1, 2, 1});
  ASSERT_EQ(out.size(), 2u);
  // Scale over deviation, 2 / (sqrt(4) + 1e-6), very nearly 1. The small term is written as a
  // float and then widened, so that it carries the same rounding as a single-precision constant.
  const double factor = 2.0 / (2.0 + static_cast<double>(1e-6f));
  const auto expect = [&](double x) {
    const double s = 1.0 / (1.0 + std::exp(-x));
    // The fold multiplies the kernel by the factor and takes factor * mean off the bias. For x = 0
    // the logistic gives 0.5 and the result is about 1.5 + 0.25 - 0.5 = 1.25.
    const double v = 3.0 * factor * s + 0.25 - factor * 0.5;
    // For x = -20 the logistic is almost 0, v is about -0.25 and the leaky slope makes it -0.025.
    // The second input is there to reach this branch.
    return v < 0 ? 0.1 * v : v;
  };
  EXPECT_NEAR(out[0], expect(0.0), 1e-5);
  EXPECT_NEAR(out[1], expect(-20.0), 1e-5);
}

// Every kernel value read back through one-hot inputs: the file's [filter,
// channel, row, column] order must reach the layer unchanged in meaning.
TEST_F(DarknetImport, KernelValuesKeepTheirFilterChannelRowColumn) {
  Folder f("kernel");
  // A 2 x 2 kernel on a 2 x 2 image without padding fits once, so the output is a single pixel
  // with one value for each filter.
  const std::string cfg = f.write("k.cfg", "[net]\nwidth=2\nheight=2\nchannels=2\n"
                                           "[convolutional]\nfilters=3\nsize=2\nstride=1\npad=0\nactivation=linear\n");
  std::vector<float> values = {0, 0, 0};  // biases
  // Each index has its own decimal digit, so a wrong value shows which axes were mixed up: filter
  // 1, channel 1, row 0, column 1 is 2101.
  auto kernelValue = [](int filter, int channel, int row, int column) {
    return static_cast<float>(1000 * (filter + 1) + 100 * channel + 10 * row + column);
  };
  // The nesting is the file's order, filter outermost and column innermost. With the 3 biases this
  // makes 3 + 3 * 2 * 2 * 2 = 27 floats.
  for (int fi = 0; fi < 3; ++fi)
    for (int ch = 0; ch < 2; ++ch)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) values.push_back(kernelValue(fi, ch, y, x));
  f.write("k.weights", weightsBytes(values));
  DarknetModel m(cfg, nullptr);
  for (int ch = 0; ch < 2; ++ch)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) {
        std::vector<float> in(8, 0.0f);
        // The input is laid out by row, column and channel, unlike the file: row 1, column 0,
        // channel 1 is at (1 * 2 + 0) * 2 + 1 = 5. A single 1 there makes each filter answer the
        // one kernel value it holds for that place.
        in[static_cast<size_t>((y * 2 + x) * 2 + ch)] = 1.0f;
        const std::vector<float> out = runOn(m, in, {2, 2, 2});
        ASSERT_EQ(out.size(), 3u);
        // Exact equality is right here: small whole numbers times 1 or 0, with biases of 0, are
        // summed without rounding.
        for (int fi = 0; fi < 3; ++fi)
          EXPECT_EQ(out[static_cast<size_t>(fi)], kernelValue(fi, ch, y, x)) << fi << ch << y << x;
      }
}

TEST_F(DarknetImport, TheSmallNetworkRunsLikeTheDoublePrecisionReference) {
  const darknettest::Values input = darknettest::readValues(darknettest::dataPath("small_input.txt"));
  const darknettest::Values want = darknettest::readValues(darknettest::dataPath("small_reference.txt"));
  ASSERT_EQ(want.shape, (std::vector<int32_t>{2, 3, 96}));
  // The network is built once by the importer's constructor and once through Model::load, which
  // may rearrange the graph afterwards. Both must meet the same reference.
  for (const bool throughLoad : {false, true}) {
    std::unique_ptr<tessel::Model> m = throughLoad ? tessel::Model::load(darknettest::dataPath("small.cfg"), nullptr)
                                                   : std::make_unique<DarknetModel>(darknettest::dataPath("small.cfg"), nullptr);
    auto* d = dynamic_cast<DarknetModel*>(m.get());
    ASSERT_NE(d, nullptr);
    std::vector<std::vector<int>> shapes;
    // Shapes are listed width first: the last entry 3 x 2 x 96 is the tensor of shape 2, 3, 96.
    // The route joins 8 and 16 channels to 24, and the reorganisation turns them into 24 * 4 = 96.
    for (const Params& p : d->paramStack) shapes.push_back({p.w, p.h, p.channels});
    EXPECT_EQ(shapes, (std::vector<std::vector<int>>{
                          {12, 8, 3}, {12, 8, 8}, {6, 4, 8}, {6, 4, 16}, {6, 4, 8}, {6, 4, 24}, {3, 2, 96}}));
    // Unnamed layers are numbered by a counter that other tests move as well, so the expected
    // texts are put together from each layer's own name.
    EXPECT_EQ(darknetLayerTexts(*m),
              (std::vector<std::string>{"InputLayer(null)", "Conv2D(" + *m->layers[1]->name() + ": 3 x 3 x 8)",
                                        m->layers[2]->toString(), "Conv2D(" + *m->layers[3]->name() + ": 3 x 3 x 16)",
                                        "Conv2D(" + *m->layers[4]->name() + ": 1 x 1 x 8)", m->layers[5]->toString(),
                                        "Reorg(" + *m->layers[6]->name() + ":2)"}));
    const std::vector<float> in(input.v.begin(), input.v.end());
    const Tensor out = m->run(keep(tensortest::f32(in, input.shape)), false);
    EXPECT_EQ(out.shape(), want.shape);
    // Within 1e-5 of the output's largest magnitude: the single-precision
    // sums of the library against a reference summed in double.
    const std::vector<float> got = convtest::floatsOf(out);
    // This has to stop the test, because the loop below indexes the reference by the output's
    // length.
    ASSERT_EQ(got.size(), want.v.size());
    double largest = 0, worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      largest = std::max(largest, std::fabs(want.v[i]));
      worst = std::max(worst, std::fabs(got[i] - want.v[i]));
    }
    // The worst error is held against the largest value of the whole output, so a value close to 0
    // is not asked for more digits than the sums around it can give.
    EXPECT_LE(worst, 1e-5 * largest) << (throughLoad ? "through Model::load" : "constructor");
    // A kernel read in another order is far off.
    EXPECT_GT(largest, 0.5);
  }
}

namespace {

// The largest difference between `got` and `want`, against the largest
// magnitude of `want`.
std::pair<double, double> worstAndLargest(const Tensor& got, const darknettest::Values& want) {
  const std::vector<float> values = convtest::floatsOf(got);
  // These checks record a failure and go on, since the fatal kind needs a function that returns
  // nothing. The loop below is cut to the shorter length so that it stays in range even after a
  // mismatch.
  EXPECT_EQ(got.shape(), want.shape);
  EXPECT_EQ(values.size(), want.v.size());
  double largest = 0, worst = 0;
  for (size_t i = 0; i < std::min(values.size(), want.v.size()); ++i) {
    largest = std::max(largest, std::fabs(want.v[i]));
    worst = std::max(worst, std::fabs(values[i] - want.v[i]));
  }
  return {worst, largest};
}

}  // namespace

// Odd sides and strides, written as a user might: padded and unpadded
// convolutions of stride 2 and 3 (one padding that starts inside the image,
// one kernel wider than its input), the default logistic activation,
// pooling of stride 1, routes of one, three and twice the same entry; a
// version 0.1 header and floats left over after the last section.
TEST_F(DarknetImport, AStridedNetworkOfOddSidesRunsLikeTheDoublePrecisionReference) {
  const darknettest::Values input = darknettest::readValues(darknettest::dataPath("strided_input.txt"));
  const darknettest::Values want = darknettest::readValues(darknettest::dataPath("strided_reference.txt"));
  // The reference of a side branch, which the output does not depend on.
  const darknettest::Values side = darknettest::readValues(darknettest::dataPath("strided_section10.txt"));
  const std::unique_ptr<tessel::Model> m = tessel::Model::load(darknettest::dataPath("strided.cfg"), nullptr);
  auto* d = dynamic_cast<DarknetModel*>(m.get());
  ASSERT_NE(d, nullptr);
  std::vector<std::vector<int>> shapes;
  for (const Params& p : d->paramStack) shapes.push_back({p.w, p.h, p.channels});
  // Entry 0 is [net], so entry n belongs to section n. Entry 11 has the shape of entry 8, from
  // before the 2 x 2 sections, because its route reaches back past them. A change to the
  // configuration moves these positions, and with them the indices 3 and 10 used below.
  EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{11, 9, 3},
                                                   {11, 9, 4},
                                                   {6, 5, 4},
                                                   {3, 3, 6},
                                                   {6, 5, 4},
                                                   {3, 3, 5},
                                                   {3, 3, 11},
                                                   {3, 3, 11},
                                                   {3, 3, 22},
                                                   {2, 2, 7},
                                                   {2, 2, 3},
                                                   {3, 3, 22},
                                                   {1, 1, 2}}));
  EXPECT_EQ(d->width, 11);
  EXPECT_EQ(d->height, 9);
  EXPECT_EQ(d->channels, 3);
  auto* logistic = dynamic_cast<tessel::Conv2D*>(d->paramStack[3].layer.get());
  ASSERT_NE(logistic, nullptr);
  EXPECT_EQ(logistic->activation, tessel::Layer::ACT_SIGMOID) << "no activation line";

  const std::vector<float> in(input.v.begin(), input.v.end());
  const Tensor out = m->run(keep(tensortest::f32(in, input.shape)), false);
  const auto [worst, largest] = worstAndLargest(out, want);
  EXPECT_LE(worst, 1e-5 * largest);
  // A reference of values near 0 would make the comparison above say little, so its largest value
  // must be clearly above that.
  EXPECT_GT(largest, 0.1);
  // Sections 9 and 10 lead nowhere (the next route goes back past them);
  // they still compute what the reference does when asked.
  const Tensor branch = d->paramStack[10].layer->getOutput();
  // The branch was asked for its output directly, after the run and on the same input, and it is
  // held to the same relative bound.
  const auto [branchWorst, branchLargest] = worstAndLargest(branch, side);
  EXPECT_LE(branchWorst, 1e-5 * branchLargest);
  EXPECT_GT(branchLargest, 0.1);
}

namespace {

// [net] 8 x 8 x 2; a reorganisation of an earlier output feeds a route
// concatenation, which a 1 x 1 convolution reads.
const char* const kDarknetBypassCfg =
    "[net]\nwidth=8\nheight=8\nchannels=2\n"
    "[convolutional]\nfilters=4\nsize=1\nstride=1\npad=1\nactivation=linear\n"
    "[maxpool]\nsize=2\nstride=2\n"
    "[convolutional]\nfilters=3\nsize=1\nstride=1\npad=1\nactivation=linear\n"
    "[route]\nlayers=-3\n"
    "[reorg]\nstride=2\n"
    "[route]\nlayers=-1,-3\n"
    "[convolutional]\nfilters=2\nsize=1\nstride=1\npad=1\nactivation=linear\n";

}  // namespace

TEST_F(DarknetImport, LoadingBypassesTheConcatenationFedByTheReorganisation) {
  Folder f("bypass");
  const std::string cfg = f.write("b.cfg", kDarknetBypassCfg);
  // The three convolutions read 4 + 4 * 2 = 12, 3 + 3 * 4 = 15 and 2 + 2 * 19 = 40 floats. The 19
  // channels of the last are 4 * 4 from the reorganisation and 3 from the convolution beside it.
  std::vector<float> w(12 + 15 + 40);
  for (size_t i = 0; i < w.size(); ++i) w[i] = 0.01f * static_cast<float>(i % 17);
  f.write("b.weights", weightsBytes(w));
  std::vector<float> input(8 * 8 * 2);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i % 5) - 2.0f;

  {
    // The constructor by itself leaves the graph as the configuration describes it; this block
    // fixes that state before the loaded one is compared.
    DarknetModel kept(cfg, nullptr);
    ASSERT_EQ(kept.layers.size(), 8u);
    // Positions in the list equal section numbers. Entry 4, the route with one entry, repeats the
    // first convolution's layer and is what the reorganisation reads.
    tessel::Layer* reorg = kept.layers[5].get();
    tessel::Layer* concat = kept.layers[6].get();
    tessel::Layer* last = kept.layers[7].get();
    EXPECT_EQ(kept.reorgLayer.get(), reorg);
    EXPECT_EQ(concat->inputs(), (std::vector<tessel::Layer*>{reorg, kept.layers[3].get()}));
    EXPECT_EQ(last->inputs(), std::vector<tessel::Layer*>{concat});
    EXPECT_EQ(runOn(kept, input, {8, 8, 2}).size(), 4u * 4u * 2u);
  }
  std::unique_ptr<tessel::Model> loaded = tessel::Model::load(cfg, nullptr);
  // The cast is to a reference, so a model of another kind would end the test with an exception
  // instead of a null pointer.
  auto& m = dynamic_cast<DarknetModel&>(*loaded);
  tessel::Layer* concat = m.layers[6].get();
  tessel::Layer* last = m.layers[7].get();
  // Model::load has taken the concatenation out of the graph but not out of the list, so the
  // positions are unchanged. The last convolution now reads the 3 channels of section 3 directly,
  // although its kernels were read for 19.
  EXPECT_TRUE(concat->inputs().empty());
  EXPECT_TRUE(concat->outputs().empty());
  EXPECT_EQ(last->inputs(), std::vector<tessel::Layer*>{m.layers[3].get()});
  // The concatenation was the reorganisation's one consumer, so nothing reads it any longer.
  EXPECT_TRUE(m.reorgLayer->outputs().empty());
  EXPECT_EQ(runOn(m, input, {8, 8, 2}).size(), 4u * 4u * 2u) << "the consumer pads the missing channels";

  // A reorganisation whose first consumer is no concatenation is left alone.
  const std::string plain = f.write("p.cfg", "[net]\nwidth=4\nheight=4\nchannels=1\n[reorg]\nstride=2\n"
                                             "[maxpool]\nsize=1\nstride=1\n[route]\nlayers=-1,-2\n");
  // Here the pooling is the first to read the reorganisation and the route comes second, so the
  // route keeps both of its inputs, in the order listed.
  std::unique_ptr<tessel::Model> p = tessel::Model::load(plain, nullptr);
  EXPECT_EQ(p->layers[3]->inputs(), (std::vector<tessel::Layer*>{p->layers[2].get(), p->layers[1].get()}));
}

// ---- the [ncs] section through the primitive seam

TEST_F(DarknetImport, AnNcsSectionBuildsAMovidiusGraphBesideTheConfiguration) {
  Folder f("ncs");
  std::filesystem::create_directory(f.path("sub"));
  const std::string ncs = "[net]\nwidth=8\nheight=8\nchannels=3\n[ncs]\nwidth=5\nheight=4\nchannels=3\nindex=2\ngraph=g.graph\n";
  // The same configuration is written into two folders, each with a graph file of different
  // content, so the bytes received later tell which folder was read.
  const std::string cfg = f.write("sub/net.cfg", ncs);
  f.write("sub/g.graph", "GRAPH");
  f.write("net.cfg", ncs);
  f.write("g.graph", "HERE");

  // The library of this platform: named first, then refused.
  const std::string before = tessel::nextDefaultLayerName(tessel::LayerNameKind::Movidius);
  // This has to run before the fakes below are installed, because the refusal comes from the real
  // library.
  EXPECT_EQ(errorOf([&] { DarknetModel m(cfg, nullptr); }), "Device not supported on this platform");
  const std::string after = tessel::nextDefaultLayerName(tessel::LayerNameKind::Movidius);
  const auto number = [](const std::string& n) { return std::stoi(n.substr(n.find('_') + 1)); };
  // Asking for a name uses one up: if before is n, the failed layer took n + 1 and after is n + 2.
  // Without the failed layer the difference would be 1.
  EXPECT_EQ(number(after), number(before) + 2) << "the failed layer took a name";

  // From here on the library's two entry points are replaced: one answers a device called stick,
  // the other records its arguments and returns a processor layer.
  tensortest::Fake device(tessel::Movidius::moviGetDeviceName, &darknettest::fakeDeviceName);
  tensortest::Fake create(tessel::Movidius::layCreateMovidius, &darknettest::fakeCreateMovidius);
  {
    DarknetModel m(cfg, nullptr);
    auto* movidius = dynamic_cast<tessel::Movidius*>(m.layers.at(1).get());
    ASSERT_NE(movidius, nullptr);
    // The graph's name is joined to the folder of the configuration and not to the working folder.
    EXPECT_EQ(movidius->graphName, f.path("sub") + "/g.graph");
    EXPECT_EQ(darknettest::moviCall.index, 2);
    EXPECT_EQ(darknettest::moviCall.device, "stick");
    EXPECT_EQ(std::string(darknettest::moviCall.bytes.begin(), darknettest::moviCall.bytes.end()), "GRAPH");
    // The section gives width 5 and height 4; the library receives rows first, so the order is
    // turned round.
    EXPECT_EQ(darknettest::moviCall.shape, (std::vector<int32_t>{4, 5, 3}));
    const Params& p = m.paramStack.back();
    EXPECT_EQ(std::vector<int>({p.w, p.h, p.channels}), std::vector<int>({5, 4, 3}));
  }
  {
    // The configuration is named without a folder this time, so the test has to run inside it. The
    // old working folder comes back at the end of the block, before later code could depend on it.
    darknettest::WorkingFolder here(f.root());
    DarknetModel m("net.cfg", nullptr);
    // A configuration without a folder part counts as lying in the current one, written as a dot.
    EXPECT_EQ(m.layers.at(1)->toString(), "Movidius(./g.graph)");
    EXPECT_EQ(std::string(darknettest::moviCall.bytes.begin(), darknettest::moviCall.bytes.end()), "HERE");
  }
  // The fake keeps the layer it made in a global; letting go of it here stops it from outliving
  // this test.
  darknettest::moviLayer = nullptr;
}

// The graph name read from the configuration names a file beside it.
TEST_F(DarknetImport, AnNcsGraphNameStaysBesideTheConfiguration) {
  Folder f("ncs_escape");
  // The file named by the section does exist, one folder above the configuration, so the refusal
  // cannot come from a missing file.
  std::filesystem::create_directory(f.path("sub"));
  f.write("secret.graph", "SECRET");
  const std::string cfg = f.write(
      "sub/net.cfg", "[net]\nwidth=8\nheight=8\nchannels=3\n[ncs]\nwidth=5\nheight=4\nchannels=3\ngraph=../secret.graph\n");
  // With the fakes in place the platform would accept the graph, which leaves the check of its
  // name as the one thing that can stop the import.
  tensortest::Fake device(tessel::Movidius::moviGetDeviceName, &darknettest::fakeDeviceName);
  tensortest::Fake create(tessel::Movidius::layCreateMovidius, &darknettest::fakeCreateMovidius);
  // The record is global and may still hold bytes from another test. Cleared here and found empty
  // afterwards, it shows that creation was never reached.
  darknettest::moviCall.bytes.clear();
  EXPECT_EQ(errorOf([&] { tessel::Model::load(cfg, nullptr); }),
            "Movidius - graph outside its folder: ../secret.graph");
  EXPECT_TRUE(darknettest::moviCall.bytes.empty());
  darknettest::moviLayer = nullptr;
}
