/*
 * Turns a layer definition into the settings of a convolution and passes them, with kernel and
 * bias, to the native library through the primitives that initClass binds. The constructor only
 * stores settings; setWeights builds the native layer from them and then applies the stored
 * normalisation. Linking, size and mean calls act on the handle current at that time, so they come
 * after setWeights.
 */
#include "tessel/host/Conv2D.h"

#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

namespace {

// An absent list becomes a null handle, not an empty array. A present one is copied, so the array
// shares no storage with the field.
hostrt::Dyn intList(const std::optional<std::vector<int32_t>>& values) {
  if (!values) return {};
  return hostrt::makeTyped<hostrt::IntArray>(std::vector<int32_t>(*values));
}

hostrt::Dyn floatList(const std::vector<double>& values) {
  return hostrt::makeTyped<hostrt::DoubleArray>(std::vector<double>(values));
}

// A handle whose native object has been given back.
bool isReleased(const hostrt::Dyn& handle) {
  // A null handle counts as not released, so a layer that was never linked passes the test in
  // pushSize.
  auto* o = hostrt::as<hostrt::OpaqueValue>(handle);
  return o && o->data.load() == nullptr;
}

// A shape of too few dimensions reads 0 for the missing ones instead of indexing past its end.
int32_t entryOr0(const std::vector<int32_t>& shape, size_t i) { return i < shape.size() ? shape[i] : 0; }

}  // namespace

void Conv2D::initClass(LibraryLoader& loader) {
  layCreateConv2D.bindWith(loader, "tessel");
  layConv2DSetNorm.bindWith(loader, "tessel");
  layConv2DRemoveMean.bindWith(loader, "tessel");
  laySetActivation.bindWith(loader, "tessel");
  layConv2DPushSize.bindWith(loader, "tessel");
  layConv2DLinkConcatOutput.bindWith(loader, "tessel");
}

int32_t Conv2D::activationCode(const std::optional<std::string>& name) {
  if (!name || *name == "linear" || name->empty()) return ACT_LINEAR;
  if (*name == "relu") return ACT_RELU;
  if (*name == "sigmoid" || *name == "logistic") return ACT_SIGMOID;
  if (*name == "leaky") return ACT_LEAKY;
  throw Error("Unknown activation " + *name);
}

Padding Conv2D::paddingOf(const Definition& d) {
  const std::optional<std::string> name = definition::asText(d, "padding");
  // An absent name equals none of the three texts and so falls through to the failure: a
  // definition must state its padding.
  if (name == "same") return Padding::PadSame();
  if (name == "valid") return Padding::PadValid();
  if (name == "custom") return Padding::PadCustom(definition::asInteger(d, "pad", 0));
  throw Error("Unknown padding " + name.value_or("null"));
}

Conv2D::Conv2D(Model* model, const Definition& d, Layer* input) : Layer(model, d, input) {
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Conv2D));
  linkedIndex = -1;
  kernelSize = definition::asIntegerList(d, "kernelSize");
  dilation = definition::asIntegerList(d, "dilation");
  strides = definition::asIntegerList(d, "strides");
  filters = definition::asInteger(d, "filters", 0);
  useBias = definition::asBool(d, "useBias", false);
  const Dyn deconvolution = d.get("deconvolution");
  // Only a true boolean counts; a text or a number here leaves the layer an ordinary convolution.
  isDeconvolution = deconvolution.type() == htBool && hostrt::toBool(deconvolution);
  inputChannels = 0;
  allowTransform = definition::asBool(d, "allowTransform", defaultAllowTransform);
  activation = activationCode(definition::asText(d, "activation"));
  padding = paddingOf(d);
}

void Conv2D::setWeights(const std::vector<Tensor>& tensors) {
  // With an empty list the kernel becomes empty, while kernelSize, filters and inputChannels keep
  // their former values.
  weights = tensors.empty() ? Tensor() : tensors[0];
  // A missing kernel reaches the library, which names the fault.
  if (weights) {
    const std::vector<int32_t> shape = weights.shape();
    // A kernel of shape [32, 3, 5, 16] gives kernelSize {5, 3}, 32 filters and 16 input channels,
    // whatever the definition said.
    kernelSize = std::vector<int32_t>{entryOr0(shape, 2), entryOr0(shape, 1)};
    filters = entryOr0(shape, 0);
    inputChannels = entryOr0(shape, 3);
  }
  bias = tensors.size() > 1 ? tensors[1] : Tensor();
  release();
  // The link belonged to the layer just released; a kept target would make pushSize fail for a
  // layer that is not linked.
  linkTarget_ = Dyn();
  // Neither the dilation nor useBias is passed; no pointwise part.
  setHandle(layCreateConv2D(modelHandle(), intList(strides), activation, encodePadding(padding), weights.handle(),
                            nullptr, bias.handle(), allowTransform, isDeconvolution));
  // The scales alone decide whether a normalisation is set; the means and variances just go along.
  if (scales) layConv2DSetNorm(handle(), scales.handle(), means.handle(), vars.handle());
}

void Conv2D::setNormalization(const Tensor& s, const Tensor& m, const Tensor& v) {
  scales = s;
  means = m;
  vars = v;
  if (!handle().isNull()) layConv2DSetNorm(handle(), scales.handle(), means.handle(), vars.handle());
}

void Conv2D::setActivation(int32_t code) {
  activation = code;
  laySetActivation(handle(), code);
}

void Conv2D::removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale) {
  layConv2DRemoveMean(handle(), floatList(mean), scale ? floatList(*scale) : hostrt::Dyn());
}

void Conv2D::linkConcatOutput(const Dyn& target, int32_t index) {
  linkedIndex = index;
  layConv2DLinkConcatOutput(handle(), target, index);
  // Kept only once the library call has returned, so that pushSize can test the target.
  linkTarget_ = target;
}

void Conv2D::pushSize() {
  if (inputs().size() != 1 || !inputs()[0]) throw Error("Concat - expected 1 input");
  const Tensor t = inputs()[0]->getOutput();
  // Tested after the input's evaluation and right before the native call, so a release during that
  // evaluation is noticed too.
  if (isReleased(linkTarget_)) throw Error("Conv2D - linked concatenation released");
  layConv2DPushSize(handle(), t.handle());
}

std::string Conv2D::toString() const {
  auto entry = [this](size_t i) {
    return kernelSize && i < kernelSize->size() ? std::to_string((*kernelSize)[i]) : std::string("null");
  };
  // Any length other than two prints the first entry twice: {3} gives "3 x 3", {3, 5} gives "3 x
  // 5", and an absent list "null x null".
  const bool two = kernelSize && kernelSize->size() == 2;
  return "Conv2D(" + name().value_or("null") + ": " + entry(0) + " x " + entry(two ? 1 : 0) + " x " +
         std::to_string(filters) + ")";
}

}  // namespace tessel
