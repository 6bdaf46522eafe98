// Layer runs with the "resultBuffer" protocol, the queries and settings of
// layers, the timing switches and the model data primitives.
#include <cstring>
#include <string>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/graph/Model.h"
#include "tessel/native/graph/RunUtilities.h"
#include "tessel/native/prims/LayerSupport.h"
#include "tessel/native/prims/PrimSupport.h"
#include "tessel/native/prims/ResultBuffer.h"

namespace tessel::prims::lay {

namespace {

// The inputs of a run: a host array gives its elements 0 and 1, anything
// else is the one input; values that are not tensors count as none.
struct RunInputs {
  // Owned references: they keep the tensors alive through the run even if the host lets go of the
  // handles meanwhile.
  Ref<Tensor> first, second;
  bool pair = false;
};

// The second element alone decides `pair`: [a, b] runs as two inputs, [a, null] as a alone, and
// [null, b] still as a pair whose first is null. An empty array gives no input at all, and
// elements past index 1 are ignored.
RunInputs runInputs(hvalue input) {
  RunInputs in;
  if (!isHostNull(input) && host::type_of(input) == htArray) {
    const int n = host::array_length(input);
    if (n > 0) in.first = optionalTensor(host::array_at(input, 0));
    if (n > 1) in.second = optionalTensor(host::array_at(input, 1));
    in.pair = in.second != nullptr;
  } else {
    in.first = optionalTensor(input);
  }
  return in;
}

// Runs the layer inside the collector's blocking region.
Ref<Tensor> runLayer(Layer& layer, RunInputs in, Ref<Tensor> current) {
  // The host's collector may run during this region, so the host values were turned into
  // references before it and none is touched inside. Only one arm of the choice is evaluated, so
  // `in.first` and `current` are each moved once.
  return runBlocking([&] {
    return in.pair ? layer.run2(std::move(in.first), std::move(in.second), std::move(current))
                   : layer.run(std::move(in.first), std::move(current));
  });
}

}  // namespace

hvalue run(hvalue layerValue, hvalue options, hvalue input) {
  // The reference keeps the layer alive if its handle is released during the run.
  Ref<Layer> layer(&layerArg(layerValue));
  RunInputs in = runInputs(input);
  // Made before the blocking region, because it works on a host value. Its current() tensor goes
  // into the run, and answer() turns the result into the host value once the region is left.
  const ResultBuffer buffer(options);
  return buffer.answer(runLayer(*layer, std::move(in), buffer.current()));
}

// Whole-network layers keep their outputs and answer them by index; a single
// layer (a crop, a pooling, ...) keeps none, so its one output is the
// tensor its run answered.
void runAll(hvalue layerValue, hvalue options, hvalue input, hvalue callback) {
  // Held across the callbacks too: host code called below could release the layer's handle while
  // the loop still reads outputs.
  Ref<Layer> layer(&layerArg(layerValue));
  // No current tensor is offered for reuse, and `options` is not read.
  Ref<Tensor> runOutput = runLayer(*layer, runInputs(input), nullptr);
  for (int32_t i = 0; i < layer->getOutputCount(); ++i) {
    hvalue handle;
    {
      // The block ends before the callback, so `out` holds no reference while host code runs. A
      // missing output 0 falls back to the run's own answer, which is moved because it is needed
      // once. Another missing output is passed as null, so the order of the callbacks still
      // matches the output index.
      Ref<Tensor> out = layer->getOutput(i);
      if (!out && i == 0) out = std::move(runOutput);
      handle = out ? wrapTensor(out) : host::make_null();
    }
    host::call1(callback, handle);
  }
}

hvalue createLinkedOutput(hvalue layerValue, hvalue options) {
  // Follows the same protocol as run, but asks the layer to make an f32 tensor instead of running
  // it.
  Layer& layer = layerArg(layerValue);
  const ResultBuffer buffer(options);
  return buffer.answer(layer.createLinkedOutput(buffer.current(), TensorType::f32));
}

hvalue getBoxes(hvalue layerValue) {
  std::vector<Box> boxes;
  layerArg(layerValue).getBoxes(boxes);
  // No boxes gives an empty array, not null.
  hvalue list = host::make_array(static_cast<int>(boxes.size()));
  for (size_t i = 0; i < boxes.size(); ++i) {
    hvalue box = host::make_object();
    host::set_field_number(box, fieldId(Field::x), boxes[i].x);
    host::set_field_number(box, fieldId(Field::y), boxes[i].y);
    host::set_field_number(box, fieldId(Field::w), boxes[i].w);
    host::set_field_number(box, fieldId(Field::h), boxes[i].h);
    host::set_field_number(box, fieldId(Field::prob), boxes[i].score);
    host::set_field(box, fieldId(Field::classId), host::make_int(boxes[i].classId));
    host::array_set(list, static_cast<int>(i), box);
  }
  return list;
}

namespace {
hvalue shapeArray(const Shape& shape) {
  hvalue list = host::make_array(static_cast<int>(shape.size()));
  for (size_t i = 0; i < shape.size(); ++i)
    host::array_set(list, static_cast<int>(i), host::make_int(static_cast<int32_t>(shape[i])));
  return list;
}
}  // namespace

hvalue getInputShape(hvalue layer) { return shapeArray(layerArg(layer).getInputShape()); }
hvalue getOutputShape(hvalue layer) { return shapeArray(layerArg(layer).getOutputShape()); }
// Each call makes a new handle with its own reference, so the Model stays usable after the layer's
// handle is released.
hvalue getModel(hvalue layer) { return wrap(Kind::Model, Ref<Model>(layerArg(layer).getModel())); }
double getRunTime(hvalue layer) { return layerArg(layer).getRunTime(); }
void internalTimes(hvalue layer, bool on) { layerArg(layer).setInternalTimes(on); }

void release(hvalue layer) {
  // Null is accepted and does nothing. Any other value must pass the kind check first, so a tensor
  // handle fails here before releaseHandle can drop it.
  if (isHostNull(layer)) return;
  checkKind(layer, Kind::Layer);
  releaseHandle(layer);
}

void setActivation(hvalue layer, int32_t code) { layerArg(layer).setActivation(code); }
void setCropIndex(hvalue layer, int32_t index, int32_t x, int32_t y) { layerArg(layer).setCropIndex(index, x, y); }
bool setOutputCrop(hvalue layer, int32_t x, int32_t y) { return layerArg(layer).setOutputCrop(x, y); }
void setPadInput(hvalue layer) { layerArg(layer).setPadInput(); }
void setTransform(hvalue layer, double m00, double m01, double m10, double m11, double tx, double ty) {
  layerArg(layer).setTransform(static_cast<float>(m00), static_cast<float>(m01), static_cast<float>(m10),
                               static_cast<float>(m11), static_cast<float>(tx), static_cast<float>(ty));
}
bool supportsUInt8Input(hvalue layer) { return layerArg(layer).supportsUInt8Input(); }
bool canCombineCrop(hvalue layer) { return layerArg(layer).canCombineCrop(); }
bool canLink(hvalue layer) { return layerArg(layer).canLink(); }

void linkConcatOutput(hvalue layer, hvalue concat, int32_t offset) {
  // Taking the producer in its own statement fixes the order of failures: a bad layer is reported
  // before a bad concat.
  Layer& producer = layerArg(layer);
  producer.linkConcatOutput(&layerArg(concat), offset);
}

void pushSize(hvalue layer, hvalue tensor) {
  Layer& l = layerArg(layer);
  l.pushSize(tensorArg(tensor));
}

// No layer acts on it (a whole model passes it to its input layer, which
// ignores it).
void removeMean(hvalue layer, hvalue means, hvalue scales) {
  Layer& l = layerArg(layer);
  l.removeMean(hostFloats(means), hostFloats(scales));
}

void setNorm(hvalue layer, hvalue scale, hvalue mean, hvalue variance) {
  Layer& l = layerArg(layer);
  Tensor* s = optionalTensor(scale);
  Tensor* m = optionalTensor(mean);
  Tensor* v = optionalTensor(variance);
  // optionalTensor does not fail by itself, so a null or wrong value among the three ends in this
  // one message, before setNorm is called.
  if (!s || !m || !v) throwToHost("Conv2D - invalid normalization");
  l.setNorm(s, m, v);
}

// These two take no layer handle, so the setting is not tied to one layer.
void accurateTimes(bool on) { setAccurateTiming(on); }
void enablePerLayerTiming(bool on) { setPerLayerTiming(on); }

hvalue modelData(hvalue modelValue, int32_t index) {
  Model& model = *checkHandle<Model>(modelValue, Kind::Model);
  const std::vector<uint8_t>* block = model.getData(index);
  // Null stands for no block and an empty buffer for an empty block, so the host can tell them
  // apart.
  if (!block) return host::make_null();
  // make_buffer takes an int, so the size is bounded before the cast.
  if (block->size() > static_cast<size_t>(INT32_MAX)) throwToHost("mdlGetData - block too large");
  hbuffer buffer = host::make_buffer(static_cast<int>(block->size()));
  // An empty vector's data() may be null, which memcpy does not accept even for 0 bytes.
  if (!block->empty()) std::memcpy(host::buffer_data(buffer), block->data(), block->size());
  return host::buffer_value(buffer);
}

HostString modelInfo(hvalue modelValue) {
  Model& model = *checkHandle<Model>(modelValue, Kind::Model);
  const std::string info = model.getInfo();
  if (info.empty()) return {0, nullptr};
  if (info.size() > static_cast<size_t>(INT32_MAX)) throwToHost("mdlGetInfo - text too long");
  const int32_t length = static_cast<int32_t>(info.size());
  // The characters are copied because `info` dies on return; the length is its size in bytes.
  return {length, host::copy_chars(info.data(), length)};
}

}  // namespace tessel::prims::lay

