// Layer factories: each asks the accelerator first where the layer has an
// accelerator form, else builds the processor layer; the answer is a
// "Layer" handle owning one reference.
#include <string>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/graph/ConvolutionFactory.h"
#include "tessel/native/graph/ModelWrapper.h"
#include "tessel/native/layers/BilinearResize.h"
#include "tessel/native/layers/Concat.h"
#include "tessel/native/layers/Crop.h"
#include "tessel/native/layers/Eltwise.h"
#include "tessel/native/layers/GaussianExtract.h"
#include "tessel/native/layers/Pooling.h"
#include "tessel/native/layers/Reorg.h"
#include "tessel/native/layers/Softmax.h"
#include "tessel/native/layers/YoloLayer.h"
#include "tessel/native/prims/LayerSupport.h"

namespace tessel::prims::lay {

namespace {

// Offers to the accelerator (when given), else makes the processor layer.
template <class Offer, class Make>
hvalue build(Accelerator* accelerator, Offer offer, Make make) {
  // Null from the accelerator means it declined, so make runs only then or when no accelerator was
  // given. If make gives null too, wrapLayer turns that into host null. Both callables run before
  // build returns, which lets callers capture their locals by reference.
  Ref<Layer> layer;
  if (accelerator) layer = offer(*accelerator);
  if (!layer) layer = make();
  return wrapLayer(layer);
}

// Fills the Offer slot for layers without an accelerator form; with a null accelerator, build
// never calls it.
Layer* none(Accelerator&) { return nullptr; }

}  // namespace

hvalue createConcat(hvalue accel) {
  return build(acceleratorArg(accel), [](Accelerator& a) { return a.createConcat(-1); },
               [] { return Concat::create(-1); });
}

hvalue createCrop(hvalue accel, int32_t x, int32_t y) {
  return build(acceleratorArg(accel), [&](Accelerator& a) { return a.createCrop(x, y); },
               [&] { return Crop::create(x, y); });
}

hvalue createEltwise(hvalue accel, int32_t operation) {
  return build(acceleratorArg(accel), [&](Accelerator& a) { return a.createEltwise(operation); },
               [&] { return Eltwise::create(operation); });
}

// A null kernel size becomes 1 x 1, and null strides become the kernel itself, so the windows tile
// without overlap. Kernel [2, 3] with null strides reaches either create call as width 3, height
// 2, stride x 3, stride y 2.
hvalue createMaxPool(hvalue accel, hvalue kernelSize, hvalue strides, int32_t paddingCode) {
  Accelerator* acc = acceleratorArg(accel);
  const auto kernel = sizePair(kernelSize, {1, 1});
  const auto stride = sizePair(strides, kernel);
  // Host arrays and numbers can hold zero or negative entries, which sizePair lets through, so
  // they stop here.
  if (kernel.first < 1 || kernel.second < 1 || stride.first < 1 || stride.second < 1)
    throwToHost("layCreateMaxPool - kernel size and strides must be at least 1");
  const Padding padding = paddingFromCode(paddingCode, "layCreateMaxPool");
  // The second entries are the width and x.
  return build(
      acc, [&](Accelerator& a) { return a.createMaxPool(kernel.second, kernel.first, stride.second, stride.first, padding); },
      [&] { return MaxPool::create(kernel.second, kernel.first, stride.second, stride.first, padding); });
}

// Both forms get the same anchors, counts and 0.25f, so the settings do not depend on which one is
// built. Null anchors arrive as an empty list.
hvalue createYolo(hvalue accel, hvalue anchors, int32_t num, int32_t classes) {
  Accelerator* acc = acceleratorArg(accel);
  const std::vector<float> list = hostFloats(anchors);
  return build(acc, [&](Accelerator& a) { return a.createYolo(list, num, classes, 0.25f); },
               [&] { return YoloLayer::create(list, num, classes, 0.25f); });
}

hvalue createConv2D(hvalue accel, hvalue strides, int32_t activation, int32_t paddingCode, hvalue weights,
                    hvalue pointwise, hvalue bias, bool allowTransform, bool deconvolution) {
  // The weights come first, then the accelerator.
  Tensor* w = optionalTensor(weights);
  // optionalTensor gives null for anything but a live tensor handle, so missing and wrong weights
  // fail alike.
  if (!w) throwToHost("Conv2D - invalid weights");
  Accelerator* acc = acceleratorArg(accel);
  // These two may be absent: a value that is not a tensor counts as none and raises no error.
  Tensor* pw = optionalTensor(pointwise);
  Tensor* b = optionalTensor(bias);
  // A stride list is [horizontal, vertical], as the host's layers keep it.
  const auto stride = sizePair(strides, {1, 1});
  if (stride.first < 1 || stride.second < 1) throwToHost("layCreateConv2D - strides must be at least 1");
  // Here the first entry is x, while createMaxPool takes its first entry as the height. Strides
  // [2, 1] mean x 2 and y 1.
  const int32_t strideX = stride.first;
  const int32_t strideY = stride.second;
  // The convolutions compute codes 0 .. 5; another code would run as linear.
  if (activation < 0 || activation > 5) throwToHost("layCreateConv2D - unsupported activation");
  const Padding padding = paddingFromCode(paddingCode, "layCreateConv2D");
  Ref<Layer> layer;
  // The accelerator call has no place for pointwise weights, so a layer with them goes straight to
  // the processor. The argument order differs too: the accelerator takes x before y,
  // createCpuConv2D takes y before x. allowTransform reaches only the processor form.
  if (acc && !pw) layer = acc->createConv2D(strideX, strideY, deconvolution, activation, padding, w, b, 1, 1);
  if (!layer)
    layer = createCpuConv2D(strideY, strideX, deconvolution, activation, padding, w, pw, b, allowTransform, 1, 1,
                            false);
  return wrapLayer(layer);
}

// Neither argument is read; the pool is made with true whatever flag the host passes.
hvalue createGlobalPool(hvalue, bool) { return wrapLayer(Ref<Layer>(GlobalPool::create(true))); }
// The null accelerator sends build straight to the processor layer; the host's accelerator value
// is not read.
hvalue createReorg(hvalue, int32_t stride) { return build(nullptr, none, [&] { return Reorg::create(stride); }); }
hvalue createSoftmax(hvalue) { return build(nullptr, none, [] { return Softmax::create(); }); }

hvalue createBilinearResize(hvalue, int32_t width, int32_t height) {
  return wrapLayer(Ref<Layer>(BilinearResize::create(width, height)));
}

// The scale and sigmas narrow to single precision; the rotation stays double.
hvalue createGaussianExtract(hvalue, int32_t width, int32_t height, double outputScale, double sigmaX,
                             double sigmaY, double rotation) {
  return wrapLayer(Ref<Layer>(GaussianExtractLayer::create(width, height, static_cast<float>(outputScale),
                                                           static_cast<float>(sigmaX), static_cast<float>(sigmaY),
                                                           rotation)));
}

hvalue createModel(hvalue accel, hvalue bytes) {
  Accelerator* acc = acceleratorArg(accel);
  const HostBytes data = getHostBytes(bytes);
  // An empty buffer is a buffer: the reader refuses it ("missing data").
  if (!data.container) throwToHost("layCreateModel - bad buffer");
  // acc may be null here and is passed on as it is; a null model means the bytes could not be
  // parsed.
  Ref<Layer> model(ModelWrapper::create(acc, data.data, static_cast<size_t>(data.length)));
  if (!model) throwToHost("layCreateModel - could not parse data");
  return wrapLayer(model);
}

// No such device on this platform.
hvalue createMovidius(hvalue, HostString, hvalue, hvalue) { throwToHost("Device not supported on this platform"); }
HostString moviGetDeviceName(int32_t) { throwToHost("Device not supported on this platform"); }

// No model importers and no Core ML back end in this library: a host that
// asks for Core ML runs its models on the processor.
hvalue caffeLoad(HostString, HostString) { throwToHost("This binary was built without caffe support"); }
hvalue caffeLoadData(hvalue, hvalue) { throwToHost("This binary was built without caffe support"); }
// Passed back as an accel argument, this null makes acceleratorArg choose the processor.
hvalue coremlCreateContext() { return host::make_null(); }

}  // namespace tessel::prims::lay

