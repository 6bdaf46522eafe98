// The base of every compute back end: device buffers and transfers (which
// tensor data blocks use), and the offers of device layers.  Back ends
// derive from it and override the four plain transfer operations; the
// converted transfers are provided here.  Every operation that offers a
// layer answers null here, and null always means that the caller builds the
// CPU layer with the same settings; offered layers come at reference count
// 0 (the caller takes the first reference).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessel/native/core/Ref.h"

namespace tessel {

class Tensor;
class Layer;
struct Padding;
struct QuantRecord;
using Shape = std::vector<int64_t>;

// A back end's buffer: opaque, interpreted only by the back end that made
// it; 0 means none.
using AcceleratorBuffer = uint64_t;

class Accelerator : public RefCountBase {
 public:
  Accelerator() : RefCountBase(RefAccelerator) {}
  ~Accelerator() override = default;

  virtual const char* getName() const { return "Accelerator"; }

  // A buffer of `bytes` bytes for `owner`'s data.
  virtual AcceleratorBuffer alloc(const Tensor* owner, size_t bytes) = 0;
  virtual void free(AcceleratorBuffer buffer) = 0;
  // Copies, finished when they return.
  virtual void download(void* dst, AcceleratorBuffer src, size_t bytes) = 0;
  virtual void upload(AcceleratorBuffer dst, const void* src, size_t bytes) = 0;
  // Transfers that change the layout on the way: the bytes pass through one
  // process-wide scratch buffer (not locked: one converted transfer at a
  // time) and `owner`'s Tensor::convertToNchw (layout not 0) or
  // Tensor::convertToNhwc (layout 0).
  virtual void downloadConverted(void* dst, AcceleratorBuffer src, size_t bytes, uint8_t layout,
                                 const Tensor* owner);
  virtual void uploadConverted(AcceleratorBuffer dst, const void* src, size_t bytes, uint8_t layout,
                               const Tensor* owner);
  // The scratch of converted transfers belongs to the calling thread; its
  // size in bytes (tests).
  static size_t conversionScratchBytes();

  // ---- device control
  virtual void finish() {}
  // -1: the back end's default.
  virtual void setWaitMode(int32_t mode) {}
  // Answers the index selected before.
  virtual int32_t selectIndex(int32_t index) { return 0; }
  virtual int32_t getSelectedValue() { return 0; }
  // A back end for image layers; ownership passes in.  Default: drops it
  // and answers false.
  virtual bool setImageAccelerator(Ref<Accelerator> other);
  virtual void noteChannelCount(int32_t channels) {}
  virtual bool prefersOwnConcat() { return false; }
  virtual void makeCurrent() {}

  // ---- whole-network build on the device
  virtual void beginNetwork(int32_t width, int32_t height, int32_t channels) {}
  virtual void addPrimitive(Layer* layer, const std::vector<Layer*>& inputs) {}
  virtual Ref<Tensor> runNetwork(Ref<Tensor> input, Layer* last, Ref<Tensor> result);
  virtual void endNetwork() {}
  // A layer running the whole model file, or null; fills `inputShape`.
  virtual Layer* importModel(const uint8_t* bytes, size_t byteCount, Shape& inputShape,
                             const QuantRecord* records, int32_t recordCount, double aspect,
                             int32_t rotation) {
    return nullptr;
  }
  // The back end for image layers (borrowed); default this one.
  virtual Accelerator* getImageAccelerator() { return this; }

  // ---- layer offers (null: build the CPU layer)
  // The CPU convolution factory's settings without its second weights,
  // Winograd and 8-bit options.
  virtual Layer* createConv2D(int32_t strideX, int32_t strideY, bool transposed, int32_t activation,
                              const Padding& padding, Tensor* weights, Tensor* bias, int32_t dilation1,
                              int32_t dilation2) {
    return nullptr;
  }
  virtual Layer* createMaxPool(int32_t poolWidth, int32_t poolHeight, int32_t strideX, int32_t strideY,
                               const Padding& padding) {
    return nullptr;
  }
  // axis -1: channels.
  virtual Layer* createConcat(int32_t axis) { return nullptr; }
  virtual Layer* createEltwise(int32_t operation) { return nullptr; }
  virtual Layer* createCrop(int32_t x, int32_t y) { return nullptr; }
  virtual Layer* createUpSampling2D(double scaleX, double scaleY, int32_t resizeMode) { return nullptr; }
  virtual Layer* createYolo(const std::vector<float>& anchors, int32_t anchorsPerCell, int32_t classCount,
                            float scoreThreshold) {
    return nullptr;
  }
  virtual Layer* createInputTransform(int32_t formatCode, int32_t width, int32_t height, int32_t outputFormat,
                                      bool byteOutput, bool planar, int32_t aspectMode) {
    return nullptr;
  }
  virtual bool reservedQuery() { return false; }
  virtual Layer* createOutputFilter(int32_t a, int32_t b, int32_t c) { return nullptr; }
  virtual Layer* createOutputUpdate(int32_t width, int32_t height, bool horizontalPass) { return nullptr; }
  virtual Layer* createChangeDetector() { return nullptr; }
  virtual Layer* createCompositor(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, bool flag) {
    return nullptr;
  }
  virtual Layer* createBlur(int32_t width, int32_t height, int32_t parameter, int32_t imageFormat) {
    return nullptr;
  }
  virtual Layer* createRegionBlur(int32_t sourceWidth, int32_t sourceHeight, int32_t regionX, int32_t regionY,
                                  int32_t outputWidth, int32_t outputHeight, int32_t imageFormat) {
    return nullptr;
  }
  virtual Layer* createBackgroundBlur(int32_t width, int32_t height) { return nullptr; }
  virtual Layer* createAlphaCombine(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
    return nullptr;
  }
  virtual Layer* createOverlay(bool flag, int32_t value) { return nullptr; }
  virtual Layer* createDense(Tensor* weights, Tensor* bias, int32_t activation) { return nullptr; }
  virtual Layer* createActivation(int32_t activation) { return nullptr; }
  virtual Layer* createGlobalPool(bool pooling) { return nullptr; }
};

// The radius of the device blur layers for a width x height image:
// max(1, trunc(min(width, height) * 0.04 * 0.5)) in double precision.
int32_t blurRadiusFor(int32_t width, int32_t height);

}  // namespace tessel
