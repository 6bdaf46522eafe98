// Model files of unusual graph shapes, written field by field by
// tools/tsxfixtures/make_graph_shapes.py with their outputs computed by
// numpy: one output read by many layers (activations running in place
// among them), layers nobody reads, several outputs that later layers read
// too, joins of joins, of one layer twice, of three layers and along rows
// and columns.  Each runs through the whole-model layer at one input size,
// another, and the first again; every output must be its graph's value.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GraphTestSupport.h"
#include "TensorValues.h"
#include "TsxTestSupport.h"
#include "tessel/native/graph/ModelWrapper.h"
#include "tessel/native/graph/TsxModel.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace graphshapes {

std::string dataPath(const std::string& file) { return std::string(TSX_TEST_DATA) + "/../shapes/" + file; }

std::vector<float> floatsIn(const std::string& file) {
  const std::vector<uint8_t> bytes = graphtest::readBytes(dataPath(file));
  std::vector<float> v(bytes.size() / 4);
  std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

std::vector<Shape> shapesIn(const std::string& file) {
  std::ifstream in(dataPath(file));
  std::vector<Shape> shapes;
  for (std::string line; std::getline(in, line);) {
    std::istringstream sizes(line);
    Shape s;
    for (int64_t d; sizes >> d;) s.push_back(d);
    if (!s.empty()) shapes.push_back(s);
  }
  return shapes;
}

struct Size {
  int64_t h, w;
};

// Runs the wrapped model on the file's input of that size (as Float32, or
// as bytes) and compares every output with the expected one.
void expectOutputs(ModelWrapper& wrapper, const std::string& network, Size size, bool bytes = false) {
  const std::string stem = network + "." + std::to_string(size.h) + "x" + std::to_string(size.w);
  SCOPED_TRACE(stem);
  Ref<Tensor> input = graphtest::floats({size.h, size.w, 3}, floatsIn(stem + ".in"));
  if (bytes) {
    Ref<Tensor> u8(new Tensor(TensorType::u8, input->shape()));
    const float* from = input->cpuRead<float>();
    uint8_t* to = u8->cpuWrite<uint8_t>();
    for (int64_t i = 0; i < input->elementCount(); ++i) to[i] = static_cast<uint8_t>(from[i]);
    input = u8;
  }
  Ref<Tensor> first;
  ASSERT_EQ(graphtest::failureOf([&] { first = wrapper.run(input, nullptr); }), "");
  const std::vector<Shape> shapes = shapesIn(stem + ".shapes");
  ASSERT_FALSE(shapes.empty());
  ASSERT_EQ(wrapper.getOutputCount(), static_cast<int32_t>(shapes.size()));
  EXPECT_EQ(first, wrapper.getOutput(0));
  for (size_t k = 0; k < shapes.size(); ++k) {
    SCOPED_TRACE("output " + std::to_string(k));
    Ref<Tensor> out = wrapper.getOutput(static_cast<int32_t>(k));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->shape(), shapes[k]);
    const std::vector<float> got = graphtest::valuesOf(*out);
    const std::vector<float> expected = floatsIn(stem + ".out" + std::to_string(k));
    ASSERT_EQ(got.size(), expected.size());
    int32_t wrong = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (!(std::fabs(got[i] - expected[i]) <= 1e-4f * std::max(1.0f, std::fabs(expected[i]))) && wrong++ < 3)
        ADD_FAILURE() << "element " << i << ": " << got[i] << " instead of " << expected[i];
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace graphshapes

TEST(GraphShapes, EveryOutputIsItsGraphsValueAtEveryInputSize) {
  using namespace graphshapes;
  struct Case {
    const char* network;
    Size first, second;
  };
  const Case cases[] = {
      {"fanout", {8, 12}, {5, 7}},       {"unread", {8, 12}, {5, 7}},    {"joins", {8, 12}, {5, 7}},
      {"rowjoin", {8, 12}, {5, 7}},      {"outputreaders", {8, 12}, {5, 7}}, {"cutto", {8, 12}, {5, 7}},
      {"manyinputs", {8, 12}, {5, 7}},   {"foldorder", {8, 12}, {5, 7}}, {"inputreaders", {8, 12}, {5, 7}},
      {"encdec", {8, 12}, {6, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    const std::vector<uint8_t> bytes = graphtest::readBytes(dataPath(std::string(c.network) + ".tsx"));
    Ref<ModelWrapper> wrapper(ModelWrapper::create(nullptr, bytes.data(), bytes.size()));
    for (Size size : {c.first, c.second, c.first}) expectOutputs(*wrapper, c.network, size);
  }
}

// A photograph's bytes given to a model whose input is read by layers that
// take bytes and by layers that do not: every reader gets the same values.
TEST(GraphShapes, ByteInputsReachEveryReaderOfTheInputAsTheirValues) {
  using namespace graphshapes;
  const std::vector<uint8_t> bytes = graphtest::readBytes(dataPath("inputreaders.tsx"));
  Ref<ModelWrapper> wrapper(ModelWrapper::create(nullptr, bytes.data(), bytes.size()));
  EXPECT_FALSE(static_cast<TsxModel*>(wrapper->getModel())->inputSupportsUInt8());
  for (Size size : {Size{8, 12}, Size{5, 7}}) expectOutputs(*wrapper, "inputreaders", size, true);

  // Read by its 3 x 3 convolution alone, the input is handed over as bytes.
  const std::vector<uint8_t> one = graphtest::readBytes(dataPath("unread.tsx"));
  Ref<TsxModel> model = graphtest::loadModel(one);
  EXPECT_TRUE(model->inputSupportsUInt8());
}
