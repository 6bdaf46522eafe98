// A hand-built graph of single native layers run through Model: the output
// layer's allOutputs answers the layer's own run output.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "tessel/host/Model.h"
#include "tessel/host/TqxModel.h"

using namespace modeltest;
using tensortest::f32;
using tessel::Model;

namespace {

class HandBuiltModel : public ModelTest {};

// Input -> crop (one row, one column off) -> crop + crop.
std::unique_ptr<Model> cropThenSum() {
  auto m = std::make_unique<Model>();
  auto crop = std::make_shared<CropLayer>(m.get(), "crop", m->makeInputLayer());
  auto sum = std::make_shared<AddLayer>(m.get(), "sum", crop.get(), crop.get());
  m->addLayer(crop);
  m->addLayer(sum);
  return m;
}

}  // namespace

TEST_F(HandBuiltModel, RunAnswersTheOutputLayersResult) {
  auto m = cropThenSum();
  const Tensor x = f32({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3, 1});
  testing::internal::CaptureStdout();
  const Tensor out = m->run(x);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(out) << "a single layer answers its run output";
  EXPECT_EQ(out.shape(), (std::vector<int32_t>{2, 2, 1}));
  EXPECT_EQ(tensortest::values(out), (std::vector<double>{2, 4, 8, 10}));

  // Runs again on another input: fresh values, and the live-tensor count
  // stays flat once the first run made its tensors.
  const Tensor y = f32({0, 0, 0, 0, 1, 1, 0, 1, 1}, {3, 3, 1});
  testing::internal::CaptureStdout();
  m->run(y);
  const int live = tensortest::tdLiveTensorCount();
  for (int i = 0; i < 5; ++i) m->run(y);
  const Tensor last = m->run(y);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tensortest::tdLiveTensorCount(), live);
  EXPECT_EQ(tensortest::values(last), (std::vector<double>{0, 0, 0, 2}));
  x.release();
  y.release();
}

// Input sides are rounded to multiples of 4 ((v + 1) rounded down): a side
// of 1 or 2 becomes 0, a size the model leaves open.
TEST_F(HandBuiltModel, SmallInputSidesAreLeftOpen) {
  tessel::TqxModel tiny(nullptr, modelBytes("add_self.tsx"));  // declared 2 x 2 x 1
  EXPECT_EQ(tiny.layers[0]->getInputShape(), (std::vector<int32_t>{0, 0, 1}));
  EXPECT_FALSE(tiny.height);
  EXPECT_FALSE(tiny.width);
  EXPECT_EQ(tiny.channels, 1);
  tessel::TqxModel four(nullptr, modelBytes("two_outputs.tsx"));  // 4 x 4 x 1
  EXPECT_EQ(four.layers[0]->getInputShape(), (std::vector<int32_t>{4, 4, 1}));
}
