/*
 * Presents a loaded model as a single layer and holds the cache folder setting. Runs and output
 * queries go to the model, while the other layer operations look up its first layer or the layer
 * of output 0 on each call, so no layer pointer is kept here. Standard exceptions from loading,
 * running and fetching outputs are passed to the host with their message.
 */
#include "tessel/native/graph/ModelWrapper.h"

#include <exception>
#include <mutex>

#include "tessel/native/boundary/ThrowToHost.h"

namespace tessel {

namespace {
// Written by the program's thread, read by back ends building programs on
// others: guarded, and handed out as copies.
std::mutex gCacheDirLock;
std::wstring gCacheDir;
}  // namespace

void setCacheDir(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(gCacheDirLock);
  gCacheDir = folder;
}

// The returned copy is built before the lock is released, so a concurrent setCacheDir cannot
// change it midway.
std::wstring cacheDir() {
  std::lock_guard<std::mutex> lock(gCacheDirLock);
  return gCacheDir;
}

ModelWrapper* ModelWrapper::create(Accelerator* accelerator, const uint8_t* bytes, size_t count) {
  Ref<TsxModel> model(TsxModel::create(accelerator, nullptr));
  try {
    model->load(bytes, count, nullptr, 0, 0.0, 0);
  } catch (const std::exception& e) {
    throwToHost(e.what());
  }
  return new ModelWrapper(std::move(model));
}

// The null check reads the member, as the parameter has already been moved from.
ModelWrapper::ModelWrapper(Ref<TsxModel> model) : model_(std::move(model)) {
  if (!model_) throw std::logic_error("ModelWrapper - no model");
}

ModelWrapper::~ModelWrapper() { model_ = nullptr; }

// Every way out calls endTiming once, which keeps it paired with beginTiming. Standard exceptions
// are turned into host failures; anything else is rethrown unchanged, so a failure the host
// already has is not raised twice.
Ref<Tensor> ModelWrapper::run(Ref<Tensor> input, Ref<Tensor>) {
  beginTiming();
  Ref<Tensor> result;
  try {
    result = model_->run(std::move(input), false);
  } catch (const std::exception& e) {
    endTiming();
    throwToHost(e.what());
  } catch (...) {
    endTiming();  // a failure already raised in the host
    throw;
  }
  endTiming();
  return result;
}

Ref<Layer> ModelWrapper::firstLayer() const {
  Ref<Layer> layer = model_->getInputLayer();
  if (!layer) throwToHost("ModelWrapper - the model has no first layer");
  return layer;
}

// The count is checked first because getOutputLayer(0) on a model without outputs would fail with
// its own "Invalid output index" instead of this message.
Ref<Layer> ModelWrapper::outputLayer() const {
  if (model_->getOutputCount() < 1) throwToHost("ModelWrapper - the model has no outputs");
  Ref<Layer> layer = model_->getOutputLayer(0);
  if (!layer) throwToHost("ModelWrapper - the model's output has no layer");
  return layer;
}

void ModelWrapper::getBoxes(std::vector<Box>& boxes) { outputLayer()->getBoxes(boxes); }
void ModelWrapper::setPadInput() { firstLayer()->setPadInput(); }
void ModelWrapper::removeMean(const std::vector<float>& means, const std::vector<float>& scales) {
  firstLayer()->removeMean(means, scales);
}
bool ModelWrapper::setActivation(int32_t activation) { return outputLayer()->setActivation(activation); }
int32_t ModelWrapper::setInputShape(int32_t index, const Shape& shape) {
  return firstLayer()->setInputShape(index, shape);
}
int32_t ModelWrapper::getOutputCount() const { return model_->getOutputCount(); }

Ref<Tensor> ModelWrapper::getOutput(int32_t index) {
  try {
    return model_->getOutput(index);
  } catch (const std::exception& e) {
    throwToHost(e.what());
  }
}

void ModelWrapper::setInternalTimes(bool on) { model_->setTimingMode(on ? 3 : 0); }
Shape ModelWrapper::getOutputShape() const { return outputLayer()->getOutputShape(); }
Shape ModelWrapper::getInputShape() const { return model_->getInputShape(); }
bool ModelWrapper::supportsUInt8Input() const { return firstLayer()->supportsUInt8Input(); }

}  // namespace tessel
