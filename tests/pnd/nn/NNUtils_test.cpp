// Test-time augmentation and the network utilities' statics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "NNTestSupport.h"
#include "pnd/NNUtils.h"

using pnd::NNUtils;
using tensortest::errorOf;
using tensortest::f32;
using tensortest::values;
using tessel::Tensor;

namespace {

const std::string data = NN_TEST_DATA;

// An h x w one-channel image with distinct values.
std::vector<float> ramp(int h, int w) {
  std::vector<float> v(size_t(h) * w);
  for (size_t i = 0; i < v.size(); ++i) v[i] = float(i % 7) * 0.25f + float(i) / 64.0f;
  return v;
}

// What the shifted passes see, built independently: the copy starts as the
// input; pass (y, x) writes the input at offset (y, x) over what earlier
// passes left, so the rows above y and the columns left of x keep it.
std::vector<std::vector<float>> passCopies(const std::vector<float>& in, int h, int w, int tta) {
  std::vector<std::vector<float>> copies;
  std::vector<float> copy = in;
  for (int y = 0; y < tta; ++y)
    for (int x = 0; x < tta; ++x) {
      for (int r = 0; r + y < h; ++r)
        for (int c = 0; c + x < w; ++c) copy[size_t(r + y) * w + (c + x)] = in[size_t(r) * w + c];
      copies.push_back(copy);
    }
  return copies;
}

// Whether a thread of this process sleeps (a thread blocked on a mutex
// does; one that runs or waits for a processor does not).
bool threadAsleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name = text.rfind(')');  // the state follows the parenthesised name
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'S';
}
}  // namespace

using NNUtilsTest = nntest::NNTest;

TEST_F(NNUtilsTest, TtaTwoOnTenByEightAveragesTheAlignedPasses) {
  const auto model = nntest::loadModel(data, "window3.tsx");
  const int h = 10, w = 8, tta = 2;
  const std::vector<float> in = ramp(h, w);
  // The oracle: each pass's output read at (r + y, c + x), from plain runs.
  std::vector<std::vector<double>> outs;
  for (const auto& copy : passCopies(in, h, w, tta)) {
    const Tensor t = f32(copy, {h, w, 1});
    outs.push_back(values(model->run(t)));
    t.release();
  }
  const Tensor input = f32(in, {h, w, 1});
  const Tensor result = NNUtils::runTta(*model, input, tta);
  EXPECT_EQ(result.shape(), (std::vector<int32_t>{8, 6, 1}));
  const std::vector<double> got = values(result);
  const int shifts[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 6; ++c) {
      double sum = 0;
      for (int p = 0; p < 4; ++p) sum += outs[p][size_t(r + shifts[p][0]) * w + (c + shifts[p][1])];
      EXPECT_NEAR(got[size_t(r) * 6 + c], sum / 4, 1e-5) << r << "," << c;
    }
  EXPECT_EQ(values(input), std::vector<double>(in.begin(), in.end())) << "the input is not changed";
  result.release();
  input.release();
}

TEST_F(NNUtilsTest, TtaOneAndTheLastChannel) {
  const auto window = nntest::loadModel(data, "window3.tsx");
  const std::vector<float> in = ramp(6, 5);
  const Tensor input = f32(in, {6, 5, 1});
  const std::vector<double> full = values(window->run(input));
  const Tensor one = NNUtils::runTta(*window, input, 1);
  EXPECT_EQ(one.shape(), (std::vector<int32_t>{5, 4, 1}));
  const std::vector<double> got = values(one);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[size_t(r) * 4 + c], full[size_t(r) * 5 + c], 1e-6);
  one.release();

  const auto spread = nntest::loadModel(data, "spread13.tsx");
  const Tensor twelve = NNUtils::runTta(*spread, input, 1);
  EXPECT_EQ(twelve.shape(), (std::vector<int32_t>{5, 4, 12})) << "channels 0 to 11 of 13";
  EXPECT_NEAR(values(twelve)[(1 * 4 + 2) * 12 + 11], 11 * in[1 * 5 + 2], 1e-5);
  twelve.release();

  EXPECT_EQ(errorOf([&] { NNUtils::runTta(*window, input, 0); }), "runTta - tta must be 1 or more, not 0");
  input.release();
}

