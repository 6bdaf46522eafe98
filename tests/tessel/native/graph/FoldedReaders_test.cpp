// A record folded into its producer hands its readers to the producer: a
// second activation or crop record, or a join that would link the
// producer, sees all of them, so a reader of the first record keeps the
// values the first record gives (not those of a record folded after it).
// Each network is computed here from the records' rules and compared with
// the model's outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"
#include "tessel/native/layers/Activation.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/Pooling.h"

using namespace tessel;

// Named: the area's test files are compiled in batches.
namespace foldedreaders {

// The unequal sizes make a swap of rows and columns show in the shapes, and the odd width makes 2
// x 2 pooling leave out the last column.
constexpr int64_t kH = 4, kW = 5;

// A plane of kH x kW values as rows of columns.
using Plane = std::vector<std::vector<double>>;

double sigmoid(double v) { return 1.0 / (1.0 + std::exp(-v)); }
double relu(double v) { return v < 0 ? 0.0 : v; }

Plane inputPlane() {
  Plane p(kH, std::vector<double>(kW));
  // Values rise by 0.75 from -6 at (0, 0) to 8.25 at (3, 4) and reach zero at index 8, row 1,
  // column 3. Both signs are needed, as relu changes nothing on a plane without negative values.
  // Multiples of 0.75 are exact in float, so the cast for the model's input loses nothing.
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t x = 0; x < kW; ++x) p[y][x] = 0.75 * static_cast<double>(y * kW + x) - 6.0;
  return p;
}

Plane map(const Plane& p, double (*f)(double)) {
  Plane out = p;
  for (auto& row : out)
    for (double& v : row) v = f(v);
  return out;
}

// Keeps the top left corner: dy rows go from the bottom and dx columns from the right, so (1, 2)
// turns 4 x 5 into 2 rows of 4. dx and dy must not exceed the plane's size, as the row count is
// unsigned.
Plane cropped(const Plane& p, int64_t dx, int64_t dy) {
  Plane out(p.size() - static_cast<size_t>(dy));
  for (size_t y = 0; y < out.size(); ++y) out[y].assign(p[y].begin(), p[y].end() - dx);
  return out;
}

// The result takes a's size, so b must be at least as large.
Plane sum(const Plane& a, const Plane& b) {
  Plane out = a;
  for (size_t y = 0; y < out.size(); ++y)
    for (size_t x = 0; x < out[y].size(); ++x) out[y][x] += b[y][x];
  return out;
}

// 2 x 2 windows, stride 2, no padding.
Plane pooled(const Plane& p) {
  // Integer division drops an odd row or column: 4 x 5 gives 2 x 2, and column 4 is not read.
  Plane out(p.size() / 2, std::vector<double>(p[0].size() / 2));
  for (size_t y = 0; y < out.size(); ++y)
    for (size_t x = 0; x < out[y].size(); ++x)
      out[y][x] = std::max(std::max(p[2 * y][2 * x], p[2 * y][2 * x + 1]),
                           std::max(p[2 * y + 1][2 * x], p[2 * y + 1][2 * x + 1]));
  return out;
}

// A one-channel model under construction: identity convolutions and
// records by name.
struct Net {
  // Must stay declared before input, whose initializer already calls the model.
  Ref<TsxModel> model{TsxModel::create(nullptr, nullptr)};
  int32_t input = model->addInputNode("input");

