// The factory of every processor convolution.
#include "tessel/native/conv/CpuConvolutionFactory.h"

#include "tessel/native/conv/Conv2D.h"
#include "tessel/native/conv/Conv2DWinograd.h"
#include "tessel/native/core/ProcessorFeatures.h"
#include "tessel/native/graph/ConvolutionFactory.h"

namespace tessel {

// The answer depends on the arguments alone, the processor flag included, so either branch can be
// asked for on any machine. Null weights, or weights of another rank, leave winograd false and so
// end in a direct form.
ConvClass chooseConvolutionClass(bool processorHasAvx, int32_t strideY, int32_t strideX, bool deconvolution,
                                 const Tensor* weights, const Tensor* pointwiseWeights, bool allowWinograd,
                                 int32_t dilationX, int32_t dilationY, bool wantInt8) {
  bool winograd = false;
  int64_t out = 0, in = 0;
  if (allowWinograd && weights && weights->dims() == 4 && !pointwiseWeights && strideX == 1 && strideY == 1 &&
      !deconvolution && dilationX == 1 && dilationY == 1 && !wantInt8) {
    const Shape& s = weights->shape();
    out = s[0];
    in = s[3];
    winograd = s[1] == 3 && s[2] == 3 && out % 4 == 0 && in % 4 == 0;
  }
  if (processorHasAvx) {
    if (!winograd) return ConvClass::Conv2DAvx;
    // Counts that are multiples of 4 but not of 8 fall through to the 128-bit form even with AVX:
    // out = 12, in = 8 gives 12 % 8 = 4, hence Conv2DWinograd and not Conv2DAvx.
    if (out % 8 == 0 && in % 8 == 0) return ConvClass::Conv2DWinogradAvx;
  }
  return winograd ? ConvClass::Conv2DWinograd : ConvClass::Conv2D;
}

bool winogradPaddingFits(const Padding& padding) {
  return padding.mode == PadSame || (padding.mode == PadCustom && padding.amount == 1);
}

Layer* createCpuConv2DAs(ConvClass form, int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
                         const Padding& padding, Tensor* weights, Tensor* pointwiseWeights, Tensor* bias,
                         int32_t dilationX, int32_t dilationY) {
  // The Winograd cases drop the strides, the dilations, the deconvolution flag and the pointwise
  // weights without checking them. A caller that picks `form` itself must therefore keep to the
  // conditions of chooseConvolutionClass and winogradPaddingFits, or the layer computes something
  // other than what was asked.
  switch (form) {
    case ConvClass::Conv2DWinogradAvx:
      return new Conv2DWinogradAvx(activation, padding, weights, bias);
    case ConvClass::Conv2DWinograd:
      return new Conv2DWinograd(activation, padding, weights, bias);
    case ConvClass::Conv2DAvx:
      return new Conv2DAvx(strideY, strideX, deconvolution, activation, padding, weights, pointwiseWeights, bias,
                           dilationX, dilationY);
    case ConvClass::Conv2D:
      break;
  }
  return new Conv2D(strideY, strideX, deconvolution, activation, padding, weights, pointwiseWeights, bias,
                    dilationX, dilationY);
}

Layer* createCpuConv2D(int32_t strideY, int32_t strideX, bool deconvolution, int32_t activation,
                       const Padding& padding, Tensor* weights, Tensor* pointwiseWeights, Tensor* bias,
                       bool allowWinograd, int32_t dilationX, int32_t dilationY, bool wantInt8) {
  // chooseConvolutionClass has no padding parameter, so the padding test is folded into
  // allowWinograd. Custom padding 0 on a 3x3 kernel thus gets a direct form. wantInt8 steers the
  // choice only and is not handed to the layer.
  ConvClass form = chooseConvolutionClass(cpuHasAvx(), strideY, strideX, deconvolution, weights, pointwiseWeights,
                                          allowWinograd && winogradPaddingFits(padding), dilationX, dilationY,
                                          wantInt8);
  return createCpuConv2DAs(form, strideY, strideX, deconvolution, activation, padding, weights, pointwiseWeights,
                           bias, dilationX, dilationY);
}

}  // namespace tessel
