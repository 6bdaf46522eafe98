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

ConvRowChoice selectConvRowKernel(const Conv2DBase& layer, ConvClass form, TensorType in, TensorType out) {
  using K = ConvRowKernel;
  if (form == ConvClass::Conv2DWinograd || form == ConvClass::Conv2DWinogradAvx)
    return {layer.activation == ActivationLogitsToAlpha ? K::WinogradToU8 : K::Winograd, 0, 0};
  const bool avx = form == ConvClass::Conv2DAvx;
  const bool inU8 = in == TensorType::u8;
  const bool outU8 = out == TensorType::u8;
  const int32_t cin = layer.inputChannels;
  if (inU8 && layer.is1x1 && out == TensorType::f32 && layer.activation == ActivationLinear)
    return {K::QuantPointwiseToF32, 0, 0};
  if (inU8 && outU8) {
    if (layer.is1x1) return {K::QuantPointwise, pointwiseSize(form, cin), 0};
    if (layer.isDepthwise) return {K::QuantDepthwise, 0, 0};
    if ((layer.strideX == 2 || layer.strideY == 2) && layer.activation == ActivationRelu)
      return {K::QuantStride2, cin == 3 ? 3 : 0, 0};
    int32_t v = directVolume(cin * layer.kernelWidth * layer.kernelHeight);
    if (avx && layer.outputChannels % 8 == 0 && layer.activation == ActivationRelu && cin % 16 == 0)
      return {K::QuantRelu, v, 0};
    return {K::QuantDirect, v, directOutputs(layer.outputChannels)};
  }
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
  // The depthwise 8-bit rows are one body that both direct forms use.
  std::string owner = choice.kernel == K::QuantDepthwise ? "Conv2D" : className(form);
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
