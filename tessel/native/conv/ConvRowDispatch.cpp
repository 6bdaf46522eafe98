#include "tessel/native/conv/ConvRowDispatch.h"

#include "tessel/native/conv/Conv2DBase.h"

namespace tessel {

namespace {

int32_t directVolume(int32_t v) { return v == 144 || v == 288 || v == 576 || v == 1152 ? v : 0; }
int32_t directOutputs(int32_t c) { return c == 16 || c == 32 ? c : 0; }

int32_t pointwiseSize(ConvClass form, int32_t cin) {
  if (form == ConvClass::Conv2DAvx) {
    switch (cin) {
      case 16: case 24: case 32: case 40: case 48: case 64: case 128: case 256:
        return cin;
      default:
        return 0;
    }
  }
  switch (cin) {
    case 16: return 16;
    case 24: case 32: return 32;
    case 40: case 48: return 48;
    case 64: return 64;
    case 128: return 128;
    case 256: return 256;
    default: return 0;
  }
}

const char* kernelBaseName(ConvRowKernel k) {
  switch (k) {
    case ConvRowKernel::QuantPointwiseToF32: return "runQuantPointwiseRowsToF32";
    case ConvRowKernel::QuantPointwise: return "runQuantPointwiseRows";
    case ConvRowKernel::QuantDepthwise: return "runQuantDepthwiseRows";
    case ConvRowKernel::QuantStride2: return "runQuantStride2Rows";
    case ConvRowKernel::QuantRelu: return "runQuantReluRows";
    case ConvRowKernel::QuantDirect: return "runQuantDirectRows";
    case ConvRowKernel::QuantGeneric: return "runQuantGenericRows";
    case ConvRowKernel::PointwiseToU8: return "runPointwiseRowsToU8";
    case ConvRowKernel::DeconvToU8: return "runDeconvRowsToU8";
    case ConvRowKernel::DirectU8InToU8: return "runDirectU8InRowsToU8";
    case ConvRowKernel::DirectToU8: return "runDirectRowsToU8";
    case ConvRowKernel::Pointwise: return "runPointwiseRows";
    case ConvRowKernel::Deconv: return "runDeconvRows";
    case ConvRowKernel::DirectU8In: return "runDirectU8InRows";
    case ConvRowKernel::Direct: return "runDirectRows";
    case ConvRowKernel::WinogradToU8: return "runWinogradRowsToU8";
    case ConvRowKernel::Winograd: return "runWinogradRows";
  }
  return "?";
}

const char* className(ConvClass form) {
  switch (form) {
    case ConvClass::Conv2D: return "Conv2D";
    case ConvClass::Conv2DAvx: return "Conv2DAvx";
    case ConvClass::Conv2DWinograd: return "Conv2DWinograd";
    case ConvClass::Conv2DWinogradAvx: return "Conv2DWinogradAvx";
  }
  return "?";
}

std::string sizeText(int32_t size) { return size == 0 ? "Any" : std::to_string(size); }

}  // namespace

int64_t stride2WorkerBytes(int32_t inputChannels, int32_t outputWidth) {
  return int64_t{inputChannels / 3} * 32 * outputWidth;
}

int64_t reluWorkerBytes(int32_t inputChannels, int32_t outputHeight) {
  return (int64_t{outputHeight} + 2) * 3 * inputChannels;
}

namespace {

// The 8-bit rows of a UInt8-to-UInt8 layer (rows 2 to 9), each member
// taken only for the layers it computes.
ConvRowChoice selectQuantRows(const Conv2DBase& layer, ConvClass form, const ConvMemberFacts& facts) {
  using K = ConvRowKernel;
  const bool avx = form == ConvClass::Conv2DAvx;
  // Without AVX2 a Conv2DAvx layer runs the 128-bit members on its tables.
  const bool narrow = avx && !facts.wide8Bit;
  const ConvClass memberForm = narrow ? ConvClass::Conv2D : form;
  const ConvRowChoice generic{K::QuantGeneric, 0, 0, false};
  const int32_t cin = layer.inputChannels, cout = layer.outputChannels;
  const bool ordinary = !layer.isDepthwise && !layer.pointwiseWeights && !layer.deconvolution && facts.weightRows;
  const bool undilated = facts.dilationX == 1 && facts.dilationY == 1;
  const bool plain3x3 = ordinary && layer.kernelWidth == 3 && layer.kernelHeight == 3 && undilated;
  const bool unbounded = layer.cropX == 0 && layer.cropY == 0 && layer.maxOutputWidth == 0 &&
                         layer.maxOutputHeight == 0;

  // Row 2: the pointwise members read pixel (x, y) for output (x, y).
  if (layer.is1x1) {
    const bool fits = ordinary && layer.strideX == 1 && layer.strideY == 1 && layer.padX == 0 && layer.padY == 0 &&
                      unbounded && layer.outputWidth == layer.inputWidth && layer.outputHeight == layer.inputHeight;
    return fits ? ConvRowChoice{K::QuantPointwise, pointwiseSize(memberForm, cin), 0, narrow} : generic;
  }
  // Row 3: one channel per channel, windows without dilation.
  if (layer.isDepthwise)
    return !layer.pointwiseWeights && !layer.deconvolution && facts.weightRows && undilated
               ? ConvRowChoice{K::QuantDepthwise, 0, 0, false}
               : generic;
  if (!plain3x3) {
    // Row 4 and rows 5 to 9 all assume an ordinary 3x3 kernel.
    return generic;
  }
  const int32_t v = directVolume(cin * 9);
  const ConvRowChoice direct{K::QuantDirect, v, directOutputs(cout), narrow};
  // Row 4: both strides 2, 3 or 6 channels, whole channel groups, blocks.
  if ((layer.strideX == 2 || layer.strideY == 2) && layer.activation == ActivationRelu) {
    const bool groups = memberForm == ConvClass::Conv2D ? cout % 4 == 0 : cout % 8 == 0 && facts.packed8x4;
    const bool fits = layer.strideX == 2 && layer.strideY == 2 && (cin == 3 || cin == 6) && groups &&
                      facts.workerBytes >= stride2WorkerBytes(cin, layer.outputWidth);
    return fits ? ConvRowChoice{K::QuantStride2, cin == 3 ? 3 : 0, 0, narrow} : direct;
  }
  // Rows 5 to 9 of Conv2DAvx: the ReLU multiples read a column strip of
  // the whole image (one pixel of padding, the output the input's size).
  if (avx && cout % 8 == 0 && layer.activation == ActivationRelu && cin % 16 == 0) {
    const bool fits = !narrow && layer.strideX == 1 && layer.strideY == 1 && layer.padX == 1 && layer.padY == 1 &&
                      unbounded && layer.outputWidth == layer.inputWidth &&
                      layer.outputHeight == layer.inputHeight &&
                      facts.workerBytes >= reluWorkerBytes(cin, layer.outputHeight);
    if (fits) return {K::QuantRelu, v, 0, false};
  }
  return direct;
}

}  // namespace

ConvRowChoice selectConvRowKernel(const Conv2DBase& layer, ConvClass form, TensorType in, TensorType out,
                                  const ConvMemberFacts& facts) {
  using K = ConvRowKernel;
  if (form == ConvClass::Conv2DWinograd || form == ConvClass::Conv2DWinogradAvx)
    return {layer.activation == ActivationLogitsToAlpha ? K::WinogradToU8 : K::Winograd, 0, 0};
  const bool inU8 = in == TensorType::u8;
  const bool outU8 = out == TensorType::u8;
  // Row 1: codes into a Float32 buffer; the pointwise member where it fits.
  if (inU8 && layer.is1x1 && out == TensorType::f32 && layer.activation == ActivationLinear) {
    ConvRowChoice c = selectQuantRows(layer, form, facts);
    return c.kernel == K::QuantPointwise ? ConvRowChoice{K::QuantPointwiseToF32, 0, 0, false} : c;
  }
  if (inU8 && outU8) return selectQuantRows(layer, form, facts);
  // The UInt8-output rows write bytes: a Float32 buffer (a linked
  // concatenation) takes the Float32 rows, which store the activated values.
  const bool toU8 = layer.activation == ActivationLogitsToAlpha && outU8;
  // The pointwise rows read Float32 pixels in place and place them from
  // pixel padX on: stride 1, no negative padding, an output row of padX +
  // inputWidth + padX pixels, one kernel per output channel.  Every other
  // 1x1 layer (a depthwise one included) takes the direct rows.
  const bool pointwiseFits = layer.is1x1 && !layer.isDepthwise && !layer.pointwiseWeights && !inU8 &&
                             layer.strideX == 1 && layer.strideY == 1 && layer.padX >= 0 && layer.padY >= 0 &&
                             layer.outputWidth == 2 * layer.padX + layer.inputWidth;
  if (pointwiseFits) return {toU8 ? K::PointwiseToU8 : K::Pointwise, 0, 0};
  if (layer.deconvolution) return {toU8 ? K::DeconvToU8 : K::Deconv, 0, 0};
  if (inU8) return {toU8 ? K::DirectU8InToU8 : K::DirectU8In, 0, 0};
  return {toU8 ? K::DirectToU8 : K::Direct, 0, 0};
}

std::string convRowKernelName(ConvClass form, const ConvRowChoice& choice) {
  using K = ConvRowKernel;
  // The depthwise and generic 8-bit rows are one body that both direct
  // forms use; a narrow choice names the 128-bit member.
  std::string owner = choice.kernel == K::QuantDepthwise || choice.kernel == K::QuantGeneric || choice.narrow
                          ? "Conv2D"
                          : className(form);
  std::string name = owner + "::" + kernelBaseName(choice.kernel);
  switch (choice.kernel) {
    case K::QuantPointwise:
    case K::QuantStride2:
    case K::QuantRelu:
      return name + "<" + sizeText(choice.size0) + ">";
    case K::QuantDirect:
      return name + "<" + sizeText(choice.size0) + "," + sizeText(choice.size1) + ">";
    default:
      return name;
  }
}

}  // namespace tessel
