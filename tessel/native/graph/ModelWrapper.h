// A whole model as one layer: the program's handle to a network.  Runs go
// to the model; the shape, activation, padding and timing operations go to
// the model's first layer or to the layer of output 0.
//
// The model keeps its output tensors and reuses them on the next run: a
// result the program holds is overwritten by the next run of the same
// model, so it must be read or copied first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tessel/native/core/Accelerator.h"
#include "tessel/native/graph/Layer.h"
#include "tessel/native/graph/TsxModel.h"

namespace tessel {

class ModelWrapper : public Layer {
 public:
  // Loads the file's bytes into a new model (on `accelerator` when given)
  // and answers its wrapper at reference count 0.  A load failure reaches
  // the host with its message.
  static ModelWrapper* create(Accelerator* accelerator, const uint8_t* bytes, size_t count);
  // Wraps a model that is already built.
  explicit ModelWrapper(Ref<TsxModel> model);
  ~ModelWrapper() override;

  std::string getName() const override { return "ModelWrapper"; }
  // Runs the whole model (the output argument is not used) and answers its
  // first output; the model keeps a reference too, until its next run.
  Ref<Tensor> run(Ref<Tensor> input, Ref<Tensor> output) override;
  void getBoxes(std::vector<Box>& boxes) override;
  void setPadInput() override;
  void removeMean(const std::vector<float>& means, const std::vector<float>& scales) override;
  bool setActivation(int32_t activation) override;
  int32_t setInputShape(int32_t index, const Shape& shape) override;
  int32_t getOutputCount() const override;
  Ref<Tensor> getOutput(int32_t index) override;
  // Timing mode 3 when on (a report when switched off), else 0.
  void setInternalTimes(bool on) override;
  Model* getModel() const override { return model_.get(); }
  Shape getOutputShape() const override;
  Shape getInputShape() const override;
  bool supportsUInt8Input() const override;

 private:
  // The model's first layer / the layer of output 0; a clear failure when
  // the model has none.
  Ref<Layer> firstLayer() const;
  Ref<Layer> outputLayer() const;

  Ref<TsxModel> model_;
};

// The folder of the OpenCL back end's cached programs ("" until set; an
// empty folder turns the cache off).  Safe from any thread; cacheDir
// answers a copy.
void setCacheDir(const std::wstring& folder);
std::wstring cacheDir();

}  // namespace tessel
