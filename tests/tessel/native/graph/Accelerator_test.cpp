/*
 * Checks what an accelerator answers when asked through a fake one: the scratch it keeps between
 * converted transfers, what it does with an offered image accelerator, and the null it gives for
 * layers. Those tests each make their own fake, but the scratch size is read through a static call
 * and so is not tied to one of them. The last test needs no accelerator and checks the blur radius
 * rule alone.
 */
#include "tessel/native/core/Accelerator.h"

#include <gtest/gtest.h>

#include "FakeAccelerator.h"
#include "GraphTestSupport.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/LayerTypes.h"

using namespace tessel;
using graphtest::FakeAccelerator;
using graphtest::failureOf;

TEST(AcceleratorInterface, ConvertedTransfersKeepTheLargestScratch) {
  Ref<FakeAccelerator> acc(new FakeAccelerator);
  const size_t big = 1 << 20, small = 1 << 10;
  // 1024 x 512 x 2 bytes is 1 << 20 and 32 x 16 x 2 below is 1 << 10, so each tensor matches its
  // transfer size.
  Ref<Tensor> t(new Tensor(TensorType::u8, {1024, 512, 2}));
  AcceleratorBuffer b = acc->alloc(t.get(), big);
  std::vector<unsigned char> host(big);
  // The layout conversion itself may not be part of this build: the
  // scratch and the transfer sizes are what is checked here.
  failureOf([&] { acc->downloadConverted(host.data(), b, big, LayoutNchw, t.get()); });
  // Exact equality also needs that no earlier conversion sharing this scratch was larger than 1
  // MB.
  EXPECT_EQ(Accelerator::conversionScratchBytes(), big);
  Ref<Tensor> s(new Tensor(TensorType::u8, {32, 16, 2}));
  failureOf([&] { acc->downloadConverted(host.data(), b, small, LayoutNchw, s.get()); });
  EXPECT_EQ(Accelerator::conversionScratchBytes(), big);
  ASSERT_EQ(acc->transfers.size(), 2u);
  EXPECT_EQ(acc->transfers[0].bytes, big);
  EXPECT_EQ(acc->transfers[1].bytes, small);  // only the first 1 KB is touched
  EXPECT_EQ(acc->transfers[0].host, acc->transfers[1].host);  // the same scratch
  acc->free(b);
}

TEST(AcceleratorInterface, ImageAcceleratorDefaults) {
  Ref<FakeAccelerator> acc(new FakeAccelerator);
  Ref<FakeAccelerator> other(new FakeAccelerator);
  EXPECT_EQ(other->refCount(), 1);
  EXPECT_FALSE(acc->setImageAccelerator(other));
  EXPECT_EQ(other->refCount(), 1);  // the offered reference was dropped
  EXPECT_EQ(acc->getImageAccelerator(), acc.get());
  // A counted reference from the accelerator to itself would show here as 2 and keep it from being
  // freed.
  EXPECT_EQ(acc->refCount(), 1);
}

// Null pointers and zero sizes are passed on purpose of no layer: the answer must not depend on
// reading them.
TEST(AcceleratorInterface, EveryLayerOfferAnswersNull) {
  Ref<FakeAccelerator> acc(new FakeAccelerator);
  Padding pad;
  EXPECT_EQ(acc->createConv2D(1, 1, false, 0, pad, nullptr, nullptr, 1, 1), nullptr);
  EXPECT_EQ(acc->createMaxPool(2, 2, 2, 2, pad), nullptr);
  EXPECT_EQ(acc->createConcat(-1), nullptr);
  EXPECT_EQ(acc->createEltwise(0), nullptr);
  EXPECT_EQ(acc->createCrop(1, 1), nullptr);
  EXPECT_EQ(acc->createUpSampling2D(2, 2, 0), nullptr);
  EXPECT_EQ(acc->createYolo({1.0f}, 1, 1, 0.25f), nullptr);
  EXPECT_EQ(acc->createInputTransform(0, 1, 1, 3, false, false, 0), nullptr);
  EXPECT_EQ(acc->createOutputFilter(1, 1, 1), nullptr);
  EXPECT_EQ(acc->createOutputUpdate(1, 1, false), nullptr);
  EXPECT_EQ(acc->createChangeDetector(), nullptr);
  EXPECT_EQ(acc->createCompositor(0, 0, 0, 0, 0, 0, false), nullptr);
  EXPECT_EQ(acc->createBlur(1, 1, 0, 0), nullptr);
  EXPECT_EQ(acc->createRegionBlur(1, 1, 0, 0, 1, 1, 0), nullptr);
  EXPECT_EQ(acc->createBackgroundBlur(1, 1), nullptr);
  EXPECT_EQ(acc->createAlphaCombine(0, 0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(acc->createOverlay(false, 0), nullptr);
  EXPECT_EQ(acc->createDense(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(acc->createActivation(1), nullptr);
  EXPECT_EQ(acc->createGlobalPool(true), nullptr);
  Shape shape;
  EXPECT_EQ(acc->importModel(nullptr, 0, shape, nullptr, 0, 1.0, 0), nullptr);
  EXPECT_EQ(acc->runNetwork(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(acc->selectIndex(3), 0);
  EXPECT_FALSE(acc->prefersOwnConcat());
  EXPECT_STREQ(acc->getName(), "fake");
}

TEST(AcceleratorInterface, BlurRadius) {
  struct Case {
    int32_t w, h, radius;
  };
  // The expected values fit the shorter side divided by 50, rounded down and at least 1: 480 / 50
  // gives 9, and 30 / 50 gives 0, raised to 1.
  for (Case c : {Case{20, 20, 1}, Case{640, 480, 9}, Case{40, 30, 1}, Case{1000, 2000, 20}, Case{0, 10, 1}})
    EXPECT_EQ(blurRadiusFor(c.w, c.h), c.radius) << c.w << "x" << c.h;
}
