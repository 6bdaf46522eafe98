/*
 * Copies a layer's geometry, padding, activation and output placement into a new scalar job and
 * returns it by value. Dilation comes from the arguments, and the strides from the layer's row
 * stride methods instead of its fields.
 */
#include "tessel/native/conv/ConvScalarJob.h"

namespace tessel {

ScalarConvolutionJob scalarJobGeometry(const Conv2DBase& layer, int32_t dilationX, int32_t dilationY) {
  ScalarConvolutionJob j;
  j.kernelHeight = layer.kernelHeight;
  j.kernelWidth = layer.kernelWidth;
  j.inputChannels = layer.inputChannels;
  j.outputChannels = layer.outputChannels;
  j.strideX = layer.rowStrideX();
  j.strideY = layer.rowStrideY();
  j.dilationX = dilationX;
  j.dilationY = dilationY;
  j.padX = layer.padX;
  j.padY = layer.padY;
  j.inputWidth = layer.inputWidth;
  j.inputHeight = layer.inputHeight;
  j.outputWidth = layer.outputWidth;
  j.outputHeight = layer.outputHeight;
  j.destChannels = layer.outputPixelStride;
  j.channelOffset = layer.outputChannelOffset;
  j.activation = layer.activation;
  j.pointwiseInputChannels = layer.pointwiseInputChannels;
  j.deconvolution = layer.deconvolution;
  // Three-dimensional weights mark a depthwise layer; the tensor is dereferenced here, so it must
  // be set.
  j.depthwise = layer.weights->dims() == 3;
  return j;
}

}  // namespace tessel
