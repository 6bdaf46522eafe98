#include "tessel/native/core/TensorData.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CoreTestSupport.h"
#include "MockAccelerator.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using coretest::failureOf;
using coretest::MockAccelerator;

class TensorDataTest : public ::testing::Test {
 protected:
  // Writes `value` into every float on the accelerator, as a kernel there would.
  void writeOnAccelerator(Tensor* t, float value, uint8_t layout = LayoutNhwc) {
    AcceleratorBuffer b = t->data()->getAccelerator(t, acc.get(), false, true, layout);
    auto& bytes = acc->bytes(b);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) std::memcpy(&bytes[i], &value, 4);
  }

  Ref<MockAccelerator> acc = new MockAccelerator();
};

TEST_F(TensorDataTest, NewBlockState) {
  Ref<TensorData> d = new TensorData(100);
  EXPECT_EQ(d->typeId(), RefTensorData);
  EXPECT_EQ(d->byteSize(), 100);
  EXPECT_TRUE(d->cpuCurrent());
  EXPECT_EQ(d->cpuLayout(), LayoutNhwc);
  EXPECT_FALSE(d->hasCpuBytes());
  EXPECT_EQ(d->accelerator(), nullptr);
  EXPECT_EQ(d->acceleratorBuffer(), 0u);
  EXPECT_FALSE(d->acceleratorCurrent());
  EXPECT_FALSE(d->isMapped());
  EXPECT_EQ(failureOf([] { TensorData bad(-1); }), "Error creating tensor - bad size");
  EXPECT_EQ(failureOf([] { TensorData bad(largestBlockBytes() + 1); }), "Error creating tensor - bad size");
  EXPECT_GE(largestBlockBytes(), int64_t{1} << 26);  // any machine that runs the program has more
}

TEST_F(TensorDataTest, ReadViewOfNewBlockAllocatesAndTransfersNothing) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {4});
  const void* p = t->cpuRead();
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_TRUE(t->data()->cpuCurrent());
  EXPECT_EQ(acc->transfers(), 0);
}

TEST_F(TensorDataTest, ReadAfterAcceleratorWriteDownloadsOnce) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {2, 3});
  writeOnAccelerator(t.get(), 2.5f);
  EXPECT_FALSE(t->data()->cpuCurrent());
  EXPECT_EQ(acc->allocs, 1);
  EXPECT_EQ(acc->uploads, 0);  // contents not needed: nothing uploaded

  const float* p = t->cpuRead<float>();
  EXPECT_EQ(p[5], 2.5f);
  EXPECT_EQ(acc->downloads, 1);
  t->cpuRead();
  EXPECT_EQ(acc->downloads, 1);  // second read in the same layout: nothing moves
  EXPECT_TRUE(t->data()->acceleratorCurrent());  // a read keeps the accelerator copy valid

  // Reading it back on the accelerator needs no upload: both copies are current.
  t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNhwc);
  EXPECT_EQ(acc->uploads, 0);
}

TEST_F(TensorDataTest, WriteAndUpdateViewsInvalidateTheAccelerator) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {3});
  writeOnAccelerator(t.get(), 1.0f);
  // A write view does not fetch: the caller rewrites everything.
  t->cpuWrite<float>()[0] = 7.0f;
  EXPECT_EQ(acc->downloads, 0);
  EXPECT_FALSE(t->data()->acceleratorCurrent());

  writeOnAccelerator(t.get(), 1.0f);
  // An update view fetches first, so a partial write keeps the other elements.
  t->cpuUpdate<float>()[0] = 7.0f;
  EXPECT_EQ(acc->downloads, 1);
  EXPECT_EQ(t->cpuRead<float>()[2], 1.0f);
  EXPECT_FALSE(t->data()->acceleratorCurrent());

  // The next accelerator read uploads the CPU copy.
  AcceleratorBuffer b = t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNhwc);
  EXPECT_EQ(acc->uploads, 1);
  float first;
  std::memcpy(&first, acc->bytes(b).data(), 4);
  EXPECT_EQ(first, 7.0f);
}

TEST_F(TensorDataTest, DownloadInOtherLayoutConvertsOnlyForImagesWithChannels) {
  struct Case {
    Shape shape;
    bool converted;
  };
  const Case cases[] = {{{2, 2, 3}, true}, {{1, 2, 2, 3}, true}, {{4, 6}, false}, {{2, 2, 1}, false}, {{5}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shape.size());
    Ref<MockAccelerator> a = new MockAccelerator();
    Ref<Tensor> t = new Tensor(TensorType::f32, c.shape);
    t->data()->getAccelerator(t.get(), a.get(), false, true, LayoutNhwc);
    t->cpuRead(LayoutNchw);
    EXPECT_EQ(a->convertedDownloads, c.converted ? 1 : 0);
    EXPECT_EQ(a->downloads, c.converted ? 0 : 1);
    if (c.converted) {
      EXPECT_EQ(a->lastLayout, LayoutNchw);
    }
    EXPECT_EQ(t->data()->cpuLayout(), LayoutNchw);
  }
}

