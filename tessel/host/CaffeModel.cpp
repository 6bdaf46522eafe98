// caffe::Model: the walk over the layer records.
//
// Record fields read (by name): "name" text; "type" text (exact); "top" and
// "bottom" lists of text; "input_dim" integers; "pad", "stride", "size"
// (convolution: integer lists, pooling: integers) with the per-axis
// "pad_w"/"pad_h", "stride_w"/"stride_h", "kernel_w"/"kernel_h";
// "dilation", "deconvolution"; "weights" a list of tensor handles (kernel,
// then bias); "global_pooling" (present selects it) and "method".
// "Concat", "Eltwise", "Crop", "Softmax" and global pooling take the record
// itself as their definition.
//
// A field of the wrong kind fails "<type> - bad field <name>"; an input blob
// no earlier record produced fails "<type> - missing input blob '<name>'",
// except for a convolution, which fails "Convolution - expected 1 input
// layer" for a missing input as for a wrong count.  A ReLU whose layer has a
// reader already, or whose bottom (under another top) is read after it,
// fails: those readers would get the rectified values.
#include "tessel/host/CaffeModel.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "tessel/host/Concat.h"
#include "tessel/host/Conv2D.h"
#include "tessel/host/CropLayers.h"
#include "tessel/host/Eltwise.h"
#include "tessel/host/Heads.h"
#include "tessel/host/ModelText.h"
#include "tessel/host/PoolingLayers.h"

namespace tessel::caffe {

namespace {

using hostrt::Dyn;

bool endsWith(std::string_view name, std::string_view end) {
  return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
}

// "[a,b]" for any list (typed ones too), the model text for anything else.
std::string valueText(const Dyn& v) {
  auto* a = hostrt::as<hostrt::ArrayValue>(v);
  if (!a || hostrt::as<hostrt::ValueArray>(v)) return modeltext::value(v);
  Dyn entries = hostrt::makeArray();
  for (int i = 0; i < a->length(); ++i) hostrt::as<hostrt::ArrayValue>(entries)->push(a->at(i));
  return modeltext::value(entries);
}

std::optional<int32_t> integerOf(const Dyn& v) {
  if (v.type() == htInt) return hostrt::toInt(v);
  if (v.type() == htFloat) {
    const double d = hostrt::toNumber(v);
    if (std::isfinite(d) && d == std::trunc(d) && d >= INT32_MIN && d <= INT32_MAX) return static_cast<int32_t>(d);
  }
  return std::nullopt;
}

// One record with the readers that check each field's kind.
class Record {
 public:
  Record(Dyn record, std::string type) : record_(std::move(record)), type_(std::move(type)) {}

  const Dyn& dyn() const { return record_; }
  const std::string& type() const { return type_; }
  Dyn raw(std::string_view field) const {
    return record_.type() == htObject ? hostrt::getField(record_, field) : Dyn();
  }
  bool has(std::string_view field) const { return !raw(field).isNull(); }
  [[noreturn]] void bad(std::string_view field) const {
    throw Error(type_ + " - bad field " + std::string(field));
  }

  std::optional<std::string> text(std::string_view field) const {
    const Dyn v = raw(field);
    if (v.isNull()) return std::nullopt;
    if (v.type() != htString) bad(field);
    return hostrt::toText(v);
  }
  std::optional<int32_t> integer(std::string_view field) const {
    const Dyn v = raw(field);
    if (v.isNull()) return std::nullopt;
    const std::optional<int32_t> i = integerOf(v);
    if (!i) bad(field);
    return i;
  }
  // A list of entries of one kind; a lone integer reads as a one-entry list.
  std::optional<std::vector<int32_t>> integers(std::string_view field) const {
    const Dyn v = raw(field);
    if (v.isNull()) return std::nullopt;
    if (const auto i = integerOf(v)) return std::vector<int32_t>{*i};
    std::vector<int32_t> out;
    eachEntry(field, v, [&](const Dyn& e) {
      const auto i = integerOf(e);
      if (!i) bad(field);
      out.push_back(*i);
    });
    return out;
  }
  std::optional<std::vector<std::string>> texts(std::string_view field) const {
    const Dyn v = raw(field);
    if (v.isNull()) return std::nullopt;
    std::vector<std::string> out;
    eachEntry(field, v, [&](const Dyn& e) {
      if (e.type() != htString) bad(field);
      out.push_back(hostrt::toText(e));
    });
    return out;
  }
  std::optional<std::vector<Dyn>> handles(std::string_view field) const {
    const Dyn v = raw(field);
    if (v.isNull()) return std::nullopt;
    std::vector<Dyn> out;
    eachEntry(field, v, [&](const Dyn& e) {
      if (e.type() != htOpaque) bad(field);
      out.push_back(e);
    });
    return out;
  }

