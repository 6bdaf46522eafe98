/*
 * Plans an OpenCL convolution in stages that feed one another. convPlanInputOf copies the layer's
 * fields, the caller adds the context flags, and planConvolution settles the thread count, picks a
 * variant and reads its names from the variant table. It then checks the weight count, writes the
 * option text, and derives the work sizes and argument list. Later stages read what earlier ones
 * stored in the plan (thread count, tiles, OVEC, half weights), so their order matters. Nothing
 * here calls OpenCL; bad input ends in throwToHost.
 */
#include "tessel/native/gpu/OpenCLConvPlan.h"

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/conv/Conv2DBase.h"
#include "tessel/native/conv/ConvMessages.h"

namespace tessel {

namespace {

// Kernel names repeat between rows (four rows share "Deconv2D"), so it is the define that tells
// such variants apart when the program is built.
struct VariantRow {
  ConvVariant variant;
  const char* define;
  ConvProgram program;
  const char* kernel;
};

// One row per variant, in enumeration order.
constexpr VariantRow kVariantRows[] = {
    {ConvVariant::Deconv8881, "DECONV_8881", ConvProgram::Deconvolution, "Deconv2D"},
    {ConvVariant::OddDeconv, "ODD_DECONV2D", ConvProgram::Deconvolution, "Deconv2D"},
    {ConvVariant::IntelDeconv, "INTEL_DECONV2D", ConvProgram::Deconvolution, "Deconv2D"},
    {ConvVariant::Deconv, "DECONV2D", ConvProgram::Deconvolution, "Deconv2D"},
    {ConvVariant::O8I8, "CONV2D_O8I8", ConvProgram::Direct, "Conv2Do8i8"},
    {ConvVariant::Subgroup1x1, "SUBGROUP_TILED_1X1", ConvProgram::Subgroup, "Conv2D_1x1"},
    {ConvVariant::Subgroup3x3x3, "SUBGROUP_TILED_3X3X3", ConvProgram::Subgroup, "Conv2D_3X3X3"},
    {ConvVariant::Subgroup3x3x4, "SUBGROUP_TILED_3X3X4", ConvProgram::Subgroup, "Conv2D_3X3X3"},
    {ConvVariant::Subgroup3x3x6, "SUBGROUP_TILED_3X3X6", ConvProgram::Subgroup, "Conv2D_3X3X3"},
    {ConvVariant::Subgroup3x3, "SUBGROUP_TILED_3X3", ConvProgram::Subgroup, "Conv2D_3x3"},
    {ConvVariant::Plain3x3, "CONV2D_3x3", ConvProgram::Direct, "Conv2D"},
    {ConvVariant::Plain1x1, "CONV2D_1x1", ConvProgram::Direct, "Conv2D"},
    {ConvVariant::PlainSimple, "CONV2D_SIMPLE", ConvProgram::Direct, "Conv2D"},
};

// Indexes by enumerator value with no search or bounds check, so a row's position must equal its
// variant's value. Subgroup1x1 has the value 5 and must stay the sixth row; a variant added to the
// enumeration needs its row at the same place.
const VariantRow& rowOf(ConvVariant v) { return kVariantRows[static_cast<int32_t>(v)]; }

// These three tests are range comparisons on the enumeration: values 0 to 3 are deconvolutions, 6
// to 8 the first-layer variants, and 10 upwards the plain ones. Reordering the enumeration changes
// their answers.
bool isDeconvolution(ConvVariant v) { return v <= ConvVariant::Deconv; }
bool isPlain(ConvVariant v) { return v >= ConvVariant::Plain3x3; }
bool isFirstLayer(ConvVariant v) { return v >= ConvVariant::Subgroup3x3x3 && v <= ConvVariant::Subgroup3x3x6; }

// Rounds up for a non-negative a and a positive b, so a partial tile at the edge still gets a work
// item: 10 pixels in tiles of 4 give 13 / 4 = 3.
size_t ceilDiv(int64_t a, int64_t b) { return static_cast<size_t>((a + b - 1) / b); }

// The activation and destination type: the half column under useHalf,
// the half-weights column without it, else the float column.
std::string activationText(int32_t code, bool useHalf, bool halfWeights) {
  // Rows are indexed by activation code without a check; planConvolution rejects codes outside 0
  // to 5 before it calls this.
  static const char* const kActivation[6][3] = {
      {"(x)", "(x)", "(x)"},
      {"fmax(x,0.0h)", "fmax(x,0.0h)", "fmax(x,0.0f)"},
      {"sigmoid(x)", "sigmoid(x)", "sigmoid(x)"},
      {"fmax(x,0.1h*x)", "fmax(x,0.1h*x)", "fmax(x,0.1f*x)"},
      {"logitsToAlpha(x)", "logitsToAlpha(x)", "logitsToAlpha(x)"},
      {"swish(x)", "swish(x)", "swish(x)"},
  };
  int32_t column = useHalf ? 0 : halfWeights ? 1 : 2;
  // Code 4 writes bytes whatever the precision. Half weights alone change the literals in the
  // activation but leave the destination float.
  const char* dest = code == 4 ? "uchar" : useHalf ? "half" : "float";
  return std::string(" -D ACTIVATION(x)=") + kActivation[code][column] + " -D DestType=" + dest;
}

}  // namespace

const char* convVariantDefine(ConvVariant v) { return rowOf(v).define; }
const char* convVariantKernel(ConvVariant v) { return rowOf(v).kernel; }
ConvProgram convVariantProgram(ConvVariant v) { return rowOf(v).program; }

// The context fields keep their defaults here. Planning with subgroupMode still 0 rules out the
// tiled 1x1 and 3x3 variants, though the first-layer ones can still be chosen.
ConvPlanInput convPlanInputOf(const Conv2DBase& layer) {
  ConvPlanInput in;
  in.inputs = layer.inputChannels;
  in.outputs = layer.outputChannels;
  in.kernelWidth = layer.kernelWidth;
  in.kernelHeight = layer.kernelHeight;
  in.strideX = layer.strideX;
  in.strideY = layer.strideY;
  in.strideXShift = layer.strideXShift;
  in.strideYShift = layer.strideYShift;
  in.deconvolution = layer.deconvolution;
  in.depthwise = layer.isDepthwise;
  in.activation = layer.activation;
  in.padLeft = layer.padX;
  in.padTop = layer.padY;
  in.sourceWidth = layer.inputWidth;
  in.sourceHeight = layer.inputHeight;
  in.destWidth = layer.outputWidth;
  in.destHeight = layer.outputHeight;
  in.outputStride = layer.outputPixelStride;
  in.outputOffset = layer.outputChannelOffset;
  for (int c = 0; c < 3; ++c) in.fill[c] = layer.fillValues[c];
  return in;
}

std::string ConvPlan::describeArgs() const {
  std::string text;
  for (const ConvArg& a : args) {
    if (!text.empty()) text += ' ';
    text += a.name;
    if (a.kind == ConvArg::Int) text += "=" + std::to_string(a.value);
  }
  return text;
}

ConvPlan planConvolution(const ConvPlanInput& in) {
  const int32_t I = in.inputs, O = in.outputs, KW = in.kernelWidth, KH = in.kernelHeight;
  const int32_t SX = in.strideX, SY = in.strideY, mode = in.subgroupMode;
  const bool stride1 = SX == 1 && SY == 1, kernel3 = KW == 3 && KH == 3, oneByOne = KW * KH == 1;
  ConvPlan p;

  // Vector width of the plain 3x3 kernel and the thread count.
  p.ovec = O % 64 == 0 ? 32 : O % 32 == 0 ? 16 : O % 16 == 0 ? 8 : O % 8 == 0 ? 4 : 0;
  // A context without subgroups reports subgroup size 0; its layers (the
  // first-layer variants run there too) work in groups of 8.
  int32_t T = in.threadCount == 16 ? 16 : 8;
  // Bit 8 set means the channel count does not split into groups of 16: 24 channels are one and a
  // half groups of 16 but three of 8.
  if (T == 16 && ((I & 8) || (O & 8))) T = 8;

  // The decision flags.  Depthwise and strided 1x1 layers stay out of the
  // tiled 1x1 variant, whose weights are 4-D and whose kernel has no stride.
  const bool tiled1x1 = oneByOne && I % T == 0 && O % T == 0 && mode != 0 && !in.depthwise && stride1;
  // Testing for multiples of 8 is enough even when T is 16, because the step above has already
  // lowered T if either count had bit 8 set. O / T therefore leaves no remainder.
  const bool tiled3x3 = stride1 && kernel3 && I % 8 == 0 && O % 8 == 0 && mode != 0 && !in.depthwise;
  const bool plain3x3 = stride1 && kernel3 && I % 4 == 0 && O % 4 == 0 && !in.depthwise;
  // OVEC is also a work size for Plain3x3, so it must not stay 0. With O = 12 none of the divisors
  // above match, and this makes it 2.
  if (plain3x3 && p.ovec == 0) p.ovec = 2;
  bool o8i8 = !in.deconvolution && !tiled1x1 && !tiled3x3 && !plain3x3 && O % 8 == 0 && I % 8 == 0 && stride1 &&
              !in.depthwise;
  // The single output matters to the weight order too: the Deconv8881 nest visits output 0 only.
  p.is8881 = in.deconvolution && O == 1 && I % 8 == 0 && SX == 8 && SY == 8 && KW == 16 && KH == 16;
  // Needs no subgroup mode, unlike the two tiled flags. O being a multiple of 16 gives whole
  // output blocks for either thread count.
  const bool firstLayer = kernel3 && O % 16 == 0 && SX == 2 && SY == 2 && !in.depthwise;
  const bool x3 = firstLayer && I == 3, x4 = firstLayer && I == 4, x6 = firstLayer && I == 6;
  // Small outputs drop to 8 threads: 45x45 is 2025 pixels and drops, while 64x32 is 2048 and keeps
  // 16 if fp16 is present. The 64-bit product avoids overflow. Lowering T here cannot upset
  // tiled1x1, which was tested against the old T, because these cases all have 3x3 kernels.
  if (T == 16 && (x4 || x6 || (tiled3x3 && (int64_t{in.destWidth} * in.destHeight < 2048 || !in.hasFp16)))) T = 8;
  p.threadCount = T;

  // The variant: the first row that applies.  O8I8 has no half form, so a
  // half-precision context takes the simple kernel instead.
  if (o8i8 && in.useHalf) {
    // Clearing the flag lets the chain below run on to its last two choices: a 1x1 kernel ends at
    // Plain1x1, any other at PlainSimple.
    o8i8 = false;
    p.halfFallback = true;
  }
  ConvVariant v;
  // The order of the tests carries meaning. Deconv8881 has one output and would otherwise match
  // OddDeconv, and every layer that satisfies tiled3x3 also satisfies plain3x3, so the more
  // special test comes first.
  if (in.deconvolution)
    v = p.is8881                       ? ConvVariant::Deconv8881
        : (I % 8 != 0 || O % 8 != 0) ? ConvVariant::OddDeconv
        : mode == 1                    ? ConvVariant::IntelDeconv
                                       : ConvVariant::Deconv;
  else if (o8i8)
    v = ConvVariant::O8I8;
  else if (tiled1x1)
    v = ConvVariant::Subgroup1x1;
  else if (x3)
    v = ConvVariant::Subgroup3x3x3;
  else if (x4)
    v = ConvVariant::Subgroup3x3x4;
  else if (x6)
    v = ConvVariant::Subgroup3x3x6;
  else if (tiled3x3)
    v = ConvVariant::Subgroup3x3;
  else if (plain3x3)
    v = ConvVariant::Plain3x3;
  else if (oneByOne)
    v = ConvVariant::Plain1x1;
  else
    v = ConvVariant::PlainSimple;
  p.variant = v;
  p.program = rowOf(v).program;
  p.define = rowOf(v).define;
  p.kernel = rowOf(v).kernel;
  p.aligned = in.deconvolution && I % 8 == 0 && O % 8 == 0;

  // The weight order, checked to cover every weight.
  p.weightOrder = in.deconvolution ? (p.is8881 ? ConvWeightOrder::Deconv8881
                                     : p.aligned ? ConvWeightOrder::DeconvAligned
                                                 : ConvWeightOrder::DeconvOdd)
                  : v == ConvVariant::O8I8        ? ConvWeightOrder::O8I8
                  : v == ConvVariant::Subgroup1x1 ? ConvWeightOrder::Subgroup1x1
                  : v == ConvVariant::Subgroup3x3 ? ConvWeightOrder::Subgroup3x3
                  : isFirstLayer(v)               ? ConvWeightOrder::Subgroup3x3xN
                                                  : ConvWeightOrder::Stored;
  // Uses the final T, since the blocked orders depend on it. The stored order counts 0 and passes.
  // A 5x5 deconvolution with stride 2 reaches only 4 of 5 taps on each axis, 16 of 25 weights, and
  // fails.
  int64_t written = convWeightOrderCount(p.weightOrder, in, T);
  if (written != 0 && written != int64_t{O} * KH * KW * I) throwToHost("Bad weight count");
  // Must come before activationText, which uses the code as an array index.
  if (in.activation < 0 || in.activation > 5) throwToHost("Conv2D - unknown activation");

  // The definitions.
  std::string& o = p.options;
  if (in.useHalf) o += " -D FP16_BUFFERS";
  if (isDeconvolution(v)) {
    const int32_t shX = in.strideXShift, shY = in.strideYShift;
    // Counts the stride-sized steps that the padded destination touches. With padLeft 4, width
    // 640, stride 8 and shift 3 this is (651 >> 3) - (4 >> 3) = 81, one more than 640 / 8 because
    // the padding moves the window across a step. The shifts stand in for division, so each stride
    // must equal 1 << shift.
    p.tileX = ((in.padLeft + in.destWidth + SX - 1) >> shX) - (in.padLeft >> shX);
    p.tileY = ((in.padTop + in.destHeight + SY - 1) >> shY) - (in.padTop >> shY);
    o += convFormat(" -D DEST_W=%d -D DEST_H=%d -D INPUTS=%d -D OUTPUTS=%d", in.destWidth, in.destHeight, I, O);
    o += convFormat(" -D SRC_W=%d -D SRC_H=%d", in.sourceWidth, in.sourceHeight);
    o += convFormat(" -D FILTER_X=%d -D FILTER_Y=%d -D SHIFT_X=%d -D SHIFT_Y=%d", KW, KH, shX, shY);
    o += convFormat(" -D PAD_X=%d -D PAD_Y=%d -D SRC_TX=%d -D SRC_TY=%d", in.padLeft, in.padTop, p.tileX, p.tileY);
    if (mode == 1) o += " -D SMDNN_SUBGROUP_INTEL";
    if (mode == 3) o += " -D SMDNN_SUBGROUP_LOCAL";
    if (mode != 0) {
      p.halfWeights = in.hasFp16;
      if (p.halfWeights) o += " -D TQX_FP16_WEIGHTS ";
    }
  } else if (v == ConvVariant::O8I8) {
    // The tile sizes go into the options as TW and TH and also divide the global size below, so
    // both uses must keep reading the same fields. A kernel 3 wide gives tiles of 4, one 5 wide
    // tiles of 2.
    p.tileX = KW < 4 ? 4 : 2;
    p.tileY = KH < 4 ? 4 : 2;
    o += convFormat(" -D FILTER_X=%d -D FILTER_Y=%d ", KW, KH);
    o += convFormat(" -D TW=%d -D TH=%d ", p.tileX, p.tileY);
    o += convFormat(" -D PAD_X=%d -D PAD_Y=%d ", in.padLeft, in.padTop);
  } else if (isPlain(v)) {
    // dMin and dMax lie KW apart: a kernel 3 wide with padding 1 gives -1 and 2.
    o += convFormat(
        " -D INPUTS=%d -D OUTPUTS=%d -D OUTPUT_STRIDE=%d -D FX=%d -D FY=%d -D STRIDE_X=%d -D STRIDE_Y=%d"
        " -D DEST_W=%d -D DEST_H=%d -D dMin=%d -D dMax=%d -D OVEC=%d",
        I, O, in.outputStride, KW, KH, SX, SY, in.destWidth, in.destHeight, -in.padLeft, KW - in.padLeft, p.ovec);
    // The vertical window start, when it is not the horizontal one.
    if (in.padTop != in.padLeft) o += convFormat(" -D dMinY=%d", -in.padTop);
    // Among the plain variants only Plain1x1 is built without this define.
    if (in.inputUInt8 && (v == ConvVariant::Plain3x3 || !oneByOne)) o += " -D INPUT_UINT8 ";
    if (in.useHalf) {
      o += " -D FP16_BUFFERS ";
      p.halfWeights = true;
    }
  } else {
    // Up to 64 inputs the tiled 3x3 kernel gets its input count compiled in; above that it arrives
    // as the "inputs" argument. The first-layer variants get neither.
    const bool smallTiled3x3 = v == ConvVariant::Subgroup3x3 && I <= 64;
    // False means the sizes are not in the options, so the argument section below passes them at
    // run time.
    p.geometryArgs = false;
    p.inputCountArg = !smallTiled3x3 && !isFirstLayer(v);
    if (v == ConvVariant::Subgroup3x3) p.tileX = p.tileY = 4;
    o += " -D FUNCTION_GEOM";
    if (smallTiled3x3) o += convFormat(" -D INPUT0_FEATURE_NUM=%d", I);
    o += convFormat(" -D PADX=%d -D PADY=%d ", in.padLeft, in.padTop);
    if (in.inputUInt8) o += " -D INPUT_UINT8 ";
    // First-layer variants need a subgroup define even in mode 0, and take the local one there; in
    // mode 1 they use Intel subgroups like the others.
    if (mode == 1)
      o += " -D SMDNN_SUBGROUP_INTEL ";
    else if (mode == 3 || isFirstLayer(v))
      o += " -D SMDNN_SUBGROUP_LOCAL ";
    o += convFormat(" -D THREAD_COUNT=%d", T);
    // The second f is literal text that makes each value a float constant: 0.5 becomes 0.500000f.
    if (isFirstLayer(v))
      o += convFormat(" -D FILL0=%ff -D FILL1=%ff -D FILL2=%ff", static_cast<double>(in.fill[0]),
                      static_cast<double>(in.fill[1]), static_cast<double>(in.fill[2]));
    // The exception keeps float weights for the tiled 3x3 kernel at 8 threads. A 32x32 output
    // falls under the 2048 limit above, so it gets float weights even with fp16, unless useHalf is
    // set.
    p.halfWeights = in.hasFp16 && !(v == ConvVariant::Subgroup3x3 && T == 8 && !in.useHalf);
    if (p.halfWeights) o += " -D TQX_FP16_WEIGHTS ";
  }
  // Comes after the branches because they decide halfWeights, which selects the activation column.
  o += activationText(in.activation, in.useHalf, p.halfWeights);
  if (in.depthwise) o += " -D DEPTHWISE";

  // Work sizes.
  auto sizes = [&p](uint32_t dims, std::initializer_list<size_t> global, std::initializer_list<size_t> local) {
    // Entries not listed keep the plan's default of 1. An empty local list leaves hasLocal false.
    p.dimensions = dims;
    size_t k = 0;
    for (size_t g : global) p.global[k++] = g;
    k = 0;
    for (size_t l : local) p.local[k++] = l;
    p.hasLocal = local.size() != 0;
  };
  const int64_t dW = in.destWidth, dH = in.destHeight;
  // Only the deconvolution cases read this; they flatten the tile grid into the first dimension.
  const size_t tiles = static_cast<size_t>(p.tileX) * static_cast<size_t>(p.tileY);
  // A multiple of T by construction, as the local size T in the third dimension requires.
  const size_t channelBlocks = static_cast<size_t>(T) * static_cast<size_t>(O / T);
  switch (v) {
    case ConvVariant::IntelDeconv:
    case ConvVariant::Deconv:
      sizes(3, {tiles, static_cast<size_t>(O / 8), 8}, {1, 1, 8});
      break;
    case ConvVariant::Deconv8881:
      sizes(2, {tiles, 8}, {1, 8});
      break;
    case ConvVariant::OddDeconv:
      sizes(1, {tiles}, {});
      break;
    case ConvVariant::O8I8:
      sizes(3, {ceilDiv(dW, p.tileX), ceilDiv(dH, p.tileY), static_cast<size_t>(O / 8 * 8)}, {1, 1, 8});
      break;
    case ConvVariant::Subgroup1x1:
      // Pixels are taken as one flat run cut into pieces of T, ignoring row ends: 10x10 pixels
      // with T = 8 give 13 pieces.
      sizes(3, {ceilDiv(dW * dH, T), 1, static_cast<size_t>(O)}, {1, 1, static_cast<size_t>(T)});
      break;
    case ConvVariant::Subgroup3x3x3:
    case ConvVariant::Subgroup3x3x4:
    case ConvVariant::Subgroup3x3x6:
      // Tiles are 6 high and 7 or 3 wide. A destination 112 wide needs 16 columns at 16 threads
      // and 38 at 8. Only the three-input variant can still have 16 here.
      sizes(3, {ceilDiv(dW, T == 16 ? 7 : 3), ceilDiv(dH, 6), channelBlocks}, {1, 1, static_cast<size_t>(T)});
      break;
    case ConvVariant::Subgroup3x3:
      sizes(3, {ceilDiv(dW, 4), ceilDiv(dH, 4), channelBlocks}, {1, 1, static_cast<size_t>(T)});
      break;
    case ConvVariant::Plain3x3:
      // Runs over the source size, not the destination, in strips of 6 pixels: a source 64 wide
      // gives 11. The third dimension is a single group of OVEC items.
      sizes(3, {static_cast<size_t>(in.sourceHeight), ceilDiv(in.sourceWidth, 6), static_cast<size_t>(p.ovec)},
            {1, 1, static_cast<size_t>(p.ovec)});
      break;
    case ConvVariant::Plain1x1:
    case ConvVariant::PlainSimple:
      sizes(2, {static_cast<size_t>(dW), static_cast<size_t>(dH)}, {});
      break;
  }

  // Arguments.
  auto arg = [&p](ConvArg::Kind kind, const char* name, int32_t value = 0) {
    p.args.push_back(ConvArg{kind, name, value});
  };
  // Push order is argument order. Deconvolutions stop after these four, since their sizes are
  // compiled into the options.
  arg(ConvArg::Input, "input");
  arg(ConvArg::Output, "output");
  arg(ConvArg::Weights, "weights");
  arg(ConvArg::Bias, "bias");
  if (!isDeconvolution(v)) arg(ConvArg::Int, "offset", in.outputOffset);
  if (p.inputCountArg) arg(ConvArg::Int, "inputs", I);
  if (!p.geometryArgs) {
    arg(ConvArg::Int, "srcW", in.sourceWidth);
    arg(ConvArg::Int, "srcH", in.sourceHeight);
    arg(ConvArg::Int, "dstW", in.destWidth);
    arg(ConvArg::Int, "dstH", in.destHeight);
    arg(ConvArg::Int, "stride", in.outputStride);
  }
  // Here the input count follows the source size, whereas the tiled variants take it before; the
  // two lists cannot be merged without changing argument positions.
  if (v == ConvVariant::O8I8) {
    arg(ConvArg::Int, "srcW", in.sourceWidth);
    arg(ConvArg::Int, "srcH", in.sourceHeight);
    arg(ConvArg::Int, "inputs", I);
    arg(ConvArg::Int, "dstW", in.destWidth);
    arg(ConvArg::Int, "dstH", in.destHeight);
    arg(ConvArg::Int, "stride", in.outputStride);
  }
  // The destination size and output stride are already in the options, so only the source size
  // remains.
  if (isPlain(v)) {
    arg(ConvArg::Int, "srcW", in.sourceWidth);
    arg(ConvArg::Int, "srcH", in.sourceHeight);
  }
  return p;
}

}  // namespace tessel
