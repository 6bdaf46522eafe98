/*
 * Checks a model's progress lines and its rescaling of float input in place. The progress test
 * captures standard output and compares the lines with a counter that goes on between calls, so it
 * works from the counter's value at the start. The rescaling tests hand in values from 0 to 255,
 * first from host memory and then with the newest copy on a fake accelerator, and read the results
 * back on the host.
 */
#include "tessel/native/graph/RunUtilities.h"

#include <gtest/gtest.h>

#include "FakeAccelerator.h"
#include "GraphTestSupport.h"
#include "tessel/native/graph/TsxModel.h"

using namespace tessel;
using graphtest::failureOf;

TEST(RunUtilities, ProgressLinesCountOnAcrossRuns) {
  setVerboseProgress(false);
  int32_t start = layerProgressCounter();
  testing::internal::CaptureStdout();
  printLayerProgress();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(layerProgressCounter(), start);

  setVerboseProgress(true);
  testing::internal::CaptureStdout();
  printLayerProgress();
  printLayerProgress();
  std::string out = testing::internal::GetCapturedStdout();
  setVerboseProgress(false);
  EXPECT_EQ(out, "progress:layer " + std::to_string(start) + "\nprogress:layer " + std::to_string(start + 1) + "\n");
  EXPECT_EQ(layerProgressCounter(), start + 2);
}

namespace {
// The rescaling is x / 127.5 - 1, so 63.75 gives -0.5, or x / 255 with unitRange, so 51 gives 0.2.
std::vector<float> normalized(bool unitRange, std::vector<float> values) {
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  model->unitRangeInput = unitRange;
  Ref<Tensor> t(new Tensor(TensorType::f32, {1, static_cast<int64_t>(values.size()), 1}, values.data()));
  model->normalizeInputInPlace(t);
  // The model must not hold on to the tensor it was lent, or the count would be 2.
  EXPECT_EQ(t->refCount(), 1);
  const float* p = t->cpuRead<float>();
  return std::vector<float>(p, p + values.size());
}
}  // namespace

TEST(RunUtilities, NormalizeInputInPlace) {
  EXPECT_EQ(normalized(false, {0.0f, 255.0f, 127.5f, 63.75f}), (std::vector<float>{-1.0f, 1.0f, 0.0f, -0.5f}));
  EXPECT_EQ(normalized(true, {255.0f, 0.0f, 51.0f}), (std::vector<float>{1.0f, 0.0f, 0.2f}));
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  EXPECT_EQ(failureOf([&] { model->normalizeInputInPlace(new Tensor(TensorType::u8, {2, 2, 3})); }),
            "normalizeInputInPlace - only Float32 input");
  // Only the first three axes count (a fourth of length 0 has no values).
  model->normalizeInputInPlace(new Tensor(TensorType::f32, {2, 2, 3, 0}));
}

TEST(RunUtilities, NormalizeWorksOnAChannelsFirstDeviceCopy) {
  Ref<graphtest::FakeAccelerator> acc(new graphtest::FakeAccelerator);
  std::vector<float> values{0.0f, 255.0f, 127.5f, 25.5f};
  Ref<Tensor> t(new Tensor(TensorType::f32, {1, 4, 1}, values.data()));
  // Leaves the host copy stale, so the rescaling has to start from the accelerator's values.
  t->data()->getAccelerator(t.get(), acc.get(), true, true, LayoutNchw);
  ASSERT_TRUE(t->data()->acceleratorCurrent());
  ASSERT_FALSE(t->data()->cpuCurrent());
  Ref<TsxModel> model(TsxModel::create(nullptr, nullptr));
  model->unitRangeInput = true;
  model->normalizeInputInPlace(t);
  EXPECT_EQ(t->data()->cpuLayout(), LayoutNchw);  // rescaled where the newest copy lay
  EXPECT_FALSE(t->data()->acceleratorCurrent());
  // With one channel, channels-first and channels-last order list the four values alike.
  const float* p = t->cpuRead<float>(LayoutNchw);
  EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float>{0.0f, 1.0f, 0.5f, 0.1f}));
}
