// A hand-built graph of single native layers run through Model: the output
// layer's allOutputs answers the layer's own run output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "tessel/host/Concat.h"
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

// The top-left part of an H x W x C image, one row and one column smaller
// (the test crop layer's rule).
std::vector<double> cropOne(const std::vector<double>& v, int h, int w, int c) {
  std::vector<double> out;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      for (int k = 0; k < c; ++k) out.push_back(v[static_cast<size_t>((y * w + x) * c + k)]);
  return out;
}

// An output layer that also feeds another output layer: each output of a
// run is that layer's own result for this input, whichever of the two is
// listed first and whatever the inner layer's type, and a second input
// gives fresh results for both.
TEST_F(HandBuiltModel, AnOutputLayerFeedingAnotherOutputLayerAnswersBoth) {
  struct Case {
    const char* what;
    bool concat;  // inner layer: the input joined to itself, else a crop
    bool innerFirst;
  };
  const Case cases[] = {{"crop, inner output listed first", false, true},
                        {"crop, inner output listed second", false, false},
                        {"concatenation, inner output listed first", true, true},
                        {"concatenation, inner output listed second", true, false}};
  const std::vector<double> inputs[] = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = std::make_unique<Model>();
    tessel::Layer* in = m->makeInputLayer();
    std::shared_ptr<tessel::Layer> inner;
    if (c.concat)
      inner = std::make_shared<tessel::Concat>(m.get(), tessel::RecordDefinition::named("inner"), in, in);
    else
      inner = std::make_shared<CropLayer>(m.get(), "inner", in);
    auto outer = std::make_shared<CropLayer>(m.get(), "outer", inner.get());
    m->addLayer(inner);
    m->addLayer(outer);
    m->outputLayers = c.innerFirst ? std::vector<tessel::Layer*>{inner.get(), outer.get()}
                                   : std::vector<tessel::Layer*>{outer.get(), inner.get()};
    const size_t innerAt = c.innerFirst ? 0 : 1;
    for (const std::vector<double>& v : inputs) {
      std::vector<double> innerValues;
      if (c.concat)
        for (double e : v) innerValues.insert(innerValues.end(), {e, e});
      else
        innerValues = cropOne(v, 3, 3, 1);
      const std::vector<double> outerValues = c.concat ? cropOne(innerValues, 3, 3, 2) : cropOne(innerValues, 2, 2, 1);
      const Tensor x = keep(f32(std::vector<float>(v.begin(), v.end()), {3, 3, 1}));
      testing::internal::CaptureStdout();
      std::vector<Tensor> outs;
      std::string failure;
      try {
        outs = m->runAll(x);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(failure, "");
      EXPECT_EQ(outs.size(), 2u) << "one tensor per output layer";
      if (outs.size() != 2 || !outs[0] || !outs[1]) continue;
      EXPECT_EQ(tensortest::values(outs[innerAt]), innerValues);
      EXPECT_EQ(tensortest::values(outs[1 - innerAt]), outerValues);
    }
  }
}
