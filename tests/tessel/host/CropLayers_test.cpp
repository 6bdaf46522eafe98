// The crop layers: offsets and amounts from their definitions, names and
// text forms, the activation passed to the feeding layer, and runs against
// naive references.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "LayerTypesTestSupport.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Model.h"
#include "tessel/host/PoolingLayers.h"

using namespace layertest;
using tensortest::errorOf;
using tessel::Crop;
using tessel::Crop2D;
using tessel::Eltwise;
using tessel::InputLayer;
using tessel::Layer;

namespace {

using CropTest = LayerTypeTest;

// in[oy .. oy + h][ox .. ox + w].
Image window(const Image& in, int ox, int oy, int h, int w) {
  // Values are appended by row, column and channel, the layout that at reads. The window must lie
  // inside the input; callers choose offsets and sizes that keep it there.
  Image out{h, w, in.c, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < in.c; ++c) out.v.push_back(in.at(y + oy, x + ox, c));
  return out;
}

}  // namespace

TEST_F(CropTest, CropOffsetsAreYThenX) {
  struct Case {
    const char* json;
    int x, y;
  };
  // A missing, null or empty offset means 0, a single number serves both axes and a third is not
  // read. With two numbers the first is y: [3, 7] gives y 3 and x 7.
  const Case cases[] = {
      {"{}", 0, 0},
      {R"({"offset": null})", 0, 0},
      {R"({"offset": []})", 0, 0},
      {R"({"offset": [5]})", 5, 5},
      {R"({"offset": 4})", 4, 4},
      {R"({"offset": [3, 7]})", 7, 3},
      {R"({"offset": [1, 2, 9]})", 2, 1},
  };
  // The largest offsets in the table still fit: rows 5 + 4 = 9 of 12 and columns 7 + 5 = 12 of 14.
  const Image im = randomImage(12, 14, 2);
  const Image small = randomImage(4, 5, 1, 3);
  tessel::Model model;
  InputLayer in(&model);
  InputLayer ref(&model);
  in.set(tensorOf(im));
  ref.set(tensorOf(small));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Crop crop(&model, def(c.json), &in, &ref);
    EXPECT_EQ(crop.offsetX, c.x);
    EXPECT_EQ(crop.offsetY, c.y);
    const Tensor out = crop.getOutput();
    EXPECT_EQ(out.shape(), (std::vector<int32_t>{4, 5, 2})) << "the second input's size, the first's channels";
    EXPECT_EQ(floatsOf(out), window(im, c.x, c.y, 4, 5).v);
  }
  Crop named(&model, def(R"({"name": "c1"})"), &in, &ref);
  EXPECT_EQ(named.toString(), "Crop(c1)");
  Crop unnamed(&model, def(), &in, &ref);
  EXPECT_EQ(unnamed.toString(), "Crop(" + *unnamed.name() + ")");
  EXPECT_EQ(unnamed.name()->rfind("crop_", 0), 0u);

  // Row 9 plus the 4 rows wanted is 13, past the 12 there are. The layer is built without
  // complaint and fails when it runs; its message prints x before y.
  Crop tooFar(&model, def(R"({"offset": [9, 0]})"), &in, &ref);
  EXPECT_EQ(errorOf([&] { tooFar.getOutput(); }), "Crop - bad offsets (0,9) 12x14x2 + 4x5x1");
}

TEST_F(CropTest, Crop2DCutsRowsAtTheBottomAndColumnsAtTheRight) {
  const Image im = randomImage(6, 7, 3);
  InputLayer in(nullptr);
  in.set(tensorOf(im));

  Crop2D whole(nullptr, def(), &in);
  EXPECT_EQ(whole.cropX, 0);
  EXPECT_EQ(whole.cropY, 0);
  const Tensor same = whole.getOutput();
  EXPECT_EQ(same.shape(), (std::vector<int32_t>{6, 7, 3}));
  EXPECT_EQ(floatsOf(same), im.v);

  Crop2D cut(nullptr, def(R"({"cropX": 2, "cropY": 1})"), &in);
  const std::string name = *cut.name();
  ASSERT_EQ(name.rfind("crop2d_", 0), 0u);
  // Both layers are unnamed and built one after the other, so the second takes the next number of
  // the shared counter.
  EXPECT_EQ(counterOf(name), counterOf(*whole.name()) + 1);
  EXPECT_EQ(cut.toString(), "Crop2D(" + name + ",2,1)");
  // 6 - 1 = 5 rows and 7 - 2 = 5 columns remain, starting from the top left corner.
  EXPECT_EQ(cut.getOutput().shape(), (std::vector<int32_t>{5, 5, 3}));
  EXPECT_EQ(floatsOf(cut.getOutput()), window(im, 0, 0, 5, 5).v);

  // A fraction is cut to 1 and a number given as text is read as 3, which leaves 3 rows and 6
  // columns.
  Crop2D read(nullptr, def(R"({"name": "r", "cropX": 1.9, "cropY": "3"})"), &in);
  EXPECT_EQ(read.toString(), "Crop2D(r,1,3)");
  EXPECT_EQ(floatsOf(read.getOutput()), window(im, 0, 0, 3, 6).v);

  // Cutting 7 of 7 columns leaves nothing; this too is refused at the run and not when the layer
  // is built.
  Crop2D all(nullptr, def(R"({"cropX": 7})"), &in);
  EXPECT_EQ(errorOf([&] { all.getOutput(); }), "Crop - bad offsets (7,0)");
}

