/*
 * Exercises the comparison of layer outputs with stored reference files by matching the exact text
 * it prints. The fixture writes raw floats as name.dat into a folder of its own, points the
 * reference folder there and captures standard output around a check. Two tests call the check
 * directly; the third lets a model run trigger it. Nothing here is compiled when NDEBUG is
 * defined.
 */
#ifndef NDEBUG

#include "tessel/native/graph/ReferenceCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "GraphTestSupport.h"
#include "RunDoubles.h"

using namespace tessel;
using graphtest::failureOf;
using graphtest::floats;

namespace {
class ReferenceCheck : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("refcheck_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setReferenceFolder(dir_.string() + "/");
  }
  // The reference folder and the diagnostics switch outlive the fixture, so both are reset;
  // otherwise they would reach later tests in the same process.
  void TearDown() override {
    setReferenceFolder("");
    setLayerDiagnostics(false);
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const std::vector<float>& values) {
    std::FILE* f = std::fopen((dir_ / (name + ".dat")).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(values.data(), sizeof(float), values.size(), f);
    std::fclose(f);
  }
  std::string check(Ref<Tensor> t, const std::string& name) {
    testing::internal::CaptureStdout();
    checkReferenceOutput(std::move(t), name);
    return testing::internal::GetCapturedStdout();
  }
  std::filesystem::path dir_;
};
}  // namespace

TEST_F(ReferenceCheck, VerdictsOfTheComparison) {
  write("conv", {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(check(floats({1, 2, 3}, {1, 2, 3, 4, 5, 6}), "conv"), "Verified conv 1x2x3\n");
  write("zero", {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(check(floats({1, 2, 3}, {0, 0, 0, 0, 0.0001f, 0}), "zero"), "Verified zero 1x2x3\n");
  // 0.0001 still passes and 0.00011 does not. Element 4 is (0,1,1), as 1 * 3 + 1 = 4; the larger
  // difference in element 5 goes unreported, since only the first mismatch is printed.
  EXPECT_EQ(check(floats({1, 2, 3}, {0, 0, 0, 0, 0.00011f, 1}), "zero"), "Error zero(0,1,1): 0.000110\n");
  EXPECT_EQ(check(floats({1, 2, 3}, {1, 2, 3, 4, 5, 6}), "missing"), "Could not load missing\n");
}

TEST_F(ReferenceCheck, ShortFilesCompareAgainstZerosAndBadNamesAreRefused) {
  write("short", {1, 2});
  // The file holds two floats, 8 of the needed 12 bytes; the missing third value counts as 0 and
  // so matches.
  EXPECT_EQ(check(floats({1, 1, 3}, {1, 2, 0}), "short"),
            "Reference short is short: 8 of 12 bytes\nVerified short 1x1x3\n");
  EXPECT_EQ(check(floats({1, 1, 1}, {0}), "../short"), "Reference check - refused layer name ../short\n");
  EXPECT_EQ(check(floats({1, 1, 1}, {0}), "a\\b"), "Reference check - refused layer name a\\b\n");
  write("flat", {1, 2});
  EXPECT_EQ(failureOf([&] { checkReferenceOutput(floats({2}, {1, 2}), "flat"); }),
            "ShapeError requested shape 3, but has 1");
  // Without a file there is nothing to compare: only the load is reported.
  testing::internal::CaptureStdout();
  const std::string failure = failureOf([&] { checkReferenceOutput(floats({2}, {1, 2}), "flatmissing"); });
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not load flatmissing\n");
  EXPECT_EQ(failure, "");
}

TEST_F(ReferenceCheck, ModelRunChecksEveryComputedNodeWhenSwitchedOn) {
  graphtest::RunModel m;
  m.input();
  m.calc("A", {0}, 1);
  m.calc("B", {1}, 1);
  m.model->setOutputLayers({2});
  // A adds 1 to {1, 2}, which gives this file. B gets none, so its load message is the proof that
  // it was checked too.
  write("A", {2, 3});
  Ref<Tensor> in = floats({1, 1, 2}, {1, 2});
  testing::internal::CaptureStdout();
  m.model->run(in, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // diagnostics off
  setLayerDiagnostics(true);
  testing::internal::CaptureStdout();
  m.model->run(in, false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Verified A 1x1x2\nCould not load B\n");
}

#endif
