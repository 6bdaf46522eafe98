// The abstract model: a network of layers that runs on one input.  Its one
// implementation is TsxModel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/LayerTypes.h"

namespace tessel {

class Model : public RefCountBase {
 public:
  Model() : RefCountBase(RefModel) {}
  ~Model() override = default;

  // Computes the outputs for `input` and answers the first.  The model
  // keeps its output tensors and offers them to the output layers again on
  // the next run: read or copy a result before running again.
  virtual Ref<Tensor> run(Ref<Tensor> input, bool toUInt8) = 0;
  virtual Ref<Tensor> getInputBuffer(int32_t index) = 0;
  // Appends a node; answers its index.  input1 counts only when input0 >= 0.
  virtual int32_t addLayer(Ref<Layer> layer, const std::string& name, int32_t input0, int32_t input1) = 0;
  virtual void setOutputLayer(int32_t index, int32_t rotation) = 0;
  virtual void applyInputNormalization() = 0;
  virtual bool inputSupportsUInt8() = 0;
  virtual int32_t addConv2D(const std::string& name, int32_t input, Tensor* weights, Tensor* bias,
                            int32_t activation, int32_t stride, const Padding& padding) = 0;
  virtual int32_t addDeconv2D(const std::string& name, int32_t input, Tensor* weights, Tensor* bias,
                              int32_t activation, int32_t stride, const Padding& padding) = 0;
  // [height, width, channels].
  virtual Shape getInputShape() = 0;
  virtual Ref<Layer> getInputLayer() = 0;
  virtual int32_t getOutputCount() = 0;
  // Both fail with "Invalid output index" outside 0 .. getOutputCount() - 1.
  virtual Ref<Layer> getOutputLayer(int32_t index) = 0;
  virtual Ref<Tensor> getOutput(int32_t index) = 0;
  virtual int32_t getLayerCount() = 0;
  virtual std::string getLayerName(int32_t index) = 0;
  virtual Ref<Tensor> getLayerOutput(int32_t index) = 0;
  // 0 off, 2 verbose progress lines, 3 per-layer timing with a report when
  // switched off.
  virtual void setTimingMode(int32_t mode) = 0;
  virtual void setInputSize(int32_t width, int32_t height) = 0;
  // True when the first layer turns the input itself (nothing rotated).
  virtual bool setRotation(int32_t quarterTurns) = 0;
  virtual void getLayerQuantization(std::vector<QuantRecord>& records, double fraction) = 0;
  virtual std::string getImplementationName() = 0;
  virtual bool reservedModelQuery() = 0;
  virtual std::string getInfo() = 0;
  // Null for an index outside the data blocks.
  virtual const std::vector<uint8_t>* getData(int32_t index) = 0;
};

}  // namespace tessel