 private:
  void eachEntry(std::string_view field, const Dyn& v, const std::function<void(const Dyn&)>& f) const {
    auto* a = hostrt::as<hostrt::ArrayValue>(v);
    if (!a) bad(field);
    for (int i = 0; i < a->length(); ++i) f(a->at(i));
  }

  Dyn record_;
  std::string type_;
};

Dyn intArray(const std::vector<int32_t>& v) { return hostrt::makeTyped<hostrt::IntArray>(std::vector<int32_t>(v)); }

// Padding P of a pooling or convolution record given its first `pad` entry
// (when any): the per-axis pair must agree.
int32_t axisPadding(const Record& r, std::optional<int32_t> pad, const std::string& unequal) {
  if (pad) return *pad;
  if (!r.has("pad_w")) return 0;
  const std::optional<int32_t> w = r.integer("pad_w");
  if (w != r.integer("pad_h")) throw Error(unequal);
  return *w;
}

// Both entries of a one- or two-entry size list (one entry serves both axes;
// none is the default).
std::pair<int32_t, int32_t> axisPair(const std::optional<std::vector<int32_t>>& list, int32_t otherwise) {
  if (!list || list->empty()) return {otherwise, otherwise};
  return {(*list)[0], list->size() > 1 ? (*list)[1] : (*list)[0]};
}

// A Caffe padding P is P pixels on every side.  The library's "same" pads
// exactly that only for a stride of 1 and a (first) kernel size of 2P + 1
// (a convolution), or a stride whose half is P (a transposed convolution);
// for any other record it pads less above and left or gives another size (a
// 3x3 stride 2 layer on an even image read one row and column off), so such
// a record takes P as its explicit padding.
bool sameIsSymmetric(int32_t p, const std::vector<int32_t>& kernel, const std::optional<std::vector<int32_t>>& strides,
                     bool deconvolution) {
  const auto [strideX, strideY] = axisPair(strides, 1);
  if (deconvolution) return strideX / 2 == p && strideY / 2 == p;
  return strideX == 1 && strideY == 1 && kernel[0] == 2 * p + 1;
}

// The walk: the blob table and the model under construction.
class Builder {
 public:
  explicit Builder(tessel::Model& model) : model_(model) {}

  void record(const Dyn& dyn) {
    Record probe(dyn, "caffe layer");
    const Dyn typeValue = probe.raw("type");
    const std::string type = typeValue.type() == htString ? hostrt::toText(typeValue) : modeltext::value(typeValue);
    const Record r(dyn, type);
    const Dyn topValue = r.raw("top");
    if (topValue.isNull()) throw Error("caffe layer without top:" + valueText(topValue));
    const std::vector<std::string> top = *r.texts("top");
    if (top.empty()) throw Error("caffe layer without top:" + valueText(topValue));
    const std::string& output = top[0];
    const std::vector<std::string> bottom = r.texts("bottom").value_or(std::vector<std::string>{});
    const auto inputs = [&](size_t count, const std::string& countMessage) {
      if (bottom.size() != count) throw Error(countMessage);
      return resolve(r, bottom);
    };

    if (type == "Input") {
      auto layer = std::make_shared<InputLayer>(&model_);
      if (!model_.inputLayer) {
        model_.inputLayer = layer;
        if (const auto dim = r.integers("input_dim")) setSize(*dim);
      }
      setBlob(output, layer.get());
      model_.addLayer(layer);
    } else if (type == "Convolution") {
      convolution(r, bottom, output);
    } else if (type == "ReLU") {
      Layer* in = inputs(1, "ReLU must follow a single layer")[0];
      in->setActivation(Layer::ACT_RELU);
      relu(r, bottom[0], output, in);
    } else if (type == "Dropout") {
      Layer* in = inputs(1, "Dropout - expected single input")[0];
      alias(output, in, bottom[0]);
    } else if (type == "Split") {
      Layer* in = inputs(1, "Split - expected single input")[0];
      for (const std::string& name : top) alias(name, in, bottom[0]);
    } else if (type == "EuclideanLoss" || type == "SigmoidCrossEntropyLoss") {
      // Training only: nothing is built or registered.
    } else if (type == "Pooling") {
      if (bottom.empty()) throw Error("Pooling - no input");
      Layer* in = resolve(r, {bottom[0]})[0];
      if (hostrt::as<hostrt::ObjectValue>(dyn) && hasField(dyn, "global_pooling"))
        add(output, std::make_shared<GlobalPool>(&model_, globalPoolDefinition(r), in));
      else
        add(output, std::make_shared<MaxPool>(&model_, poolDefinition(r), in));
    } else if (type == "Concat") {
      const auto in = inputs(2, "Concat - expected 2 inputs");
      add(output, std::make_shared<Concat>(&model_, RecordDefinition(dyn), in[0], in[1]));
    } else if (type == "Eltwise") {
      const auto in = inputs(2, "Eltwise - expected 2 inputs");
      add(output, std::make_shared<Eltwise>(&model_, RecordDefinition(dyn), in[0], in[1]));
    } else if (type == "Crop") {
      const auto in = inputs(2, "Crop - expected 2 inputs");
      add(output, std::make_shared<Crop>(&model_, RecordDefinition(dyn), in[0], in[1]));
    } else if (type == "Softmax") {
      const auto in = inputs(1, "Softmax - expected single input");
      add(output, std::make_shared<Softmax>(&model_, RecordDefinition(dyn), in[0]));
    } else {
      throw Error("caffe.Model - Unknown layer type " + type);
    }
  }