namespace p = tessel::prims::lay;

// layRunAll keeps a letter for `options`, though p::runAll does not read it.
TESSEL_PRIMITIVE(layRun, 3, "oooo", p::run)
TESSEL_PRIMITIVE(layRunAll, 4, "oooov", p::runAll)
TESSEL_PRIMITIVE(layCreateLinkedOutput, 2, "ooo", p::createLinkedOutput)
TESSEL_PRIMITIVE(layGetBoxes, 1, "oo", p::getBoxes)
TESSEL_PRIMITIVE(layGetInputShape, 1, "oo", p::getInputShape)
TESSEL_PRIMITIVE(layGetOutputShape, 1, "oo", p::getOutputShape)
TESSEL_PRIMITIVE(layGetModel, 1, "oo", p::getModel)
TESSEL_PRIMITIVE(layGetRunTime, 1, "od", p::getRunTime)
TESSEL_PRIMITIVE(layInternalTimes, 2, "obv", p::internalTimes)
TESSEL_PRIMITIVE(layRelease, 1, "ov", p::release)
TESSEL_PRIMITIVE(laySetActivation, 2, "oiv", p::setActivation)
TESSEL_PRIMITIVE(laySetCropIndex, 4, "oiiiv", p::setCropIndex)
TESSEL_PRIMITIVE(laySetOutputCrop, 3, "oiib", p::setOutputCrop)
TESSEL_PRIMITIVE(laySetPadInput, 1, "ov", p::setPadInput)
TESSEL_PRIMITIVE(laySetTransform, MULT, "oddddddv", p::setTransform)
TESSEL_PRIMITIVE(laySupportsUInt8Input, 1, "ob", p::supportsUInt8Input)
TESSEL_PRIMITIVE(layCanCombineCrop, 1, "ob", p::canCombineCrop)
TESSEL_PRIMITIVE(layCanLink, 1, "ob", p::canLink)
TESSEL_PRIMITIVE(layConv2DLinkConcatOutput, 3, "ooiv", p::linkConcatOutput)
TESSEL_PRIMITIVE(layConv2DPushSize, 2, "oov", p::pushSize)
TESSEL_PRIMITIVE(layConv2DRemoveMean, 3, "ooov", p::removeMean)
TESSEL_PRIMITIVE(layConv2DSetNorm, 4, "oooov", p::setNorm)
TESSEL_PRIMITIVE(layAccurateTimes, 1, "bv", p::accurateTimes)
TESSEL_PRIMITIVE(layEnablePerLayerTiming, 1, "bv", p::enablePerLayerTiming)
TESSEL_PRIMITIVE(mdlGetData, 2, "oio", p::modelData)
TESSEL_PRIMITIVE(mdlGetInfo, 1, "os", p::modelInfo)
