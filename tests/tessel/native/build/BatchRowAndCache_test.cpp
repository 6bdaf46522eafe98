// The batch builder's row form, the scaling-table cache and the data views.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "../core/MockAccelerator.h"
#include "BatchTensors.h"
#include "support/InProcessNative.h"
#include "tessel/native/build/BuildOptions.h"
#include "tessel/native/build/ScalingTable.h"
#include "tessel/native/core/Tensor.h"

namespace tessel {
namespace {

using batchtest::make;
using batchtest::values;

// Covers three things around the image builder: one-dimensional rows written into a slot, the
// cache of scaling tables, and which copy of a tensor's data is current after a call. batch gives
// default options with the slot form switched on, and the row tests change single fields from
// there. Expected rows are worked out by hand. The cache test counts tables built as a difference,
// because the counter also includes earlier ones.
BuildBatchOptions batch() {
  BuildBatchOptions o;
  o.batchMode = true;
  return o;
}

TEST(BatchRowForm, OneHotRowsAndCopies) {
  testhost::connectInProcess();
  Ref<Tensor> d = new Tensor(TensorType::f32, {4, 10});
  std::vector<float> init(40, 7.f);
  std::memcpy(d->cpuWrite<float>(), init.data(), 160);
  auto o = batch();
  o.oneHot = 10;
  d->buildBatch(2, 0, make<uint8_t>(TensorType::u8, {1}, {3}), 0, o);
  auto v = values<float>(*d);
  // Only slot 2, elements 20 to 29, is rewritten; label 3 sets element 23 and the other slots keep
  // their 7.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(v[i], i / 10 == 2 ? (i == 23 ? 1.f : 0.f) : 7.f) << i;
  EXPECT_EQ(testhost::failureOf([&] { d->buildBatch(2, 0, make<uint8_t>(TensorType::u8, {1}, {10}), 0, o); }),
            "buildBatch - onehot index out of range");

  // Value rows: a row of the destination's length and type is copied as it
  // is, the offset and scale left out; a shorter row is scaled into a
  // cleared slot.
  o = batch();
  o.valueScale = 2;
  o.valueOffset = 0.5;
  Ref<Tensor> f = new Tensor(TensorType::f32, {2, 3});
  std::memset(f->cpuWrite<float>(), 0, 24);
  f->buildBatch(0, 0, make<float>(TensorType::f32, {3}, {1, 2, 3}), 0, o);
  // Two values for a slot of three: (1 - 0.5) * 2 = 1, (2 - 0.5) * 2 = 3, and the last element is
  // 0.
  f->buildBatch(1, 0, make<float>(TensorType::f32, {2}, {1, 2}), 0, o);
  EXPECT_EQ(values<float>(*f), (std::vector<float>{1, 2, 3, 1, 3, 0}));
  // Across types the values are converted and scaled; UInt8 wraps twice.
  Ref<Tensor> g = new Tensor(TensorType::f32, {1, 2});
  g->buildBatch(0, 0, make<uint8_t>(TensorType::u8, {2}, {1, 2}), 0, o);
  EXPECT_EQ(values<float>(*g), (std::vector<float>{1, 3}));
  Ref<Tensor> u = new Tensor(TensorType::u8, {1, 3});
  o = batch();
  o.valueOffset = 10;
  o.valueScale = 3;
  u->buildBatch(0, 0, make<uint8_t>(TensorType::u8, {2}, {5, 200}), 0, o);
  // The offset step wraps first: 5 - 10 = -5 becomes 251. Then 251 * 3 = 753 wraps to 241, and 190
  // * 3 = 570 to 58.
  EXPECT_EQ(values<uint8_t>(*u), (std::vector<uint8_t>{(251 * 3) % 256, (190 * 3) % 256, 0}));
}

TEST(BatchRowForm, Bounds) {
  testhost::connectInProcess();
  Ref<Tensor> d = new Tensor(TensorType::f32, {2, 2, 3});
  auto src = make<float>(TensorType::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  auto o = batch();
  d->buildBatch(1, 0, src, 0, o);
  EXPECT_EQ(values<float>(*d)[11], 6.f);
  // A slot here holds 2 x 3 = 6 values and three are refused, while the one-axis slots of the test
  // above accept a short row.
  EXPECT_EQ(testhost::failureOf([&] { d->buildBatch(1, 0, make<float>(TensorType::f32, {3}, {1, 2, 3}), 0, o); }),
            "buildBatch - source too small");
  // A row fills its slot from the start, so even offset 1 is refused although the last axis has
  // three channels.
  EXPECT_EQ(testhost::failureOf([&] { d->buildBatch(0, 1, src, 0, o); }), "buildBatch - channel offset out of range");
  EXPECT_EQ(testhost::failureOf([&] { d->buildBatch(0, 0, src, 1, o); }), "buildBatch - source slot out of range");
  EXPECT_EQ(testhost::failureOf([&] { d->buildBatch(-1, 0, src, 0, o); }), "buildBatch - slot out of range");
}

TEST(ScalingTableCache, FilledOnceAndSharedAcrossThreads) {
  // Mode out of range shares mode 0's slot.
  EXPECT_EQ(getScalingTable(0.33, 9), getScalingTable(0.33, SCALING_NONE));
  const int64_t before = scalingTablesBuilt();
  std::vector<const float*> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = getScalingTable(1.9, SCALING_128); });
  for (auto& t : threads) t.join();
  const int64_t built = scalingTablesBuilt() - before;
  // Threads that miss at the same time may each build the table, so the count can exceed 1, but
  // all callers must receive the same pointer.
  EXPECT_GE(built, 1);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i], got[0]);
    // 1024 bytes are 256 floats, one for each byte value.
    EXPECT_EQ(std::memcmp(got[i], got[0], 1024), 0);
  }
  const int64_t after = scalingTablesBuilt();
  EXPECT_EQ(getScalingTable(1.9, SCALING_128), got[0]);
  EXPECT_EQ(scalingTablesBuilt(), after) << "a filled slot computes nothing";
}

TEST(BatchViews, DestinationUpdatedSourceReadEvenOnTypeFailure) {
  testhost::connectInProcess();
  Ref<coretest::MockAccelerator> acc = new coretest::MockAccelerator();
  Ref<Tensor> d = new Tensor(TensorType::s32, {2, 2});
  Ref<Tensor> s = new Tensor(TensorType::u8, {2, 2});
  // Both tensors are first made current on the accelerator, so a CPU access has to download them.
  d->data()->getAccelerator(d.get(), acc.get(), false, true, LayoutNhwc);
  s->data()->getAccelerator(s.get(), acc.get(), false, true, LayoutNhwc);
  BuildBatchOptions o;
  EXPECT_EQ(testhost::failureOf([&] { d->buildBatch(0, 0, s, 0, o); }), "buildBatch - unsupported destination type");
  // The views are taken before the type check: both tensors are downloaded, and the destination,
  // opened for writing, loses its accelerator copy even though nothing is built. The source is
  // only read and keeps its copy.
  EXPECT_FALSE(d->data()->acceleratorCurrent());
  EXPECT_TRUE(s->data()->acceleratorCurrent());
  EXPECT_EQ(acc->downloads, 2);
}

}  // namespace
}  // namespace tessel
