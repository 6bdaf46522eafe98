/*
 * Sets up and tears down the two direct convolution forms, which differ here only in the form tag
 * and the pack width they ask for. Construction runs in a fixed order: the base checks and records
 * the tensors, the shared part stores the dilation, and the form's own constructor then picks the
 * packing and builds the weight layouts from it. The two queries at the end of the shared part
 * tell callers which input types the finished layer takes.
 */
#include "tessel/native/conv/Conv2D.h"

namespace tessel {

DirectConv2D::DirectConv2D(ConvClass form, int32_t strideY_, int32_t strideX_, bool deconvolution_,
                           int32_t activation_, Padding padding_, Tensor* weights_, Tensor* pointwise_,
                           Tensor* bias_, int32_t dilationX_, int32_t dilationY_)
    : Conv2DBase(strideY_, strideX_, deconvolution_, activation_, padding_, weights_, pointwise_, bias_),
      form_(form) {
  // Anything below 2, zero and negative values included, means no dilation and is stored as 1.
  dilationX = dilationX_ >= 2 ? dilationX_ : 1;
  dilationY = dilationY_ >= 2 ? dilationY_ : 1;
}

DirectConv2D::~DirectConv2D() {
  weightScale.clear();
  outputQuantization = nullptr;
  inputQuantization = nullptr;
  paddingRow = nullptr;
  floatBias = nullptr;
  qBias = nullptr;
  qReciprocal = nullptr;
  qMultiplier = nullptr;
  qWeights8x4 = nullptr;
  qWeights16 = nullptr;
  qWeights = nullptr;
}

// Packable: output channels a multiple of 4, no pointwise weights, no
// deconvolution, and not a 1x1 kernel over a channel count that is not a
// multiple of 4.  The 256-bit form packs runs of 8 unless a depthwise
// layer's channels are not a multiple of 8.
void DirectConv2D::finishConstruction(bool eightWidePacks) {
  bool packable = outputChannels % 4 == 0 && !pointwiseWeights && !deconvolution && (!is1x1 || is1x1In4);
  // A depthwise layer of 12 channels in the 256-bit form fails 12 % 8 and falls back to runs of 4;
  // with 16 channels it packs by 8.
  if (eightWidePacks && packable && (!isDepthwise || outputChannels % 8 == 0)) {
    pack8 = true;
    pack4 = false;
  } else {
    pack8 = false;
    pack4 = packable;
  }
  weightsChanged();
}

bool DirectConv2D::hasQuantization() const {
  // One maximum per output channel is required, so a partial list counts as no quantization.
  return quantMaximums().size() == static_cast<size_t>(outputChannels);
}

bool DirectConv2D::supportsUInt8Input() const {
  if (hasQuantization()) return true;
  return !is1x1 && !deconvolution && activation != ActivationLogitsToAlpha;
}

Conv2D::Conv2D(int32_t strideY_, int32_t strideX_, bool deconvolution_, int32_t activation_, Padding padding_,
               Tensor* weights_, Tensor* pointwise_, Tensor* bias_, int32_t dilationX_, int32_t dilationY_)
    : DirectConv2D(ConvClass::Conv2D, strideY_, strideX_, deconvolution_, activation_, padding_, weights_,
                   pointwise_, bias_, dilationX_, dilationY_) {
  finishConstruction(false);
}

Conv2DAvx::Conv2DAvx(int32_t strideY_, int32_t strideX_, bool deconvolution_, int32_t activation_,
                     Padding padding_, Tensor* weights_, Tensor* pointwise_, Tensor* bias_, int32_t dilationX_,
                     int32_t dilationY_)
    : DirectConv2D(ConvClass::Conv2DAvx, strideY_, strideX_, deconvolution_, activation_, padding_, weights_,
                   pointwise_, bias_, dilationX_, dilationY_) {
  finishConstruction(true);
}

}  // namespace tessel