namespace p = tessel::prims::lay;

// MULT replaces the count for the nine arguments of layCreateConv2D and the seven of
// layCreateGaussianExtract. The letters still list each argument and then the result, so a changed
// parameter needs its letter changed in the same place.
TESSEL_PRIMITIVE(layCreateConcat, 1, "oo", p::createConcat)
TESSEL_PRIMITIVE(layCreateCrop, 3, "oiio", p::createCrop)
TESSEL_PRIMITIVE(layCreateEltwise, 2, "oio", p::createEltwise)
TESSEL_PRIMITIVE(layCreateMaxPool, 4, "oooio", p::createMaxPool)
TESSEL_PRIMITIVE(layCreateYolo, 4, "ooiio", p::createYolo)
TESSEL_PRIMITIVE(layCreateConv2D, MULT, "ooiiooobbo", p::createConv2D)
TESSEL_PRIMITIVE(layCreateGlobalPool, 2, "obo", p::createGlobalPool)
TESSEL_PRIMITIVE(layCreateReorg, 2, "oio", p::createReorg)
TESSEL_PRIMITIVE(layCreateSoftmax, 1, "oo", p::createSoftmax)
TESSEL_PRIMITIVE(layCreateBilinearResize, 3, "oiio", p::createBilinearResize)
TESSEL_PRIMITIVE(layCreateGaussianExtract, MULT, "oiiddddo", p::createGaussianExtract)
TESSEL_PRIMITIVE(layCreateModel, 2, "ooo", p::createModel)
TESSEL_PRIMITIVE(layCreateMovidius, 4, "osooo", p::createMovidius)
TESSEL_PRIMITIVE(moviGetDeviceName, 1, "is", p::moviGetDeviceName)
TESSEL_PRIMITIVE(caffeLoad, 2, "sso", p::caffeLoad)
TESSEL_PRIMITIVE(caffeLoadData, 2, "ooo", p::caffeLoadData)
TESSEL_PRIMITIVE(coremlCreateContext, 0, "o", p::coremlCreateContext)