TEST_F(NNUtilsTest, FailedRunGivesTheMutexBack) {
  const auto window = nntest::loadModel(data, "window3.tsx");
  const Tensor rgb = Tensor::zeros(tessel::DataType::Float32, tessel::intList({4, 4, 3}));
  EXPECT_NE(errorOf([&] { NNUtils::runTta(*window, rgb, 2); }), "");
  rgb.release();
  bool locked = false;
  std::thread other([&] {
    locked = NNUtils::mutex.try_lock();
    if (locked) NNUtils::mutex.unlock();
  });
  other.join();
  EXPECT_TRUE(locked);
}

// The lock counts what the calling thread waited: nothing when the mutex
// is free or already its own, the holder's time when another holds it.
TEST_F(NNUtilsTest, TheModelLockCountsTheCallersWait) {
  const double before = NNUtils::waitedForModels();
  {
    NNUtils::Lock outer(NNUtils::mutex);
    NNUtils::Lock inner(NNUtils::mutex);
  }
  EXPECT_EQ(NNUtils::waitedForModels(), before);

  // The holder lets go 30 ms after the caller has blocked on the mutex: on a
  // loaded machine the caller may come to it later than the holder's sleep.
  std::atomic<bool> holding{false};
  std::thread holder([&, caller = ::gettid()] {
    NNUtils::mutex.lock();
    holding = true;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!threadAsleep(caller) && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    NNUtils::mutex.unlock();
  });
  while (!holding) std::this_thread::yield();
  { NNUtils::Lock waiting(NNUtils::mutex); }
  holder.join();
  EXPECT_GT(NNUtils::waitedForModels() - before, 0.01);
  double othersWait = -1;
  std::thread([&] { othersWait = NNUtils::waitedForModels(); }).join();
  EXPECT_EQ(othersWait, 0) << "each thread counts its own";
}

// With tta at the input's height or width a slice end becomes 0 or less,
// which means "to the end of the axis": passes of different sizes would be
// added.  Such a tta fails before any run; one below both sizes works.
TEST_F(NNUtilsTest, TtaMustBeBelowTheInputSize) {
  const auto window = nntest::loadModel(data, "window3.tsx");
  struct Case {
    int h, w, tta;
    std::vector<int32_t> shape;  // empty: fails
  } cases[] = {
      {4, 8, 4, {}},         // tta = height
      {10, 8, 8, {}},        // tta = width
      {10, 8, 12, {}},       // beyond both
      {4, 8, 3, {1, 5, 1}},  // the largest that works
  };
  for (const Case& c : cases) {
    const Tensor input = f32(ramp(c.h, c.w), {c.h, c.w, 1});
    if (c.shape.empty()) {
      EXPECT_EQ(errorOf([&] { NNUtils::runTta(*window, input, c.tta); }),
                "runTta - tta must be below the input's height and width")
          << c.h << "x" << c.w << " tta " << c.tta;
    } else {
      const Tensor result = NNUtils::runTta(*window, input, c.tta);
      EXPECT_EQ(result.shape(), c.shape);
      result.release();
    }
    input.release();
  }
}

TEST(NNUtilsStatics, DefaultsAndInit) {
  EXPECT_FALSE(NNUtils::debug.load());
  EXPECT_EQ(NNUtils::byteLoader("no such network.tsx"), nullptr);
  std::vector<std::string> args{"catalog.pndd"};
  NNUtils::init(args);
  EXPECT_EQ(NNUtils::getAccelerator(), nullptr) << "no back-end option: the processor";
  EXPECT_EQ(args, std::vector<std::string>{"catalog.pndd"});
}

// The option is taken out of the caller's own list, so the shell then finds
// the catalog as the first remaining argument.  "-coreml" needs no device.
TEST(NNUtilsStatics, InitRemovesTheBackEndOptionFromTheCallersList) {
  std::vector<std::string> args{"-coreml", "cat.crvs"};
  NNUtils::init(args);
  EXPECT_EQ(args, std::vector<std::string>{"cat.crvs"});
  EXPECT_NE(NNUtils::getAccelerator(), nullptr);
  NNUtils::setAccelerator(nullptr);
  EXPECT_EQ(NNUtils::getAccelerator(), nullptr);
}