 private:
  static bool hasField(const Dyn& obj, std::string_view name) {
    return hostrt::as<hostrt::ObjectValue>(obj)->has(hostrt::fieldId(name));
  }

  std::vector<Layer*> resolve(const Record& r, const std::vector<std::string>& names) const {
    std::vector<Layer*> out;
    for (const std::string& name : names) {
      const auto it = blobs_.find(name);
      if (it == blobs_.end()) throw Error(r.type() + " - missing input blob '" + name + "'");
      // A ReLU of values a ReLU has rectified already gives the same values.
      if (const auto relu = beforeRelu_.find(name); relu != beforeRelu_.end() && r.type() != "ReLU")
        throw Error(r.type() + " - blob '" + name + "' is read after ReLU " + relu->second);
      out.push_back(it->second);
    }
    return out;
  }

  void setBlob(const std::string& name, Layer* layer) {
    blobs_[name] = layer;
    beforeRelu_.erase(name);
    rectified_.erase(name);
  }

  // Another name for the values `bottom` names, rectified when those are.
  void alias(const std::string& name, Layer* layer, const std::string& bottom) {
    const bool rectified = rectified_.count(bottom) > 0;
    setBlob(name, layer);
    if (rectified) rectified_.insert(name);
  }

  // The ReLU is the activation of the layer it follows (or, through a
  // concatenation or a crop, of their sources).  A layer that already has a
  // reader would hand that reader the rectified values it read before the
  // ReLU, and a blob the ReLU did not overwrite still names the values
  // before it: both are refused rather than run with the wrong values.
  void relu(const Record& r, const std::string& bottom, const std::string& output, Layer* in) {
    std::vector<Layer*> changed;
    activatedLayers(in, changed);
    for (Layer* layer : changed)
      for (Layer* reader : layer->outputs())
        if (std::find(changed.begin(), changed.end(), reader) == changed.end())
          throw Error("ReLU - blob '" + bottom + "' is read before ReLU " + r.text("name").value_or("null"));
    setBlob(output, in);
    rectified_.insert(output);
    // Every other name of a rectified layer (the bottom under another top,
    // another top of a split, the blob below a dropout, an input of a
    // rectified join) still names the values before the ReLU, unless an
    // earlier ReLU gave it.
    const std::string reluName = r.text("name").value_or("null");
    for (const auto& [name, layer] : blobs_)
      if (!rectified_.count(name) && std::find(changed.begin(), changed.end(), layer) != changed.end())
        beforeRelu_[name] = reluName;
  }

  static void activatedLayers(Layer* layer, std::vector<Layer*>& out) {
    out.push_back(layer);
    const std::vector<Layer*>& in = layer->inputs();
    if (dynamic_cast<Concat*>(layer)) {
      for (Layer* source : in)
        if (source) activatedLayers(source, out);
    } else if ((dynamic_cast<Crop*>(layer) || dynamic_cast<Crop2D*>(layer)) && !in.empty() && in[0]) {
      activatedLayers(in[0], out);
    }
  }

