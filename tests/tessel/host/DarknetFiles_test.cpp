// darknet::Model on configurations written the way other tools and editors
// leave them: Windows line ends, blank and comment lines, trailing blanks
// after numbers, keys the importer does not read, a key given twice, keys
// before the first section.  The output is compared with a forward pass
// computed apart in double precision from the same formulas for the
// weights and the input.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ConvModelFixture.h"
#include "DarknetFixture.h"
#include "ModelTestSupport.h"
#include "tessel/host/DarknetModel.h"

using namespace modeltest;
using darknettest::Folder;
using tensortest::errorOf;

namespace {

class DarknetFiles : public ModelTest {};

// Value i of the weights stream: every block draws the next values; a
// variance block squares them and adds 0.25, so that it stays positive.
float streamValue(int i) { return static_cast<float>(((i * 37) % 101) / 101.0 - 0.5); }

std::vector<float> streamValues(const std::vector<std::pair<int, bool>>& blocks) {
  std::vector<float> out;
  int i = 0;
  for (const auto& [count, variance] : blocks)
    for (int k = 0; k < count; ++k) {
      const float v = streamValue(i++);
      out.push_back(variance ? v * v + 0.25f : v);
    }
  return out;
}

// 8 wide, 6 high, 2 channels: a normalised 3 x 3 convolution with ReLU,
// a 3 x 3 pooling of stride 2, a normalised 1 x 1 linear convolution, a
// route of it and the pooling, and a 3 x 3 convolution of stride 2 with
// leaky activation.
std::string windowsConfig() {
  const char* const lines[] = {
      "version=2",  // before any section: not read
      "[net]",
      "# the network's input",
      "batch=64",
      "subdivisions=8",
      "width=8  ",
      "height = 6",
      "channels\t=\t2",
      "learning_rate=0.001",
      "",
      "[convolutional]",
      "filters=5",
      "batch_normalize=1",
      "filters=3",  // the later line wins
      "size=3 ",
      "stride=1",
      "pad=1",
      "groups=1",
      "activation=relu",
      "",
      "   ",
      "[maxpool]",
      "stride=2",
      "size=3",
      "",
      "[convolutional]",
      "activation=linear",
      "pad=1",
      "stride=1",
      "size=1",
      "filters=4",
      "batch_normalize=1",
      "",
      "[route]",
      "layers = -1, -2",
      "",
      "[convolutional]",
      "size=3",
      "stride=2",
      "pad=1",
      "filters=4",
      "activation=leaky",
  };
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}

}  // namespace

TEST_F(DarknetFiles, AConfigurationWithWindowsLineEndsRunsLikeTheReference) {
  Folder folder("files");
  const std::string cfg = folder.write("net.cfg", windowsConfig());
  // Biases, then scales, means and variances when normalised, then kernels.
  const std::vector<float> weights = streamValues({{3, false}, {3, false}, {3, false}, {3, true}, {3 * 2 * 9, false},
                                                   {4, false}, {4, false}, {4, false}, {4, true}, {4 * 3, false},
                                                   {4, false}, {4 * 7 * 9, false}});
  ASSERT_EQ(weights.size(), 350u);
  folder.write("net.weights", darknettest::weightsBytes(weights, 1, 0));

  std::vector<float> input;
  for (int i = 0; i < 6 * 8 * 2; ++i) input.push_back(static_cast<float>(((i * 13) % 17) / 17.0 - 0.5));
  // [2, 2, 4], computed apart in double precision.
  const std::vector<double> want = {
      -0.000366576792, 0.118576444, -0.0337237358, 0.202600027,   //
      0.24603584,      0.331946929, -0.020468156,  0.127398992,   //
      0.127420409,     0.142088766, -0.0520224294, -0.00797010191,  //
      0.417419817,     0.390660772, -0.0323853559, 0.133823649,
  };

  const std::unique_ptr<tessel::Model> m = tessel::Model::load(cfg, nullptr);
  auto* d = dynamic_cast<tessel::darknet::Model*>(m.get());
  ASSERT_NE(d, nullptr);
  std::vector<std::vector<int>> shapes;
  for (const auto& p : d->paramStack) shapes.push_back({p.w, p.h, p.channels});
  EXPECT_EQ(shapes, (std::vector<std::vector<int>>{{8, 6, 2}, {8, 6, 3}, {4, 3, 3}, {4, 3, 4}, {4, 3, 7}, {2, 2, 4}}));
  EXPECT_EQ(m->width, 8);
  EXPECT_EQ(m->height, 6);
  EXPECT_EQ(m->channels, 2);

  const Tensor out = m->run(keep(tensortest::f32(input, {6, 8, 2})), false);
  EXPECT_EQ(out.shape(), (std::vector<int32_t>{2, 2, 4}));
  const std::vector<float> got = convtest::floatsOf(out);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-6) << "value " << i;
}

// A configuration that cannot be read fails with the file reader's message
// naming it; a folder of that name is no configuration without sections.
TEST_F(DarknetFiles, AConfigurationThatCannotBeReadIsNamed) {
  Folder folder("unreadable");
  std::filesystem::create_directories(folder.path("net.cfg"));
  const std::string missing = folder.path("none.cfg");
  EXPECT_EQ(errorOf([&] { tessel::Model::load(missing, nullptr); }),
            "Could not read file " + missing + ": No such file or directory");
  const std::string dir = folder.path("net.cfg");
  EXPECT_EQ(errorOf([&] { tessel::Model::load(dir, nullptr); }), "Could not read file " + dir + ": read error");
}