TEST_F(CropTest, AnActivationGoesToTheFeedingLayer) {
  const Image a = randomImage(4, 5, 2, 1), b = randomImage(4, 5, 2, 2);
  InputLayer ia(nullptr), ib(nullptr);
  Eltwise sum(nullptr, def(), &ia, &ib);
  Crop2D crop2d(nullptr, def(R"({"cropX": 1, "cropY": 1})"), &sum);
  Crop crop(nullptr, def(), &sum, &ia);
  ia.set(tensorOf(a));
  ib.set(tensorOf(b));

  // The call is made on the crop but checked on sum's own output, which shows where the activation
  // went.
  crop2d.setActivation(Layer::ACT_RELU);
  std::vector<float> expected;
  for (size_t i = 0; i < a.v.size(); ++i) expected.push_back(std::max(a.v[i] + b.v[i], 0.0f));
  EXPECT_EQ(floatsOf(sum.getOutput()), expected) << "the element-wise layer took the ReLU";

  // Both crops are fed by sum, so this call replaces the ReLU set through the other one. The
  // reference input has sum's size, so the crop returns the whole sum and negative values must be
  // back.
  crop.setActivation(Layer::ACT_LINEAR);
  ia.set(tensorOf(a));
  for (size_t i = 0; i < a.v.size(); ++i) expected[i] = a.v[i] + b.v[i];
  EXPECT_EQ(floatsOf(crop.getOutput()), expected);

  // A feeding layer that takes no activation fails as its own would.
  Crop2D onInput(nullptr, def(R"({"name": "k"})"), &ia);
  EXPECT_EQ(errorOf([&] { onInput.setActivation(1); }), ia.toString() + " can not set activation");
  // A crop whose input has gone.
  auto feeder = std::make_unique<Crop2D>(nullptr, def(), &ia);
  // The crop does not keep its input alive: once feeder is reset the layer is gone, and the crop
  // has to notice that instead of following a stale pointer.
  Crop2D orphan(nullptr, def(R"({"name": "o"})"), feeder.get());
  feeder.reset();
  EXPECT_EQ(errorOf([&] { orphan.setActivation(1); }), "Bad input0 in Crop2D(o,0,0)");
}

TEST_F(CropTest, InputToCropAndCrop2DInOneModel) {
  const Image im = randomImage(10, 9, 3);
  tessel::Model model;
  InputLayer in(&model);
  tessel::MaxPool pool(&model, def(R"({"kernelSize": [2, 2], "strides": [2, 2], "padding": "valid"})"), &in);
  // The pooling serves for its size alone. It makes 5 x 4 of 10 x 9, so the crop takes rows 1 to 5
  // and columns 2 to 5 of the input.
  Crop crop(&model, def(R"({"offset": [1, 2]})"), &in, &pool);
  // 10 - 4 = 6 rows and 9 - 3 = 6 columns remain.
  Crop2D crop2d(&model, def(R"({"cropX": 3, "cropY": 4})"), &in);
  in.set(tensorOf(im));
  EXPECT_EQ(floatsOf(crop.getOutput()), window(im, 2, 1, 5, 4).v);
  EXPECT_EQ(floatsOf(crop2d.getOutput()), window(im, 0, 0, 6, 6).v);
}

TEST_F(CropTest, ACropThatAnsweredItsInputNeverWritesIntoItLater) {
  const Image first = randomImage(4, 5, 2, 1), larger = randomImage(6, 7, 2, 2), ref = randomImage(4, 5, 1, 3);
  InputLayer in(nullptr), reference(nullptr);
  Crop crop(nullptr, def(R"({"offset": [1, 1]})"), &in, &reference);
  Crop none(nullptr, def(), &in, &reference);
  const Tensor x = tensorOf(first);
  in.set(x);
  reference.set(tensorOf(ref));
  EXPECT_EQ(floatsOf(none.getOutput()), first.v) << "a window of the input's own size";
  // The first run may answer with the caller's tensor itself. The larger input needs a real copy
  // of 4 x 5 values, and a crop that reused its last result as the buffer would write them into x.
  in.set(tensorOf(larger));
  EXPECT_EQ(floatsOf(none.getOutput()), window(larger, 0, 0, 4, 5).v);
  EXPECT_EQ(floatsOf(x), first.v) << "the caller's earlier input is unchanged";
}

// A crop that answered its input itself keeps that tensor as its result; the
// caller may give its input back after the run, and the next run offers the
// crop a tensor that no longer exists.  The crop runs on the new input.
TEST_F(CropTest, ACropWhoseAnsweredInputWasGivenBackRunsOnTheNextInput) {
  const Image first = randomImage(4, 5, 2, 1), second = randomImage(4, 5, 2, 2), ref = randomImage(4, 5, 1, 3);
  InputLayer in(nullptr), reference(nullptr);
  Crop none(nullptr, def(), &in, &reference);
  const Tensor r = tensorOf(ref);
  reference.set(r);
  const Tensor x = tensorOf(first);
  in.set(x);
  EXPECT_EQ(floatsOf(none.getOutput()), first.v);
  x.release();
  const Tensor y = tensorOf(second);
  in.set(y);
  std::string failure;
  // An exception is turned into text, so a failing run is reported with its message by the check
  // after the block.
  try {
    EXPECT_EQ(floatsOf(none.getOutput()), second.v);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  EXPECT_EQ(failure, "");
}