  void add(const std::string& output, std::shared_ptr<Layer> layer) {
    setBlob(output, layer.get());
    model_.addLayer(std::move(layer));
  }

  void setSize(const std::vector<int32_t>& dim) {
    if (dim.size() == 4) {
      model_.height = dim[2];
      model_.width = dim[3];
    } else if (dim.size() == 3) {
      model_.height = dim[1];
      model_.width = dim[2];
    } else {
      throw Error("Could not use input shape " + modeltext::intList(dim));
    }
  }

  void convolution(const Record& r, const std::vector<std::string>& bottom, const std::string& output) {
    const Dyn d = hostrt::makeObject();
    const std::optional<std::string> name = r.text("name");
    hostrt::setField(d, "name", name ? hostrt::makeString(*name) : Dyn());
    std::optional<int32_t> firstPad;
    if (const auto pad = r.integers("pad")) {
      if (pad->size() >= 2 && (*pad)[0] != (*pad)[1])
        throw Error("Convolution.pad - expected padding to be the same");
      if (!pad->empty()) firstPad = (*pad)[0];
    }
    const int32_t p = r.has("pad") ? firstPad.value_or(0)
                                   : axisPadding(r, std::nullopt, "Convolution - expected pad_w = pad_h");
    if (const auto dilation = r.integers("dilation")) hostrt::setField(d, "dilation", intArray(*dilation));
    std::optional<std::vector<int32_t>> strides = r.integers("stride");
    if (r.has("stride_w") && r.has("stride_h")) strides = {{*r.integer("stride_w"), *r.integer("stride_h")}};
    if (strides) hostrt::setField(d, "strides", intArray(*strides));
    std::optional<std::vector<int32_t>> kernel = r.integers("size");
    if (r.has("kernel_w") && r.has("kernel_h")) kernel = {{*r.integer("kernel_w"), *r.integer("kernel_h")}};
    if (kernel) hostrt::setField(d, "kernelSize", intArray(*kernel));
    // The convolution layer counts only the Bool true: the kernel order
    // must follow the same reading.
    const Dyn deconvolutionField = r.raw("deconvolution");
    if (!deconvolutionField.isNull() && deconvolutionField.type() != htBool) r.bad("deconvolution");
    const bool deconvolution = !deconvolutionField.isNull() && hostrt::toBool(deconvolutionField);
    if (p == 0) {
      hostrt::setField(d, "padding", hostrt::makeString("valid"));
    } else {
      if (!kernel || kernel->empty()) throw Error("Convolution - missing kernel size");
      if (p == ((*kernel)[0] - 1) / 2 && sameIsSymmetric(p, *kernel, strides, deconvolution)) {
        hostrt::setField(d, "padding", hostrt::makeString("same"));
      } else {
        hostrt::setField(d, "padding", hostrt::makeString("custom"));
        hostrt::setField(d, "pad", hostrt::makeInt(p));
      }
    }
    if (!deconvolutionField.isNull()) hostrt::setField(d, "deconvolution", deconvolutionField);
    // One input, and one that an earlier record produced.
    if (bottom.size() != 1 || !blobs_.count(bottom[0])) throw Error("Convolution - expected 1 input layer");
    Layer* in = resolve(r, bottom)[0];

    auto conv = std::make_shared<Conv2D>(&model_, RecordDefinition(d), in);
    Conv2D& layer = *conv;
    add(output, std::move(conv));

    const std::string label = name.value_or("null");
    const std::optional<std::vector<Dyn>> handles = r.handles("weights");
    if (!handles || handles->empty()) throw Error("No weights provided for " + label);
    std::vector<Tensor> weights;
    for (const Dyn& h : *handles) weights.push_back(Tensor::borrow(h));
    // The axis order needs four axes; the bias is the convolution layer's
    // to check ("Conv2D - bias size ... does not match output size ...").
    if (weights[0].shape().size() != 4) throw Error("Convolution - bad weights for " + label);
    const std::vector<int32_t> order = deconvolution ? std::vector<int32_t>{1, 2, 3, 0}
                                                     : std::vector<int32_t>{0, 2, 3, 1};
    // The native layer holds its own reference to the reordered kernel.
    Tensor kernelTensor = weights[0].reorder(intArray(order));
    weights[0] = kernelTensor;
    try {
      layer.setWeights(weights);
    } catch (...) {
      kernelTensor.release();
      throw;
    }
    kernelTensor.release();
  }

