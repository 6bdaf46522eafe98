// The OpenCL convolution on PoCL against the processor convolution: every
// variant reachable here (all but the Intel-subgroup and half forms), in
// mode 0 and, through the test mode, in mode 3 with 8 and 16 threads, each
// with the variant it reached asserted.  Prints the worst error/tolerance
// ratio per variant and the number of programs compiled.
#include <gtest/gtest.h>

#include "GpuConvDevice.h"

namespace gpuconvtest {
namespace {

// googletest runs an environment's TearDown after the last test has finished, which is why the
// report sits here and not in the fixture: a fixture's TearDown would print after each case. The
// class holds no data. gpuconvRunCase leaves its ratios in the process-wide map, and this class
// only reads them.
class GpuConvDeviceReport : public ::testing::Environment {
 public:
  // The map has an entry only for a variant with at least one case that passed the whole
  // comparison. gpuconvRunCase returns early on a wrong variant, a shape mismatch or a value out
  // of tolerance, so a failed case leaves no trace in these lines.
  void TearDown() override {
    // The printed ratios lie between 0 and 1, because twinWorstRatio turns anything larger into a
    // failure. A case with weights {32, 3, 3, 16} has 3*3*16 + 1 = 145 terms, so its bound is 290
    // * 2^-24, about 1.7e-5, times the sum of absolute terms; an error of a quarter of that prints
    // 0.2500. Activation 4 compares bytes, so there one byte off by one beside a rounding tie
    // already gives 1.0000.
    for (const auto& [variant, ratio] : gpuconvWorstRatios())
      std::printf("worst error/tolerance %-22s %.4f\n", variant.c_str(), ratio);
    // printf converts nothing by itself, so the cast is what makes the counter match %lld.
    std::printf("programs compiled from source: %lld\n",
                static_cast<long long>(tessel::ocl::programCacheCounters().sourceBuilds));
  }
};
// The initializer of this namespace-scope pointer does the registration before main, as an
// environment must be added before RUN_ALL_TESTS. googletest takes ownership of the object and
// deletes it, so nothing here may.
const ::testing::Environment* const kGpuConvDeviceReport =
    ::testing::AddGlobalTestEnvironment(new GpuConvDeviceReport);

// {weights, stride, deconvolution, activation, padding mode, amount, height, width[, vertical stride]}
const DeviceCase kDeviceCases[] = {
    // mode 0
    {"plain3x3", {{32, 3, 3, 16}, 1, false, 1, 0, 0, 20, 24}, 0, 0, false, "CONV2D_3x3", {}},
    {"plain3x3_o12_odd", {{12, 3, 3, 8}, 1, false, 2, 0, 0, 17, 19}, 0, 0, false, "CONV2D_3x3", {}},
    {"plain3x3_bytes", {{12, 3, 3, 4}, 1, false, 0, 0, 0, 17, 19}, 0, 0, true, "CONV2D_3x3", {}},
    {"plain3x3_pad2", {{8, 3, 3, 8}, 1, false, 3, 2, 2, 13, 12}, 0, 0, false, "CONV2D_3x3", {}},
    {"o8i8_pad1", {{16, 5, 5, 8}, 1, false, 3, 2, 1, 21, 22}, 0, 0, false, "CONV2D_O8I8", {}},
    {"o8i8_pointwise_pad1", {{16, 1, 1, 8}, 1, false, 5, 2, 1, 9, 11}, 0, 0, false, "CONV2D_O8I8", {}},
    {"first3_bytes_fill", {{16, 3, 3, 3}, 2, false, 4, 0, 0, 33, 31}, 0, 0, true, "SUBGROUP_TILED_3X3X3",
     {0.5f, -1.25f, 3.0f}},
    {"first3_float_odd", {{16, 3, 3, 3}, 2, false, 1, 0, 0, 33, 31}, 0, 0, false, "SUBGROUP_TILED_3X3X3", {}},
    {"first4_bytes", {{16, 3, 3, 4}, 2, false, 0, 0, 0, 24, 26}, 0, 0, true, "SUBGROUP_TILED_3X3X4", {}},
    {"first6_float_valid", {{16, 3, 3, 6}, 2, false, 5, 1, 0, 25, 24}, 0, 0, false, "SUBGROUP_TILED_3X3X6", {}},
    {"plain1x1", {{12, 1, 1, 4}, 1, false, 0, 0, 0, 10, 9}, 0, 0, false, "CONV2D_1x1", {}},
    {"depthwise_s2_odd", {{16, 3, 3}, 2, false, 1, 0, 0, 17, 15}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"simple_bytes_alpha", {{8, 3, 3, 3}, 1, false, 4, 0, 0, 14, 13}, 0, 0, true, "CONV2D_SIMPLE", {}},
    {"simple_s2_odd_side", {{8, 3, 3, 8}, 2, false, 0, 0, 0, 16, 17}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"deconv_aligned", {{8, 4, 4, 16}, 2, true, 0, 0, 0, 9, 10}, 0, 0, false, "DECONV2D", {}},
    {"deconv_odd_valid", {{3, 2, 2, 5}, 2, true, 3, 1, 0, 9, 7}, 0, 0, false, "ODD_DECONV2D", {}},
    {"deconv_8881", {{1, 16, 16, 8}, 8, true, 2, 0, 0, 6, 5}, 0, 0, false, "DECONV_8881", {}},
    // kernels taller than wide and wider than tall, strides that differ
    // between the axes: every variant must keep the two axes apart
    {"o8i8_tall_kernel", {{16, 5, 3, 8}, 1, false, 1, 0, 0, 13, 12}, 0, 0, false, "CONV2D_O8I8", {}},
    {"o8i8_row_kernel_pad1", {{8, 1, 3, 8}, 1, false, 0, 2, 1, 9, 11}, 0, 0, false, "CONV2D_O8I8", {}},
    {"simple_stride2x1", {{8, 3, 3, 8}, 2, false, 0, 0, 0, 13, 12, 1}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"simple_wide_kernel_stride1x2", {{12, 3, 5, 4}, 1, false, 3, 0, 0, 14, 11, 2}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"depthwise_stride1x2", {{16, 3, 3}, 1, false, 0, 0, 0, 12, 11, 2}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"plain1x1_stride2x1", {{12, 1, 1, 4}, 2, false, 0, 0, 0, 10, 9, 1}, 0, 0, false, "CONV2D_1x1", {}},
    {"deconv_wide_kernel", {{8, 2, 4, 16}, 2, true, 0, 0, 0, 7, 6}, 0, 0, false, "DECONV2D", {}},
    {"deconv_odd_tall_kernel", {{3, 4, 2, 5}, 2, true, 1, 1, 0, 7, 6}, 0, 0, false, "ODD_DECONV2D", {}},
    // one- and two-pixel images: every window but the centre is padding
    {"plain3x3_one_pixel", {{8, 3, 3, 8}, 1, false, 1, 0, 0, 1, 1}, 0, 0, false, "CONV2D_3x3", {}},
    {"plain3x3_one_row", {{12, 3, 3, 4}, 1, false, 3, 2, 1, 1, 3}, 0, 0, false, "CONV2D_3x3", {}},
    {"o8i8_one_pixel", {{16, 5, 5, 8}, 1, false, 0, 0, 0, 1, 1}, 0, 0, false, "CONV2D_O8I8", {}},
    {"first3_one_pixel_bytes", {{16, 3, 3, 3}, 2, false, 1, 0, 0, 1, 1}, 0, 0, true, "SUBGROUP_TILED_3X3X3",
     {0.5f, -1.25f, 3.0f}},
    {"first4_one_column", {{16, 3, 3, 4}, 2, false, 2, 0, 0, 3, 1}, 0, 0, false, "SUBGROUP_TILED_3X3X4", {}},
    {"plain1x1_one_pixel", {{12, 1, 1, 4}, 1, false, 0, 0, 0, 1, 1}, 0, 0, false, "CONV2D_1x1", {}},
    {"simple_s2_one_by_two", {{8, 3, 3, 8}, 2, false, 5, 0, 0, 1, 2}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"depthwise_two_by_one", {{16, 3, 3}, 2, false, 1, 0, 0, 2, 1}, 0, 0, false, "CONV2D_SIMPLE", {}},
    {"deconv_one_pixel", {{8, 4, 4, 16}, 2, true, 0, 0, 0, 1, 1}, 0, 0, false, "DECONV2D", {}},
    {"deconv_odd_one_pixel_valid", {{3, 2, 2, 5}, 2, true, 1, 1, 0, 1, 1}, 0, 0, false, "ODD_DECONV2D", {}},
    {"tiled3x3_t8_one_pixel", {{16, 3, 3, 8}, 1, false, 3, 0, 0, 1, 1}, 3, 8, false, "SUBGROUP_TILED_3X3", {}},
    {"tiled1x1_t16_one_pixel", {{32, 1, 1, 32}, 1, false, 1, 0, 0, 1, 1}, 3, 16, false, "SUBGROUP_TILED_1X1", {}},
    {"first6_t16_one_pixel", {{16, 3, 3, 6}, 2, false, 0, 0, 0, 1, 1}, 3, 16, true, "SUBGROUP_TILED_3X3X6", {}},
    // mode 3, 8 threads
    {"tiled1x1_t8", {{16, 1, 1, 8}, 1, false, 1, 0, 0, 11, 13}, 3, 8, false, "SUBGROUP_TILED_1X1", {}},
    {"tiled3x3_t8_valid", {{16, 3, 3, 8}, 1, false, 0, 1, 0, 14, 15}, 3, 8, false, "SUBGROUP_TILED_3X3", {}},
    {"first3_t8_bytes", {{16, 3, 3, 3}, 2, false, 4, 0, 0, 33, 31}, 3, 8, true, "SUBGROUP_TILED_3X3X3", {}},
    {"deconv_local", {{8, 4, 4, 16}, 2, true, 1, 0, 0, 9, 10}, 3, 8, false, "DECONV2D", {}},
    {"depthwise1x1_local", {{16, 1, 1}, 1, false, 0, 0, 0, 8, 8}, 3, 8, false, "CONV2D_1x1", {}},
    {"strided1x1_local", {{16, 1, 1, 8}, 1, false, 0, 0, 0, 11, 13, 2}, 3, 8, false, "CONV2D_1x1", {}},
    // mode 3, 16 threads
    {"tiled1x1_t16_pad1", {{32, 1, 1, 32}, 1, false, 2, 2, 1, 9, 10}, 3, 16, false, "SUBGROUP_TILED_1X1", {}},
    {"tiled3x3_wide_inputs", {{16, 3, 3, 72}, 1, false, 3, 2, 1, 11, 9}, 3, 16, false, "SUBGROUP_TILED_3X3", {}},
    {"first3_t16", {{32, 3, 3, 3}, 2, false, 5, 0, 0, 30, 29}, 3, 16, false, "SUBGROUP_TILED_3X3X3", {}},
    {"first6_t16_bytes", {{16, 3, 3, 6}, 2, false, 1, 0, 0, 20, 21}, 3, 16, true, "SUBGROUP_TILED_3X3X6", {}},
    {"deconv_odd_local", {{3, 4, 4, 5}, 2, true, 0, 0, 0, 7, 6}, 3, 16, false, "ODD_DECONV2D", {}},
    {"deconv_8881_local", {{1, 16, 16, 8}, 8, true, 1, 0, 0, 6, 5}, 3, 16, false, "DECONV_8881", {}},
};

// The fixture keeps no state. Contexts and ratios live in function statics that fill on first use,
// so cases can run in any order or alone under a filter.
class OpenCLConvDevice : public ::testing::TestWithParam<DeviceCase> {};

// gpuconvRunCase builds the device layer and the twin from the same seeded weights and bias, sets
// the fill values before the run, and checks the variant reached before it looks at any value. For
// bytes with a non-zero fill, the twin gets an input already padded with those values and runs
// with valid padding: for 16 output columns at stride 2 and kernel 3, 31 columns become 15*2 + 3 =
// 33.
TEST_P(OpenCLConvDevice, AgreesWithTheProcessorTwin) {
  // Needed in every mode, since the mode 3 contexts are created from this context's platform and
  // device. ASSERT leaves the test body here when it is null.
  ASSERT_TRUE(ocltest::pocl());
  // Comparing with the empty string puts the reason itself in the failure output, such as "reached
  // CONV2D_SIMPLE, not CONV2D_3x3".
  EXPECT_EQ(gpuconvRunCase(GetParam()), "");
}

// The case name becomes the end of the test name, as in
// Cases/OpenCLConvDevice.AgreesWithTheProcessorTwin/plain3x3. googletest requires these names to
// be unique and made of letters, digits and underscores, so a new row in the table needs a name of
// its own.
INSTANTIATE_TEST_SUITE_P(Cases, OpenCLConvDevice, ::testing::ValuesIn(kDeviceCases),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gpuconvtest
