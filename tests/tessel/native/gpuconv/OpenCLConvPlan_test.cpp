// The build decision of the OpenCL convolution, row by row: variant,
// program and kernel function, the option text to the character, tiles,
// OVEC, flags, work sizes, arguments and the new thread count.
#include <gtest/gtest.h>

#include <string>

#include "GpuConvClang.h"
#include "GpuConvTestSupport.h"

namespace gpuconvtest {
namespace {

// One expected decision: layer, context and uint8 go in, the remaining columns are what
// planConvolution must answer. A layer lists its weights {outputs, kernel, kernel, inputs},
// stride, deconvolution, activation, two padding numbers, then source height and width. The sides
// are 64x64 when left out; the row ending in 64, 65 comes back as srcW=65 srcH=64.
struct PlanRow {
  const char* name;
  LayerShape layer;
  ContextFlags context;
  // Whether the input holds bytes. It adds INPUT_UINT8 to the options and leaves the variant
  // alone, as the paired rows with and without bytes show.
  bool uint8;
  // The variant depends on layer and context together. Weights {32,3,3,16} at stride 1 take
  // CONV2D_3x3 without subgroups but SUBGROUP_TILED_3X3 with them, and {32,5,5,16} takes
  // CONV2D_O8I8 on full precision but CONV2D_SIMPLE with half buffers.
  const char* define;
  // The function inside the program, which is not unique to a variant: SUBGROUP_TILED_3X3X4 and
  // SUBGROUP_TILED_3X3X6 both enter through Conv2D_3X3X3, and the plain variants share Conv2D.
  const char* kernel;
  // Compared to the character, double spaces and the repeated FP16_BUFFERS of the plain half rows
  // included. dMin is the first source offset of the filter and dMax one past the last. In
  // odd_sides_stride2, 33 outputs reach over 32 * 2 + 3 = 67 columns, two more than the 65 there
  // are, so one lies before the edge and dMin is -1. The 64 rows need 31 * 2 + 3 = 65, one more,
  // which lies after the end, hence dMinY=0.
  const char* options;
  // The order is the order of the kernel's parameters and differs between variants: the tiled 1x1
  // kernel takes inputs before srcW, O8I8 takes it after srcH. The tiled 3x3 kernel has inputs as
  // an argument for 128 channels, but for 16 the count is compiled in as INPUT0_FEATURE_NUM and
  // the argument disappears.
  const char* args;
  // The count after the decision, which can be lower than the one the context starts with. In
  // tiled1x1_i24_drops_to_8 the 24 inputs are no multiple of 16 and the plan ends at 8, while 32
  // inputs on the same context keep 16.
  int32_t threads;
  const char* sizes;  // "global / local", local "-" when left to the runtime
};

// Turns the work sizes into the text of the table's last column. Three dimensions with a local
// size give "64,11,16 / 1,1,16"; without one the text ends early, as in "64,64 / -". Only the
// first p.dimensions entries are read, so the others need no defined value.
std::string planSizes(const ConvPlan& p) {
  std::string text;
  for (uint32_t d = 0; d < p.dimensions; ++d) text += (d ? "," : "") + std::to_string(p.global[d]);
  text += " / ";
  if (!p.hasLocal) return text + "-";
  for (uint32_t d = 0; d < p.dimensions; ++d) text += (d ? "," : "") + std::to_string(p.local[d]);
  return text;
}

// Prints how many distinct option texts clang compiled.
class GpuConvClangCount : public ::testing::Environment {
 public:
  // Runs once, after the last test, when the set of compiled texts is complete. Texts that several
  // rows share are counted once.
  void TearDown() override {
    std::printf("clang checked %zu distinct option texts%s\n", gpuconvCompiledTexts().size(),
                gpuconvClangAvailable() ? "" : " (clang not found: none)");
  }
};
// The constant exists for its initialiser: it registers the environment during static
// initialisation, before the tests start. GoogleTest takes ownership of the object, so it must not
// be deleted here.
const ::testing::Environment* const kGpuConvClangCount =
    ::testing::AddGlobalTestEnvironment(new GpuConvClangCount);

// The global sizes can be checked by hand. O8I8 divides the output by its tile: 64 / 2 = 32 with
// TW=2, 64 / 4 = 16 with TW=4, and 30 / 2 = 15 in the padded row. The tiled 1x1 kernel treats all
// 64 * 64 = 4096 pixels as one line and divides by the thread count, giving 512 for 8 and 256 for
// 16. The tiled deconvolutions cover SRC_TX * SRC_TY, 17 * 17 = 289 or 9 * 9 = 81.
const PlanRow kPlanRows[] = {
    {"plain3x3_mode0", {{32,3,3,16},1,false,1}, kNoSubgroups, false, "CONV2D_3x3", "Conv2D",
     " -D INPUTS=16 -D OUTPUTS=32 -D OUTPUT_STRIDE=32 -D FX=3 -D FY=3 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=-1 -D dMax=2 -D OVEC=16 -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64", 8, "64,11,16 / 1,1,16"},
    {"tiled3x3_intel_small", {{32,3,3,16},1,false,1}, kIntel8, false, "SUBGROUP_TILED_3X3", "Conv2D_3x3",
     " -D FUNCTION_GEOM -D INPUT0_FEATURE_NUM=16 -D PADX=1 -D PADY=1  -D SMDNN_SUBGROUP_INTEL  -D THREAD_COUNT=8 -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=64 dstH=64 stride=32", 8, "16,16,32 / 1,1,8"},
    {"tiled3x3_intel_wide", {{32,3,3,128},1,false,1}, kIntel8, false, "SUBGROUP_TILED_3X3", "Conv2D_3x3",
     " -D FUNCTION_GEOM -D PADX=1 -D PADY=1  -D SMDNN_SUBGROUP_INTEL  -D THREAD_COUNT=8 -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 inputs=128 srcW=64 srcH=64 dstW=64 dstH=64 stride=32", 8, "16,16,32 / 1,1,8"},
    {"plain3x3_o12", {{12,3,3,8},1,false,0}, kNoSubgroups, false, "CONV2D_3x3", "Conv2D",
     " -D INPUTS=8 -D OUTPUTS=12 -D OUTPUT_STRIDE=12 -D FX=3 -D FY=3 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=-1 -D dMax=2 -D OVEC=2 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64", 8, "64,11,2 / 1,1,2"},
    {"plain3x3_bytes", {{12,3,3,4},1,false,0}, kNoSubgroups, true, "CONV2D_3x3", "Conv2D",
     " -D INPUTS=4 -D OUTPUTS=12 -D OUTPUT_STRIDE=12 -D FX=3 -D FY=3 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=-1 -D dMax=2 -D OVEC=2 -D INPUT_UINT8  -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64", 8, "64,11,2 / 1,1,2"},
    {"o8i8_5x5", {{32,5,5,16},1,false,3}, kNoSubgroups, false, "CONV2D_O8I8", "Conv2Do8i8",
     " -D FILTER_X=5 -D FILTER_Y=5  -D TW=2 -D TH=2  -D PAD_X=2 -D PAD_Y=2  -D ACTIVATION(x)=fmax(x,0.1f*x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 inputs=16 dstW=64 dstH=64 stride=32", 8, "32,32,32 / 1,1,8"},
    {"o8i8_half_takes_simple", {{32,5,5,16},1,false,3}, kLocal16Half, false, "CONV2D_SIMPLE", "Conv2D",
     " -D FP16_BUFFERS -D INPUTS=16 -D OUTPUTS=32 -D OUTPUT_STRIDE=32 -D FX=5 -D FY=5 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=-2 -D dMax=3 -D OVEC=16 -D FP16_BUFFERS  -D ACTIVATION(x)=fmax(x,0.1h*x) -D DestType=half",
     "input output weights bias offset=0 srcW=64 srcH=64", 16, "64,64 / -"},
    {"first3_mode0", {{32,3,3,3},2,false,1}, kNoSubgroups, false, "SUBGROUP_TILED_3X3X3", "Conv2D_3X3X3",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D FILL0=0.000000f -D FILL1=0.000000f -D FILL2=0.000000f -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=32 dstH=32 stride=32", 8, "11,6,32 / 1,1,8"},
    {"first3_mode0_bytes", {{32,3,3,3},2,false,1}, kNoSubgroups, true, "SUBGROUP_TILED_3X3X3", "Conv2D_3X3X3",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D INPUT_UINT8  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D FILL0=0.000000f -D FILL1=0.000000f -D FILL2=0.000000f -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=32 dstH=32 stride=32", 8, "11,6,32 / 1,1,8"},
    {"first3_local16", {{32,3,3,3},2,false,4}, kLocal16, false, "SUBGROUP_TILED_3X3X3", "Conv2D_3X3X3",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=16 -D FILL0=0.000000f -D FILL1=0.000000f -D FILL2=0.000000f -D ACTIVATION(x)=logitsToAlpha(x) -D DestType=uchar",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=32 dstH=32 stride=32", 16, "5,6,32 / 1,1,16"},
    {"first4_local16", {{32,3,3,4},2,false,1}, kLocal16, false, "SUBGROUP_TILED_3X3X4", "Conv2D_3X3X3",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D FILL0=0.000000f -D FILL1=0.000000f -D FILL2=0.000000f -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=32 dstH=32 stride=32", 8, "11,6,32 / 1,1,8"},
    {"first6_intel_half_bytes", {{16,3,3,6},2,false,5}, kIntel16Half, true, "SUBGROUP_TILED_3X3X6", "Conv2D_3X3X3",
     " -D FP16_BUFFERS -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D INPUT_UINT8  -D SMDNN_SUBGROUP_INTEL  -D THREAD_COUNT=8 -D FILL0=0.000000f -D FILL1=0.000000f -D FILL2=0.000000f -D TQX_FP16_WEIGHTS  -D ACTIVATION(x)=swish(x) -D DestType=half",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=32 dstH=32 stride=16", 8, "11,6,16 / 1,1,8"},
    {"first3_mode0_fp16", {{32,3,3,3},2,false,3}, kNoSubgroupsFp16, false, "SUBGROUP_TILED_3X3X3", "Conv2D_3X3X3",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D FILL0=0.000000f -D FILL1=0.000000f -D FILL2=0.000000f -D TQX_FP16_WEIGHTS  -D ACTIVATION(x)=fmax(x,0.1h*x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=32 dstH=32 stride=32", 8, "11,6,32 / 1,1,8"},
    {"tiled1x1_i24_drops_to_8", {{32,1,1,24},1,false,0}, kLocal16, false, "SUBGROUP_TILED_1X1", "Conv2D_1x1",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 inputs=24 srcW=64 srcH=64 dstW=64 dstH=64 stride=32", 8, "512,1,32 / 1,1,8"},
    {"tiled1x1_local16", {{64,1,1,32},1,false,2}, kLocal16, false, "SUBGROUP_TILED_1X1", "Conv2D_1x1",
     " -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=16 -D ACTIVATION(x)=sigmoid(x) -D DestType=float",
     "input output weights bias offset=0 inputs=32 srcW=64 srcH=64 dstW=64 dstH=64 stride=64", 16, "256,1,64 / 1,1,16"},
    {"tiled1x1_intel_half", {{64,1,1,32},1,false,1}, kIntel16Half, false, "SUBGROUP_TILED_1X1", "Conv2D_1x1",
     " -D FP16_BUFFERS -D FUNCTION_GEOM -D PADX=0 -D PADY=0  -D SMDNN_SUBGROUP_INTEL  -D THREAD_COUNT=16 -D TQX_FP16_WEIGHTS  -D ACTIVATION(x)=fmax(x,0.0h) -D DestType=half",
     "input output weights bias offset=0 inputs=32 srcW=64 srcH=64 dstW=64 dstH=64 stride=64", 16, "256,1,64 / 1,1,16"},
    {"pointwise_mode0_takes_o8i8", {{64,1,1,32},1,false,0}, kNoSubgroups, false, "CONV2D_O8I8", "Conv2Do8i8",
     " -D FILTER_X=1 -D FILTER_Y=1  -D TW=4 -D TH=4  -D PAD_X=0 -D PAD_Y=0  -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 inputs=32 dstW=64 dstH=64 stride=64", 8, "16,16,64 / 1,1,8"},
    {"plain1x1_strided_local", {{64,1,1,32},2,false,0}, kLocal16, false, "CONV2D_1x1", "Conv2D",
     " -D INPUTS=32 -D OUTPUTS=64 -D OUTPUT_STRIDE=64 -D FX=1 -D FY=1 -D STRIDE_X=2 -D STRIDE_Y=2 -D DEST_W=32 -D DEST_H=32 -D dMin=1 -D dMax=2 -D OVEC=32 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64", 16, "32,32 / -"},
    {"plain1x1_mode0", {{12, 1, 1, 4}, 1, false, 0}, kNoSubgroups, false, "CONV2D_1x1", "Conv2D",
     " -D INPUTS=4 -D OUTPUTS=12 -D OUTPUT_STRIDE=12 -D FX=1 -D FY=1 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=0 -D dMax=1 -D OVEC=0 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64", 8, "64,64 / -"},
    {"depthwise3x3_local", {{32,3,3},1,false,1}, kLocal16, false, "CONV2D_SIMPLE", "Conv2D",
     " -D INPUTS=32 -D OUTPUTS=32 -D OUTPUT_STRIDE=32 -D FX=3 -D FY=3 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=-1 -D dMax=2 -D OVEC=16 -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float -D DEPTHWISE",
     "input output weights bias offset=0 srcW=64 srcH=64", 16, "64,64 / -"},
    {"depthwise1x1_local", {{32,1,1},1,false,0}, kLocal16, false, "CONV2D_1x1", "Conv2D",
     " -D INPUTS=32 -D OUTPUTS=32 -D OUTPUT_STRIDE=32 -D FX=1 -D FY=1 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=0 -D dMax=1 -D OVEC=16 -D ACTIVATION(x)=(x) -D DestType=float -D DEPTHWISE",
     "input output weights bias offset=0 srcW=64 srcH=64", 16, "64,64 / -"},
    {"simple_half", {{8,3,3,8},2,false,0}, kLocal16Half, false, "CONV2D_SIMPLE", "Conv2D",
     " -D FP16_BUFFERS -D INPUTS=8 -D OUTPUTS=8 -D OUTPUT_STRIDE=8 -D FX=3 -D FY=3 -D STRIDE_X=2 -D STRIDE_Y=2 -D DEST_W=32 -D DEST_H=32 -D dMin=0 -D dMax=3 -D OVEC=4 -D FP16_BUFFERS  -D ACTIVATION(x)=(x) -D DestType=half",
     "input output weights bias offset=0 srcW=64 srcH=64", 8, "32,32 / -"},
    {"plain3x3_half", {{12,3,3,4},1,false,1}, kLocal16Half, false, "CONV2D_3x3", "Conv2D",
     " -D FP16_BUFFERS -D INPUTS=4 -D OUTPUTS=12 -D OUTPUT_STRIDE=12 -D FX=3 -D FY=3 -D STRIDE_X=1 -D STRIDE_Y=1 -D DEST_W=64 -D DEST_H=64 -D dMin=-1 -D dMax=2 -D OVEC=2 -D FP16_BUFFERS  -D ACTIVATION(x)=fmax(x,0.0h) -D DestType=half",
     "input output weights bias offset=0 srcW=64 srcH=64", 8, "64,11,2 / 1,1,2"},
    {"tiled3x3_local_small_dest", {{32,3,3,16},1,false,1,0,0,16,16}, kLocal16Half, false, "SUBGROUP_TILED_3X3", "Conv2D_3x3",
     " -D FP16_BUFFERS -D FUNCTION_GEOM -D INPUT0_FEATURE_NUM=16 -D PADX=1 -D PADY=1  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D TQX_FP16_WEIGHTS  -D ACTIVATION(x)=fmax(x,0.0h) -D DestType=half",
     "input output weights bias offset=0 srcW=16 srcH=16 dstW=16 dstH=16 stride=32", 8, "4,4,32 / 1,1,8"},
    {"tiled3x3_local_half", {{32,3,3,16},1,false,1}, kLocal16Half, false, "SUBGROUP_TILED_3X3", "Conv2D_3x3",
     " -D FP16_BUFFERS -D FUNCTION_GEOM -D INPUT0_FEATURE_NUM=16 -D PADX=1 -D PADY=1  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=16 -D TQX_FP16_WEIGHTS  -D ACTIVATION(x)=fmax(x,0.0h) -D DestType=half",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=64 dstH=64 stride=32", 16, "16,16,32 / 1,1,16"},
    {"tiled3x3_local_no_fp16", {{32,3,3,16},1,false,1}, kLocal16, false, "SUBGROUP_TILED_3X3", "Conv2D_3x3",
     " -D FUNCTION_GEOM -D INPUT0_FEATURE_NUM=16 -D PADX=1 -D PADY=1  -D SMDNN_SUBGROUP_LOCAL  -D THREAD_COUNT=8 -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float",
     "input output weights bias offset=0 srcW=64 srcH=64 dstW=64 dstH=64 stride=32", 8, "16,16,32 / 1,1,8"},
    {"deconv_mode0", {{8,4,4,16},2,true,0,0,0,16,16}, kNoSubgroups, false, "DECONV2D", "Deconv2D",
     " -D DEST_W=32 -D DEST_H=32 -D INPUTS=16 -D OUTPUTS=8 -D SRC_W=16 -D SRC_H=16 -D FILTER_X=4 -D FILTER_Y=4 -D SHIFT_X=1 -D SHIFT_Y=1 -D PAD_X=1 -D PAD_Y=1 -D SRC_TX=17 -D SRC_TY=17 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias", 8, "289,1,8 / 1,1,8"},
    {"deconv_intel", {{8,4,4,16},2,true,0,0,0,16,16}, kIntel8, false, "INTEL_DECONV2D", "Deconv2D",
     " -D DEST_W=32 -D DEST_H=32 -D INPUTS=16 -D OUTPUTS=8 -D SRC_W=16 -D SRC_H=16 -D FILTER_X=4 -D FILTER_Y=4 -D SHIFT_X=1 -D SHIFT_Y=1 -D PAD_X=1 -D PAD_Y=1 -D SRC_TX=17 -D SRC_TY=17 -D SMDNN_SUBGROUP_INTEL -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias", 8, "289,1,8 / 1,1,8"},
    {"deconv_local_half", {{8,4,4,16},2,true,0,0,0,16,16}, kLocal16Half, false, "DECONV2D", "Deconv2D",
     " -D FP16_BUFFERS -D DEST_W=32 -D DEST_H=32 -D INPUTS=16 -D OUTPUTS=8 -D SRC_W=16 -D SRC_H=16 -D FILTER_X=4 -D FILTER_Y=4 -D SHIFT_X=1 -D SHIFT_Y=1 -D PAD_X=1 -D PAD_Y=1 -D SRC_TX=17 -D SRC_TY=17 -D SMDNN_SUBGROUP_LOCAL -D TQX_FP16_WEIGHTS  -D ACTIVATION(x)=(x) -D DestType=half",
     "input output weights bias", 8, "289,1,8 / 1,1,8"},
    {"deconv_odd", {{8,4,4,12},2,true,0,0,0,16,16}, kNoSubgroups, false, "ODD_DECONV2D", "Deconv2D",
     " -D DEST_W=32 -D DEST_H=32 -D INPUTS=12 -D OUTPUTS=8 -D SRC_W=16 -D SRC_H=16 -D FILTER_X=4 -D FILTER_Y=4 -D SHIFT_X=1 -D SHIFT_Y=1 -D PAD_X=1 -D PAD_Y=1 -D SRC_TX=17 -D SRC_TY=17 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias", 8, "289 / -"},
    {"deconv_8881", {{1,16,16,16},8,true,2,0,0,8,8}, kNoSubgroups, false, "DECONV_8881", "Deconv2D",
     " -D DEST_W=64 -D DEST_H=64 -D INPUTS=16 -D OUTPUTS=1 -D SRC_W=8 -D SRC_H=8 -D FILTER_X=16 -D FILTER_Y=16 -D SHIFT_X=3 -D SHIFT_Y=3 -D PAD_X=4 -D PAD_Y=4 -D SRC_TX=9 -D SRC_TY=9 -D ACTIVATION(x)=sigmoid(x) -D DestType=float",
     "input output weights bias", 8, "81,8 / 1,8"},
    {"odd_sides_stride2", {{8,3,3,8},2,false,0,0,0,64,65}, kNoSubgroups, false, "CONV2D_SIMPLE", "Conv2D",
     " -D INPUTS=8 -D OUTPUTS=8 -D OUTPUT_STRIDE=8 -D FX=3 -D FY=3 -D STRIDE_X=2 -D STRIDE_Y=2 -D DEST_W=33 -D DEST_H=32 -D dMin=-1 -D dMax=2 -D OVEC=4 -D dMinY=0 -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=65 srcH=64", 8, "33,32 / -"},
    {"explicit_padding_o8i8", {{16,5,5,8},1,false,0,2,1,32,32}, kNoSubgroups, false, "CONV2D_O8I8", "Conv2Do8i8",
     " -D FILTER_X=5 -D FILTER_Y=5  -D TW=2 -D TH=2  -D PAD_X=1 -D PAD_Y=1  -D ACTIVATION(x)=(x) -D DestType=float",
     "input output weights bias offset=0 srcW=32 srcH=32 inputs=8 dstW=30 dstH=30 stride=16", 8, "15,15,16 / 1,1,8"},
};

class OpenCLConvPlanTable : public ::testing::TestWithParam<PlanRow> {};

// Builds a real layer from the row, lets gpuconvInput combine it with the context flags, and
// compares the whole plan. No device is involved, so subgroup and half-precision decisions can be
// tested on a machine that has neither. The checks are EXPECT, so one wrong row reports all its
// differing columns together.
TEST_P(OpenCLConvPlanTable, DecidesEveryForm) {
  const PlanRow& r = GetParam();
  Ref<tessel::Conv2D> layer = gpuconvLayer(r.layer);
  ConvPlan p = tessel::planConvolution(gpuconvInput(*layer, r.context, r.uint8));
  // The variant and the kernel are C strings; STREQ compares their text, where EQ would compare
  // addresses.
  EXPECT_STREQ(p.define, r.define);
  EXPECT_STREQ(p.kernel, r.kernel);
  EXPECT_EQ(p.options, r.options);
  EXPECT_EQ(p.describeArgs(), r.args);
  EXPECT_EQ(p.threadCount, r.threads);
  EXPECT_EQ(planSizes(p), r.sizes);
  // The text comparisons above run in any case. Where clang is found, the options must also
  // compile, which catches an expected text that matches the plan but is not valid for the kernel
  // source. An empty result means it compiled.
  if (gpuconvClangAvailable()) {
    EXPECT_EQ(gpuconvClangCheck(p), "");
  }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, OpenCLConvPlanTable, ::testing::ValuesIn(kPlanRows),
                         [](const ::testing::TestParamInfo<PlanRow>& info) { return std::string(info.param.name); });

// Every activation code in the three columns: half buffers, half weights
// without them, float.
TEST(OpenCLConvPlan, ActivationTexts) {
  // A context and a layer that together lead to one of the three precision forms. The activation
  // in the layer is left at its default, as the loop below sets it.
  struct Column {
    ContextFlags context;
    LayerShape layer;
  };
  const Column columns[3] = {
      {kLocal16Half, {{32, 3, 3, 16}, 1}},   // SUBGROUP_TILED_3X3, half buffers
      {kNoSubgroupsFp16, {{32, 3, 3, 3}, 2}},  // SUBGROUP_TILED_3X3X3, half weights
      {kNoSubgroups, {{32, 3, 3, 16}, 1}},      // CONV2D_3x3
  };
  // The first index is the activation code, the second the column. The middle column mixes two
  // precisions: constants carry the h suffix because the weights are half, yet DestType stays
  // float because the buffers are not. Code 4 gives uchar in all three, and codes 0, 2, 4 and 5
  // contain no constant, so only 1 and 3 show the suffix.
  const char* expected[6][3] = {
      {" -D ACTIVATION(x)=(x) -D DestType=half", " -D ACTIVATION(x)=(x) -D DestType=float",
       " -D ACTIVATION(x)=(x) -D DestType=float"},
      {" -D ACTIVATION(x)=fmax(x,0.0h) -D DestType=half", " -D ACTIVATION(x)=fmax(x,0.0h) -D DestType=float",
       " -D ACTIVATION(x)=fmax(x,0.0f) -D DestType=float"},
      {" -D ACTIVATION(x)=sigmoid(x) -D DestType=half", " -D ACTIVATION(x)=sigmoid(x) -D DestType=float",
       " -D ACTIVATION(x)=sigmoid(x) -D DestType=float"},
      {" -D ACTIVATION(x)=fmax(x,0.1h*x) -D DestType=half", " -D ACTIVATION(x)=fmax(x,0.1h*x) -D DestType=float",
       " -D ACTIVATION(x)=fmax(x,0.1f*x) -D DestType=float"},
      {" -D ACTIVATION(x)=logitsToAlpha(x) -D DestType=uchar", " -D ACTIVATION(x)=logitsToAlpha(x) -D DestType=uchar",
       " -D ACTIVATION(x)=logitsToAlpha(x) -D DestType=uchar"},
      {" -D ACTIVATION(x)=swish(x) -D DestType=half", " -D ACTIVATION(x)=swish(x) -D DestType=float",
       " -D ACTIVATION(x)=swish(x) -D DestType=float"},
  };
  for (int32_t code = 0; code < 6; ++code)
    for (int column = 0; column < 3; ++column) {
      // A copy, so the code set for this pass does not touch the shared column.
      LayerShape shape = columns[column].layer;
      shape.activation = code;
      Ref<tessel::Conv2D> layer = gpuconvLayer(shape);
      ConvPlan plan = tessel::planConvolution(gpuconvInput(*layer, columns[column].context));
      if (gpuconvClangAvailable()) {
        EXPECT_EQ(gpuconvClangCheck(plan), "");
      }
      const std::string& options = plan.options;
      std::string tail = expected[code][column];
      // Guards the substr below: with options shorter than the tail the unsigned difference would
      // wrap round to a huge position and substr would throw.
      ASSERT_GE(options.size(), tail.size());
      // The tail must close the text. That holds because no column is depthwise; such a layer
      // appends -D DEPTHWISE after DestType.
      EXPECT_EQ(options.substr(options.size() - tail.size()), tail) << "code " << code << " column " << column;
      // find returns the first occurrence, so finding it at the start of the tail proves that
      // ACTIVATION is defined exactly once.
      EXPECT_EQ(options.find(" -D ACTIVATION"), options.size() - tail.size());
    }
}

// Fills a plan input directly, without a layer, so that values can be tried that a layer might not
// accept. Kernel and strides are square. Source and destination are both 16x16 whatever the
// stride, although a deconvolution of stride 2 gives 32x32 in the table, so use it for checks on
// kernel and activation and not on sizes.
ConvPlanInput gpuconvRawInput(int32_t o, int32_t k, int32_t i, int32_t stride, bool deconvolution) {
  ConvPlanInput in;
  in.outputs = o;
  in.inputs = i;
  in.kernelWidth = in.kernelHeight = k;
  in.strideX = in.strideY = stride;
  in.deconvolution = deconvolution;
  in.sourceWidth = in.sourceHeight = 16;
  in.destWidth = in.destHeight = 16;
  in.outputStride = o;
  return in;
}

TEST(OpenCLConvPlan, Failures) {
  ConvPlanInput unknown = gpuconvRawInput(8, 3, 8, 1, false);
  // Codes 0 to 5 are the known ones. 6 is the first above them and -1 the first below; the field
  // is signed, so both ends need a check.
  unknown.activation = 6;
  EXPECT_EQ(failureOf([&] { tessel::planConvolution(unknown); }), "Conv2D - unknown activation");
  unknown.activation = -1;
  EXPECT_EQ(failureOf([&] { tessel::planConvolution(unknown); }), "Conv2D - unknown activation");
  // A deconvolution kernel that is not a whole number of taps per phase.
  ConvPlanInput bad = gpuconvRawInput(8, 3, 16, 2, true);
  // Stride 2 has two phases and a kernel of 3 cannot be shared evenly between them. The accepted
  // rows of the table can: 4 / 2 = 2 taps and 16 / 8 = 2 taps.
  EXPECT_EQ(failureOf([&] { tessel::planConvolution(bad); }), "Bad weight count");
  // Seven outputs do not fill a group of eight, so the plan takes its other path, and that one has
  // to refuse the kernel as well.
  bad.outputs = 7;  // the odd order
  EXPECT_EQ(failureOf([&] { tessel::planConvolution(bad); }), "Bad weight count");
}

// A layer linked into a concatenation as its second member: the offset is
// an argument of every variant, the stride compiled into the plain ones and
// an argument of the others.
TEST(OpenCLConvPlan, ConcatenationMember) {
  Ref<tessel::Conv2D> plain = gpuconvLayer({{16, 3, 3, 8}, 2});
  // A pixel of the joined output holds 48 channels: 32 from the members before this one and its
  // own 16. Both fields must be set before gpuconvInput reads the layer.
  plain->outputPixelStride = 48;
  plain->outputChannelOffset = 32;
  ConvPlan p = tessel::planConvolution(gpuconvInput(*plain, kNoSubgroups));
  EXPECT_STREQ(p.define, "CONV2D_SIMPLE");
  // The stride is part of the program text here, so a different concatenation width means a
  // different program, while a different offset only changes an argument.
  EXPECT_NE(p.options.find(" -D OUTPUT_STRIDE=48 "), std::string::npos);
  EXPECT_EQ(p.describeArgs(), "input output weights bias offset=32 srcW=64 srcH=64");

  Ref<tessel::Conv2D> tiled = gpuconvLayer({{16, 3, 3, 16}, 1});
  tiled->outputPixelStride = 48;
  tiled->outputChannelOffset = 32;
  // Stride 1, 16 inputs and a context with subgroups select the tiled variant. Its options do not
  // carry the stride, so the value 48 has to appear at the end of the argument list.
  p = tessel::planConvolution(gpuconvInput(*tiled, kLocal16));
  EXPECT_STREQ(p.define, "SUBGROUP_TILED_3X3");
  EXPECT_EQ(p.describeArgs(), "input output weights bias offset=32 srcW=64 srcH=64 dstW=64 dstH=64 stride=48");
}

// The thread count only drops, and a layer that starts at 8 stays there.
TEST(OpenCLConvPlan, ThreadCountNeverRises) {
  Ref<tessel::Conv2D> layer = gpuconvLayer({{32, 3, 3, 16}, 1, false, 0, 0, 0, 16, 16});
  // This context starts at 16 threads, so the 8 expected next is a real drop and not the starting
  // value.
  ConvPlanInput in = gpuconvInput(*layer, kLocal16Half);
  EXPECT_EQ(tessel::planConvolution(in).threadCount, 8);  // 256 outputs: below 2048
  // Plays the part of a layer that is rebuilt after an earlier drop: the count from the last plan
  // goes into the next one.
  in.threadCount = 8;
  // 64 * 64 = 4096 outputs are above the limit, and the row tiled3x3_local_half keeps 16 threads
  // for these weights at this size. The only thing that holds the result at 8 is the count passed
  // in.
  in.destWidth = in.destHeight = in.sourceWidth = in.sourceHeight = 64;
  EXPECT_EQ(tessel::planConvolution(in).threadCount, 8);
}

}  // namespace
}  // namespace gpuconvtest