  // Caffe's pooling method in the text of the "todo" line.
  static std::string methodText(const Record& r) { return modeltext::value(r.raw("method")); }

  RecordDefinition poolDefinition(const Record& r) const {
    const Dyn d = hostrt::makeObject();
    const std::optional<std::string> name = r.text("name");
    hostrt::setField(d, "name", name ? hostrt::makeString(*name) : Dyn());
    const int32_t p = axisPadding(r, r.integer("pad"), "Pooling - expected pad_w = pad_h");
    std::vector<int32_t> strides;
    if (const auto s = r.integer("stride")) strides = {*s, *s};
    else if (r.has("stride_w") && r.has("stride_h")) strides = {*r.integer("stride_w"), *r.integer("stride_h")};
    else throw Error("Pooling - could not find stride");
    std::vector<int32_t> kernel;
    if (const auto k = r.integer("size")) kernel = {*k, *k};
    else if (r.has("kernel_w") && r.has("kernel_h")) kernel = {*r.integer("kernel_w"), *r.integer("kernel_h")};
    else throw Error("Pooling - could not find kernel size");
    hostrt::setField(d, "strides", intArray(strides));
    hostrt::setField(d, "kernelSize", intArray(kernel));
    if (p == 0) {
      hostrt::setField(d, "padding", hostrt::makeString("valid"));
    } else if (p == (kernel[0] + strides[0] - 1) / 2) {
      hostrt::setField(d, "padding", hostrt::makeString("same"));
    } else {
      throw Error("Pooling - could not calculate padding - " + std::to_string(p) + " " + modeltext::intList(strides) +
                  " / " + modeltext::intList(kernel));
    }
    // The layer built takes maxima: a record asking for another method fails
    // rather than computing something else.
    const std::optional<int32_t> method = r.integer("method");
    if (method != 0) std::cout << "todo - pool type : " << methodText(r) << std::endl;
    if (method && *method != 0) throw Error("Pooling - unsupported pool method " + std::to_string(*method));
    return RecordDefinition(d);
  }

  // The global layer averages: likewise for any other method given.
  static RecordDefinition globalPoolDefinition(const Record& r) {
    const std::optional<int32_t> method = r.integer("method");
    if (method != 1) std::cout << "todo - global pool type : " << methodText(r) << std::endl;
    if (method && *method != 1) throw Error("Pooling - unsupported global pool method " + std::to_string(*method));
    return RecordDefinition(r.dyn());
  }

  tessel::Model& model_;
  std::map<std::string, Layer*> blobs_;
  // Blobs whose producer a later ReLU with another top rectified: the ReLU's
  // name by the blob's.
  std::map<std::string, std::string> beforeRelu_;
  // Blobs that name a ReLU's output (or another name for one).
  std::set<std::string> rectified_;
};

}  // namespace

void Model::initClass(LibraryLoader& loader) {
  caffeLoad.bindWith(loader, "tessel");
  caffeLoadData.bindWith(loader, "tessel");
}

std::unique_ptr<Model> Model::load(const std::string& filename, std::shared_ptr<Accelerator> accelerator) {
  std::string definitionFile;
  std::string modelFile = filename;
  if (endsWith(filename, ".prototxt")) {
    definitionFile = filename;
    modelFile = filename.substr(0, filename.size() - 9) + ".caffemodel";
  }
  return std::make_unique<Model>(std::move(accelerator), loadCaffeLayers(definitionFile, modelFile));
}

hostrt::Dyn Model::loadCaffeLayers(const std::string& definitionFile, const std::string& modelFile) {
  return caffeLoad(definitionFile, modelFile);
}

std::unique_ptr<Model> Model::fromBytes(const hostrt::Dyn& definition, const hostrt::Dyn& model,
                                        std::shared_ptr<Accelerator> accelerator) {
  return std::make_unique<Model>(std::move(accelerator), caffeLoadData(definition, model));
}

Model::Model(std::shared_ptr<Accelerator> accelerator, const hostrt::Dyn& records)
    : tessel::Model(std::move(accelerator)) {
  auto* list = hostrt::as<hostrt::ArrayValue>(records);
  if (!list) throw Error("caffe.Model - expected a list of layer records");
  Builder builder(*this);
  for (int i = 0; i < list->length(); ++i) builder.record(list->at(i));
  optimizeLayers();
}

}  // namespace tessel::caffe
