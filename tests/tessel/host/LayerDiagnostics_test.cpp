// The layer diagnostics: timing and range lines, reference dumps and the
// element-wise comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ModelTestSupport.h"

using namespace modeltest;
using tensortest::f32;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Switches on one of Layer's diagnostic outputs, passes a tensor to debugLayer and compares the
// printed text exactly. The switches are static and outlive a test, so TearDown turns them off for
// the tests that follow.
class Diagnostics : public ModelTest {
 protected:
  void TearDown() override {
    Layer::showRange = false;
    Layer::makeReference = false;
    Layer::checkReference = false;
    if (Layer::showTimes()) Layer::set_showTimes(false);
    // The base class cleans up last, with all diagnostics already off.
    ModelTest::TearDown();
  }
  std::string debugLines(Layer& layer, const Tensor& t) {
    // The framework allows one capture of stdout at a time, so each start needs its matching
    // GetCapturedStdout. A call expected to throw should go to debugLayer directly, as an
    // exception would skip the second half.
    CaptureStdout();
    layer.debugLayer(t);
    return GetCapturedStdout();
  }
};

}  // namespace

TEST_F(Diagnostics, Fmt) {
  EXPECT_EQ(Layer::fmt(0.0005), "0.0005");
  // Digits after the fifth decimal are cut, not rounded: rounding would give 1.23457.
  EXPECT_EQ(Layer::fmt(1.234569), "1.23456");
  EXPECT_EQ(Layer::fmt(-1.234569), "-1.23456");
  EXPECT_EQ(Layer::fmt(12), "12");
}

TEST_F(Diagnostics, TimingLines) {
  CropLayer a(nullptr, "a", nullptr);
  EXPECT_TRUE(Layer::set_showTimes(true));
  EXPECT_EQ(Layer::totalTime, 0.0);
  const Tensor four = keep(f32(std::vector<float>(144, 1.0f), {1, 8, 6, 3}));
  // The shape {1, 8, 6, 3} is printed without its leading 1 and with 8 and 6 exchanged. The tensor
  // with two axes below gets a line without a shape.
  EXPECT_EQ(debugLines(a, four), " [6,8,3]\t0 Layer(a) (0)\n");
  const Tensor two = keep(f32({1, 2, 3, 4, 5, 6}, {2, 3}));
  EXPECT_EQ(debugLines(a, two), " Layer(a) 0ms\n");
  EXPECT_EQ(debugLines(a, Tensor()), " Layer(a) null 0ms\n");
}

TEST_F(Diagnostics, RangeLines) {
  BareLayer a(nullptr, "a");
  Layer::showRange = true;
  EXPECT_EQ(debugLines(a, keep(f32({-1.234569f, 0, 2, 0.0005f, 1, 3}, {2, 3}))), " [2,3] a:-1.23456...3\n");
  // Here the small numbers are not cut to five decimals. They show the float 0.0002f widened to
  // double, which is slightly below 0.0002.
  EXPECT_EQ(debugLines(a, keep(f32({0.0005f, 0.0002f}, {1, 1, 2}))), " [1,1,2] a:0.000199999994947575...0.000500000023748726\n");
  EXPECT_EQ(debugLines(a, Tensor()), "a---\n");
}

TEST_F(Diagnostics, ReferencesAreWrittenAndReadBack) {
  const auto saved = std::filesystem::current_path();
  const auto dir = std::filesystem::temp_directory_path() / ("corvane_ref_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "reference");
  // Reference paths are relative, so the test works in a directory of its own, with "reference"
  // already created inside it.
  std::filesystem::current_path(dir);
  BareLayer a(nullptr, "block/1 x");
  Layer::makeReference = true;
  // With both switches on, the layer writes its file first and then compares against it.
  Layer::checkReference = true;
  const Tensor t = keep(f32({1, 2, 3, 4, 5, 6}, {2, 3}));
  EXPECT_EQ(debugLines(a, t), "") << "compared equal with itself";
  EXPECT_TRUE(std::filesystem::exists("reference/block_1 x.tqx"));
  Layer::makeReference = false;
  // Writing is off, so the file still holds 1 to 6. The position is printed with the last axis
  // first: in rows of 3, element 5 is at column 2 of row 1, hence [2,1].
  EXPECT_EQ(debugLines(a, keep(f32({1, 2, 3, 4, 5, 9}, {2, 3}))),
            "## First error at 5 : [2,1]/[2,3], ref=6 got=9\n## Error Layer(block/1 x) - different elements 1/6\n");

  // Only the separators change, so every file lies directly inside
  // "reference/" and keeps the rest of its layer's name.
  Layer::makeReference = true;
  const struct {
    const char* name;
    const char* file;
  } names[] = {{"..", "...tqx"},
               {"../../up", ".._.._up.tqx"},
               {"a\\b", "a_b.tqx"},
               {"conv:0 (7x7)", "conv:0 (7x7).tqx"},
               {"res2a_branch2a", "res2a_branch2a.tqx"}};
  for (const auto& n : names) {
    BareLayer layer(nullptr, n.name);
    EXPECT_EQ(layer.referencePath(), std::string("reference/") + n.file) << n.name;
    // Checking is still on, so empty output also means that the file was found under this name and
    // read back equal.
    EXPECT_EQ(debugLines(layer, t), "") << n.name;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path("reference") / n.file)) << n.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.parent_path().parent_path() / "up.tqx"));
  Layer::makeReference = false;
  BareLayer missing(nullptr, "missing");
  EXPECT_ANY_THROW(missing.debugLayer(t));
  // Leaves the directory before it is removed, and gives later tests their old working directory
  // back.
  std::filesystem::current_path(saved);
  std::filesystem::remove_all(dir);
}

TEST_F(Diagnostics, Comparison) {
  BareLayer a(nullptr, "a");
  const Tensor ref = keep(f32({1, 2, 3, 4, 5, 6}, {2, 3}));
  const Tensor got = keep(f32({1, 2, 3, 4, 5, 6.5f}, {2, 3}));
  CaptureStdout();
  a.compareLayers(ref, got);
  EXPECT_EQ(GetCapturedStdout(),
            "## First error at 5 : [2,1]/[2,3], ref=6 got=6.5\n## Error Layer(a) - different elements 1/6\n");
  // The same difference as above, now reported as ignored because the layer is marked as linked.
  a.linked = true;
  CaptureStdout();
  a.compareLayers(ref, got);
  EXPECT_EQ(GetCapturedStdout(), "## Ignore linked output error in Layer(a)\n");
  a.linked = false;
  CaptureStdout();
  a.compareLayers(ref, keep(f32({1, 2, 3, 4}, {4})));
  EXPECT_EQ(GetCapturedStdout(), "## Error - different element counts\n");
  CaptureStdout();
  // As a float, 6.001 is stored as about 6.0009999, so the difference from 6 is just under 0.001.
  a.compareLayers(ref, keep(f32({1, 2, 3, 4, 5, 6.001f}, {2, 3})));
  EXPECT_EQ(GetCapturedStdout(), "") << "a difference of 0.001 or less matches";
}
