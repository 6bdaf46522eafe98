// Crop-to nodes and their readers: a node cut to another node's size is
// planned at that size also when its producer cannot make the size (the
// node cuts), and a join links a producer through a crop-to only when the
// join is the crop-to's one reader.  Each network's outputs are computed
// here from the records' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/Reshape.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace croptoreaders {

// input [4, 5, 1]: x(y, i) = y * 5 + i - 7.
constexpr int64_t kH = 4, kW = 5;
// Whole numbers from -7 to 12, so the sums and products in the expected outputs are exact in float
// and EXPECT_EQ can compare them.
float x(int64_t y, int64_t i) { return static_cast<float>(y * kW + i - 7); }
// The 2 x 2 pooling (stride 2, no padding): [2, 2].
float pooled(int64_t y, int64_t i) {
  // The input grows to the right and downwards, so the bottom right value of each window wins:
  // pooled(0, 0) is x(1, 1) = -1 and pooled(1, 1) is x(3, 3) = 11. Column 4 fills no whole window
  // and is left out.
  return std::max(std::max(x(2 * y, 2 * i), x(2 * y, 2 * i + 1)), std::max(x(2 * y + 1, 2 * i), x(2 * y + 1, 2 * i + 1)));
}

// Members are initialised in declaration order, so model must stay ahead of input, and input ahead
// of pool.
struct Net {
  Ref<TsxModel> model{TsxModel::create(nullptr, nullptr)};
  int32_t input = model->addInputNode("input");
  int32_t pool = model->addNode(Ref<Layer>(MaxPool::create(2, 2, 2, 2, Padding{1, 0})), "pool", kindPlain, {input});

  // A 1 x 1 kernel with one weight only scales: the output stays [4, 5, 1] and holds weight * x(y,
  // i).
  int32_t conv(const std::string& name, float weight) {
    Ref<Tensor> w(new Tensor(TensorType::f32, Shape{1, 1, 1, 1}));
    w->cpuWrite<float>()[0] = weight;
    return model->addConvolution(false, name, input, w.get(), nullptr, ActivationLinear, 1, Padding{0, 0});
  }
  int32_t add(const std::string& name, int32_t a, int32_t b) {
    return model->addNode(Ref<Layer>(Eltwise::create(EltwiseAdd)), name, kindPlain, {a, b});
  }
  // The crop is given no amounts of its own; the size comes from the second input, pool. The top
  // left corner stays, so of x itself -7, -6, -2 and -1 would remain.
  int32_t cutToPool(const std::string& name, int32_t from) {
    return model->addNode(Ref<Layer>(Crop::create(0, 0)), name, kindCropTo, {from, pool});
  }
  int32_t join(const std::string& name, int32_t a, int32_t b) {
    return model->addNode(Ref<Layer>(Concat::create(-1)), name, kindConcat, {a, b});
  }
};

// An output: its shape and its value at (y, i, channel).
struct Expected {
  Shape shape;
  std::function<float(int64_t, int64_t, int64_t)> value;
};

struct CutCase {
  const char* name;
  // Adds its nodes to a fresh Net and answers the output nodes in the order in which outputs lists
  // their expectations.
  std::function<std::vector<int32_t>(Net&)> build;
  std::vector<Expected> outputs;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

const CutCase kCases[] = {
    {"CutOfAnAdditionReadByAnAdditionAndAReshape",
     [](Net& n) {
       const int32_t cut = n.cutToPool("cut", n.add("twice", n.input, n.input));
       const int32_t sum = n.add("sum", n.pool, cut);
       // Four elements fit only the cut [2, 2, 1], not the 20 values of the addition before it.
       // Element 3 is 2 * x(1, 1) = -2.
       const int32_t flat = n.model->addNode(Ref<Layer>(Reshape::create({4})), "flat", kindAlias, {cut});
       return std::vector<int32_t>{sum, flat};
     },
     {{{2, 2, 1}, [](int64_t y, int64_t i, int64_t) { return pooled(y, i) + 2 * x(y, i); }},
      {{4}, [](int64_t k, int64_t, int64_t) { return 2 * x(k / 2, k % 2); }}}},
    {"JoinOfACutWithItself",
     [](Net& n) {
       // The join is the only node reading the cut, yet it reads it twice, so both channels must
       // hold the same values: -6 and -6 at (1, 0).
       const int32_t cut = n.cutToPool("cut", n.conv("conv", 3.0f));
       return std::vector<int32_t>{n.join("join", cut, cut)};
     },
     {{{2, 2, 2}, [](int64_t y, int64_t i, int64_t) { return 3 * x(y, i); }}}},
    {"CutReadByAJoinAndAnAddition",
     [](Net& n) {
       // This cut is read by the join and by the addition, while the other one is read by the join
       // alone. At (0, 0) the join holds -21 and 7, and the sum is -21 - 1 = -22.
       const int32_t cut = n.cutToPool("cut", n.conv("conv", 3.0f));
       const int32_t other = n.cutToPool("other", n.conv("negated", -1.0f));
       return std::vector<int32_t>{n.join("join", cut, other), n.add("sum", cut, n.pool)};
     },
     {{{2, 2, 2}, [](int64_t y, int64_t i, int64_t k) { return k == 0 ? 3 * x(y, i) : -x(y, i); }},
      {{2, 2, 1}, [](int64_t y, int64_t i, int64_t) { return 3 * x(y, i) + pooled(y, i); }}}},
};

class CropToReaders : public testing::TestWithParam<CutCase> {};

TEST_P(CropToReaders, OutputsAreTheCutValuesOnEveryRun) {
  const CutCase& c = GetParam();
  Net net;
  std::vector<int32_t> outputs;
  ASSERT_EQ(graphtest::failureOf([&] {
              outputs = c.build(net);
              net.model->setOutputLayers(outputs);
            }),
            "");
  Ref<Tensor> input(new Tensor(TensorType::f32, Shape{kH, kW, 1}));
  float* p = input->cpuWrite<float>();
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t i = 0; i < kW; ++i) p[y * kW + i] = x(y, i);
  // The second run starts from whatever the first left in the model's buffers, so a result that is
  // right only once is caught.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    ASSERT_EQ(graphtest::failureOf([&] { net.model->run(input, false); }), "");
    for (size_t o = 0; o < c.outputs.size(); ++o) {
      SCOPED_TRACE(testing::Message() << "output " << o);
      const Expected& want = c.outputs[o];
      Ref<Tensor> got = net.model->getOutput(static_cast<int32_t>(o));
      // The loops below index by the expected shape, so a smaller output has to end the test
      // before it is read past its end.
      ASSERT_EQ(got->shape(), want.shape);
      const float* g = got->cpuRead<float>();
      // Missing dimensions count as 1: the shape [4] gives h = 4, w = 1 and one channel, so the
      // index is y alone.
      const int64_t h = want.shape[0], w = want.shape.size() > 1 ? want.shape[1] : 1;
      const int64_t channels = want.shape.size() > 2 ? want.shape[2] : 1;
      for (int64_t y = 0; y < h; ++y)
        for (int64_t i = 0; i < w; ++i)
          for (int64_t k = 0; k < channels; ++k)
            EXPECT_EQ(g[(y * w + i) * channels + k], want.value(y, i, k)) << "at " << y << "," << i << "," << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, CropToReaders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

}  // namespace croptoreaders