  // Reads the network's input, whatever was built before it. With weight 1 and the linear
  // activation it passes the plane through, so an output shows just what the later records did.
  int32_t conv(const std::string& name, float weight = 1.0f) {
    Ref<Tensor> w(new Tensor(TensorType::f32, Shape{1, 1, 1, 1}));
    w->cpuWrite<float>()[0] = weight;
    return model->addConvolution(false, name, input, w.get(), nullptr, ActivationLinear, 1, Padding{0, 0});
  }
  // The activation code goes into both the layer and the record's kind, and the two must agree.
  int32_t activation(const std::string& name, int32_t code, int32_t from) {
    return model->addNode(Ref<Layer>(createActivationLayer(code)), name, kindActivation + code, {from});
  }
  int32_t crop(const std::string& name, int32_t from, int32_t x, int32_t y) {
    return model->addNode(Ref<Layer>(Crop::create(x, y)), name, kindCrop, {from}, x, y);
  }
  int32_t add(const std::string& name, int32_t a, int32_t b) {
    return model->addNode(Ref<Layer>(Eltwise::create(EltwiseAdd)), name, kindPlain, {a, b});
  }
  int32_t pool(const std::string& name, int32_t from) {
    return model->addNode(Ref<Layer>(MaxPool::create(2, 2, 2, 2, Padding{1, 0})), name, kindPlain, {from});
  }
  // The layer itself is created with zero offsets; the size to cut to comes from the second input,
  // reference.
  int32_t cutTo(const std::string& name, int32_t from, int32_t reference) {
    return model->addNode(Ref<Layer>(Crop::create(0, 0)), name, kindCropTo, {from, reference});
  }
  // Axis -1 is the last one, the channels: a's channels come first in the output, then b's.
  int32_t join(const std::string& name, int32_t a, int32_t b) {
    return model->addNode(Ref<Layer>(Concat::create(-1)), name, kindConcat, {a, b});
  }
};

// One network with its reference result. The outputs in expected must stand in the order in which
// build returns their indices, and the planes of an output in channel order.
struct ReaderCase {
  const char* name;
  // Builds the network and answers its output indices.
  std::function<std::vector<int32_t>(Net&)> build;
  // Each output's planes (one per channel) from the input plane.
  std::function<std::vector<std::vector<Plane>>(const Plane&)> expected;
};

// GoogleTest finds this function by its name and prints the case's name in place of the object's
// raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> valuesOf(const Tensor& t) {
  const float* p = t.cpuRead<float>();
  return std::vector<float>(p, p + t.elementCount());
}

const ReaderCase kCases[] = {
    {"LinearRecordReadBySigmoidAndAdd",
     [](Net& n) {
       const int32_t linear = n.activation("linear", ActivationLinear, n.conv("conv"));
       const int32_t s = n.activation("sigmoid", ActivationSigmoid, linear);
       // Reads both the linear record and the sigmoid after it. If both inputs got the sigmoid's
       // values, x = 0 would give 0.5 + 0.5 = 1 in place of 0.5 + 0 = 0.5.
       return std::vector<int32_t>{n.add("add", s, linear)};
     },
     [](const Plane& x) { return std::vector<std::vector<Plane>>{{sum(map(x, sigmoid), x)}}; }},
    {"LinearRecordAnOutputAndReadBySigmoid",
     [](Net& n) {
       const int32_t linear = n.activation("linear", ActivationLinear, n.conv("conv"));
       // The second reader is the output list here, not a record, and linear must still answer x.
       return std::vector<int32_t>{n.activation("sigmoid", ActivationSigmoid, linear), linear};
     },
     [](const Plane& x) { return std::vector<std::vector<Plane>>{{map(x, sigmoid)}, {x}}; }},
    {"CropReadBySigmoidAndAdd",
     [](Net& n) {
       // Cuts one column and two rows, which leaves 2 x 4 values from -6 to 0. The add needs them
       // as they are before the sigmoid.
       const int32_t c = n.crop("crop", n.conv("conv"), 1, 2);
       const int32_t s = n.activation("sigmoid", ActivationSigmoid, c);
       return std::vector<int32_t>{n.add("add", s, c)};
     },
     [](const Plane& x) {
       const Plane c = cropped(x, 1, 2);
       return std::vector<std::vector<Plane>>{{sum(map(c, sigmoid), c)}};
     }},
    {"ReluRecordReadByCropAndPool",
     [](Net& n) {
       const int32_t r = n.activation("relu", ActivationRelu, n.conv("conv"));
       // The crop takes a row off what it reads. If the pool saw that result, its input would be 3
       // x 5 and its output 1 x 2 in place of 2 x 2.
       return std::vector<int32_t>{n.crop("crop", r, 0, 1), n.pool("pool", r)};
     },
     [](const Plane& x) {
       const Plane r = map(x, relu);
       return std::vector<std::vector<Plane>>{{cropped(r, 0, 1)}, {pooled(r)}};
     }},
    {"ReluRecordReadByJoinAndPool",
     [](Net& n) {
       const int32_t r = n.activation("relu", ActivationRelu, n.conv("conv"));
       // Both inputs of the join come from convolutions, while the pool needs r by itself. The
       // weight -2 keeps the second channel different from the first.
       const int32_t other = n.conv("other", -2.0f);
       return std::vector<int32_t>{n.join("join", r, other), n.pool("pool", r)};
     },
     [](const Plane& x) {
       Plane other = x;
       for (auto& row : other)
         for (double& v : row) v *= -2.0;
       const Plane r = map(x, relu);
       return std::vector<std::vector<Plane>>{{r, other}, {pooled(r)}};
     }},
    {"ReluRecordReadByPartlyLinkedJoinAndPool",
     [](Net& n) {
       const int32_t r = n.activation("relu", ActivationRelu, n.conv("conv"));
       // The second input of the join is a sum, so just one of the two goes back to a convolution.
       const int32_t other = n.add("other", n.input, n.input);
       return std::vector<int32_t>{n.join("join", r, other), n.pool("pool", r)};
     },
     [](const Plane& x) {
       const Plane r = map(x, relu);
       return std::vector<std::vector<Plane>>{{r, sum(x, x)}, {pooled(r)}};
     }},
    {"ReluRecordCutToThePoolsSize",
     [](Net& n) {
       const int32_t r = n.activation("relu", ActivationRelu, n.conv("conv"));
       const int32_t p = n.pool("pool", r);
       // The cut reads r and takes the pool's size, 2 x 2. That corner of r is all zero, since
       // indices 0, 1, 5 and 6 are negative before the relu, so the sum is the pool's own {0, 0},
       // {6, 7.5}, the lower row from indices 16 and 18.
       return std::vector<int32_t>{n.add("add", n.cutTo("cut", r, p), p)};
     },
     [](const Plane& x) {
       const Plane r = map(x, relu);
       return std::vector<std::vector<Plane>>{{sum(cropped(r, kW - 2, kH - 2), pooled(r))}};
     }},
};

class FoldedRecordReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(FoldedRecordReaders, EveryReaderGetsTheValuesOfTheRecordItReads) {
  const ReaderCase& c = GetParam();
  Net net;
  const std::vector<int32_t> outputs = c.build(net);
  net.model->setOutputLayers(outputs);

  const Plane x = inputPlane();
  Ref<Tensor> input(new Tensor(TensorType::f32, Shape{kH, kW, 1}));
  float* p = input->cpuWrite<float>();
  for (int64_t y = 0; y < kH; ++y)
    for (int64_t i = 0; i < kW; ++i) p[y * kW + i] = static_cast<float>(x[y][i]);

  const std::vector<std::vector<Plane>> want = c.expected(x);
  // The second pass uses a model that has already run, so values left in its buffers by the first
  // would show.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    net.model->run(input, false);
    ASSERT_EQ(net.model->getOutputCount(), static_cast<int32_t>(want.size()));
    for (size_t o = 0; o < want.size(); ++o) {
      SCOPED_TRACE(testing::Message() << "output " << o);
      Ref<Tensor> out = net.model->getOutput(static_cast<int32_t>(o));
      const std::vector<Plane>& planes = want[o];
      // The first plane gives the size for the whole output, so the planes of one output must be
      // equally large.
      const int64_t h = static_cast<int64_t>(planes[0].size()), w = static_cast<int64_t>(planes[0][0].size());
      const int64_t channels = static_cast<int64_t>(planes.size());
      ASSERT_EQ(out->shape(), (Shape{h, w, channels}));
      // Channels are interleaved: in a 2 x 2 output of 2 channels, row 1, column 0, channel 1 is
      // element (1 * 2 + 0) * 2 + 1 = 5.
      const std::vector<float> got = valuesOf(*out);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t i = 0; i < w; ++i)
          for (int64_t k = 0; k < channels; ++k)
            EXPECT_NEAR(got[static_cast<size_t>((y * w + i) * channels + k)], planes[k][y][i], 1e-5)
                << "at " << y << "," << i << " channel " << k;
    }
  }
}

// The case's name becomes part of the test's name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Networks, FoldedRecordReaders, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace foldedreaders