TEST_F(TensorDataTest, CurrentCpuCopyInAnotherLayoutIsRelabelled) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {2, 2, 3});
  t->cpuWrite<float>()[0] = 4.0f;
  t->cpuRead(LayoutNchw);  // no accelerator copy: nothing to convert from
  EXPECT_EQ(t->data()->cpuLayout(), LayoutNchw);
  EXPECT_EQ(acc->transfers(), 0);
  // Uploading for layout 0 from a CPU copy tagged 1 converts.
  t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNhwc);
  EXPECT_EQ(acc->convertedUploads, 1);
  EXPECT_EQ(acc->lastLayout, LayoutNhwc);
  EXPECT_EQ(t->data()->acceleratorLayout(), LayoutNhwc);
}

TEST_F(TensorDataTest, AcceleratorFormatMismatch) {
  Ref<Tensor> t = new Tensor(TensorType::f32, {2, 2, 3});
  writeOnAccelerator(t.get(), 1.0f, LayoutNhwc);
  EXPECT_EQ(failureOf([&] { t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNchw); }),
            "accelerator format mismatch");
  // Once the CPU holds the newest contents the accelerator copy is stale and
  // may be refilled in the other layout.
  t->cpuUpdate();
  t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNchw);
  EXPECT_EQ(t->data()->acceleratorLayout(), LayoutNchw);
}

TEST_F(TensorDataTest, SwitchingBackEndsDownloadsBeforeFreeing) {
  auto log = std::make_shared<std::vector<std::string>>();
  Ref<MockAccelerator> a = new MockAccelerator("a", log);
  Ref<MockAccelerator> b = new MockAccelerator("b", log);
  Ref<Tensor> t = new Tensor(TensorType::f32, {4});
  AcceleratorBuffer ba = t->data()->getAccelerator(t.get(), a.get(), false, true, LayoutNhwc);
  const float v = 9.0f;
  std::memcpy(a->bytes(ba).data() + 12, &v, 4);

  AcceleratorBuffer bb = t->data()->getAccelerator(t.get(), b.get(), true, true, LayoutNhwc);
  EXPECT_EQ(*log, (std::vector<std::string>{"a:alloc", "a:download", "a:free", "b:alloc", "b:upload"}));
  EXPECT_EQ(a->liveBuffers(), 0u);
  EXPECT_EQ(a->refCount(), 1);  // the block let go of the old back end
  EXPECT_EQ(b->refCount(), 2);
  float moved;
  std::memcpy(&moved, b->bytes(bb).data() + 12, 4);
  EXPECT_EQ(moved, 9.0f);
  EXPECT_FALSE(t->data()->cpuCurrent());

  t = nullptr;  // the block frees its buffer and releases the back end
  EXPECT_EQ(b->liveBuffers(), 0u);
  EXPECT_EQ(b->refCount(), 1);
}

TEST_F(TensorDataTest, SwitchingBackEndsWithoutContentsMovesNothing) {
  Ref<MockAccelerator> other = new MockAccelerator("other");
  Ref<Tensor> t = new Tensor(TensorType::f32, {4});
  writeOnAccelerator(t.get(), 1.0f);
  t->data()->getAccelerator(t.get(), other.get(), false, true, LayoutNhwc);
  EXPECT_EQ(acc->transfers() + other->transfers(), 0);
  EXPECT_EQ(acc->frees, 1);
}

TEST_F(TensorDataTest, BaseConvertedTransfersReorderChannels) {
  acc->useBaseConversion = true;
  Ref<Tensor> t = new Tensor(TensorType::f32, {2, 2, 3});
  AcceleratorBuffer b = t->data()->getAccelerator(t.get(), acc.get(), false, true, LayoutNhwc);
  for (int i = 0; i < 12; ++i) {
    const float v = static_cast<float>(i);
    std::memcpy(acc->bytes(b).data() + 4 * i, &v, 4);
  }
  const float* p = t->cpuUpdate<float>(LayoutNchw);
  EXPECT_EQ(acc->downloads, 1);  // into the shared scratch buffer, then converted
  for (int h = 0; h < 2; ++h)
    for (int w = 0; w < 2; ++w)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p[c * 4 + h * 2 + w], static_cast<float>(h * 6 + w * 3 + c));

  std::memset(acc->bytes(b).data(), 0, 48);
  t->data()->getAccelerator(t.get(), acc.get(), true, false, LayoutNhwc);  // converted back on upload
  EXPECT_EQ(acc->uploads, 1);
  for (int i = 0; i < 12; ++i) {
    float v;
    std::memcpy(&v, acc->bytes(b).data() + 4 * i, 4);
    EXPECT_EQ(v, static_cast<float>(i)) << i;
  }
}

}  // namespace
}  // namespace tessel
