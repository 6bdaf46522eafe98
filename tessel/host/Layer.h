// The nodes of a host model graph.  Nearly every layer wraps one native
// layer of tessel (a handle of kind "Layer"); the host object keeps the graph
// links, its name and the cached result of its last run.  Evaluation is lazy
// and pulled from the outputs: a layer asks its inputs, runs its native layer
// once and caches the result until an input change invalidates it.
//
// Ownership: links (inputs, outputs, model) do not own.  A Model owns the
// layers it lists and its input layer; a free-standing graph owns its layers
// explicitly.  A layer's destructor drops its native handle and its result
// tensors and unhooks itself from its neighbours (their link becomes null),
// so no link dangles.
//
// A layer's "resultBuffer" lives in a runtime record that the layer owns: it
// is the host object handed to layRun and layCreateLinkedOutput, which read
// the field and replace it.  A tensor answered by getOutput stays the layer's
// and is meaningful only until the layer runs again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Tensor.h"
#include "tessel/host/Transform.h"

namespace tessel {

class Model;

// Where a layer type reads its settings by field name; a class may serve as
// its own record.
class Definition {
 public:
  virtual ~Definition() = default;
  virtual hostrt::Dyn get(std::string_view name) const = 0;
};

// A definition held in a runtime record (the program's dynamic value).
class RecordDefinition : public Definition {
 public:
  RecordDefinition() : record_(hostrt::makeObject()) {}
  explicit RecordDefinition(hostrt::Dyn record) : record_(std::move(record)) {}
  // A record with only a "name".
  static RecordDefinition named(std::string_view name);
  hostrt::Dyn get(std::string_view name) const override;
  const hostrt::Dyn& record() const { return record_; }

 private:
  hostrt::Dyn record_;
};

// Padding of the convolution and max-pooling layers.
struct Padding {
  enum class Case { PadSame = 0, PadValid = 1, PadCustom = 2 };
  Case kind = Case::PadSame;
  int32_t pad = 0;

  static Padding PadSame() { return {Case::PadSame, 0}; }
  static Padding PadValid() { return {Case::PadValid, 0}; }
  static Padding PadCustom(int32_t pad) { return {Case::PadCustom, pad}; }
};

class Layer {
 public:
  using Dyn = hostrt::Dyn;

  static constexpr int32_t ACT_LINEAR = 0;
  static constexpr int32_t ACT_RELU = 1;
  static constexpr int32_t ACT_SIGMOID = 2;
  static constexpr int32_t ACT_LEAKY = 3;
  static constexpr int32_t ACT_LOGITS_TO_ALPHA = 4;

  // Diagnostics switches (off; the application never switches them on).
  static inline bool showRange = false;
  static inline double totalTime = 0;
  static inline bool makeReference = false;
  static inline bool checkReference = false;
  static bool showTimes() { return showTimes_; }
  static bool set_showTimes(bool on);
  static void enablePerLayerTiming(bool on);
  // Same 0, valid 1, custom n as 10000 + n; a custom amount below 0 or too
  // large to encode fails "Bad padding amount " + n.
  static int32_t encodePadding(const Padding& value);

  static void initClass(LibraryLoader& loader = Loader::instance());

  Layer(Model* model, const Definition& definition, Layer* input0 = nullptr, Layer* input1 = nullptr);
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // ---- virtual operations, in slot order
  virtual void setWeights(const std::vector<Tensor>& weights);
  virtual bool isConcatLinked() const;
  virtual void linkConcatOutput(const Dyn& target, int32_t index);
  virtual void pushSize();
  virtual void removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale);
  virtual Tensor getOutput();
  virtual void setActivation(int32_t code);
  virtual Dyn getBoxes();
  virtual Dyn getClasses();
  // The text form: "Layer(" name ")".
  virtual std::string toString() const;

  // ---- evaluation
  // Every output of the native layer for the current input (fresh handles
  // of each run; the previous run's are released when it runs again).
  const std::vector<Tensor>& allOutputs();
  void invalidateAll();
  void unlink();
  void release();

  // ---- forwarding to the native layer
  double getRunTime() const;
  std::vector<int32_t> getOutputShape() const;
  std::vector<int32_t> getInputShape() const;
  Dyn getModelHandle() const;
  Dyn modelHandle() const;
  // False with reference dumps on, and for a layer without a native layer.
  bool canLink() const;
  bool canCombineCrop() const;
  // False for a layer without a native layer; else the native answer.
  bool setOutputCrop(int32_t x, int32_t y);
  virtual bool supportsUInt8Input();
  void padInputsWithZero();
  void setTransform(const Transform& transform);
  bool set_showInternalTimes(bool on);
  bool showInternalTimes() const { return false; }

  // ---- diagnostics
  void debugLayer(const Tensor& output);
  void compareLayers(const Tensor& reference, const Tensor& output);
  static std::string fmt(double value);
  // "reference/" + the name made safe + ".tqx"; fails for a name that would
  // leave the folder.
  std::string referencePath() const;

  // ---- state
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  const std::vector<Layer*>& inputs() const { return inputs_; }
  const std::vector<Layer*>& outputs() const { return outputs_; }
  bool valid() const { return valid_; }
  Model* model() const { return model_; }
  // Called by a model that goes before its layers.
  void detachModel(const Model* model) {
    if (model_ == model) model_ = nullptr;
  }
  const Dyn& handle() const { return handle_; }
  // The cached output (for an input layer, the input tensor).
  Tensor resultBuffer() const;
  const std::vector<Tensor>& allOutputValues() const { return allOutputValues_; }
  bool hasAllOutputValues() const { return hasAllOutputs_; }
  // Whether the current result comes from allOutputs (not getOutput).
  bool validThroughAllOutputs() const { return valid_ && validByAll_; }
  // The runtime record holding "resultBuffer", handed to the native runs.
  const Dyn& runRecord() const { return record_; }

  static std::string listText(const std::vector<Layer*>& layers);

  // ---- link edits of the graph rewriting (Model::optimizeLayers).  Each
  // changes this layer's list only; the caller keeps both sides consistent.
  // The first entry that is `from` becomes `to` (none: nothing changes).
  void replaceFirstInput(const Layer* from, Layer* to);
  void replaceFirstOutput(const Layer* from, Layer* to);
  // The first entry that is `layer` leaves the outputs.
  void eraseFirstOutput(const Layer* layer);
  void setInputAt(size_t index, Layer* to) { inputs_.at(index) = to; }
  // Forgets every input and output (a layer taken out of the evaluation).
  void clearLinks();

  static inline Primitive<"oooo"> layRun{"layRun"};
  static inline Primitive<"oooov"> layRunAll{"layRunAll"};
  static inline Primitive<"ooo"> layCreateLinkedOutput{"layCreateLinkedOutput"};
  static inline Primitive<"ov"> laySetPadInput{"laySetPadInput"};
  static inline Primitive<"ov"> layRelease{"layRelease"};
  static inline Primitive<"oo"> layGetBoxes{"layGetBoxes"};
  static inline Primitive<"bv"> layAccurateTimes{"layAccurateTimes"};
  static inline Primitive<"obv"> layInternalTimes{"layInternalTimes"};
  static inline Primitive<"od"> layGetRunTime{"layGetRunTime"};
  static inline Primitive<"bv"> layEnablePerLayerTiming{"layEnablePerLayerTiming"};
  static inline Primitive<"ob"> layCanLink{"layCanLink"};
  static inline Primitive<"ob"> layCanCombineCrop{"layCanCombineCrop"};
  static inline Primitive<"oiib"> laySetOutputCrop{"laySetOutputCrop"};
  static inline Primitive<"ob"> laySupportsUInt8Input{"laySupportsUInt8Input"};
  static inline Primitive<"oo"> layGetOutputShape{"layGetOutputShape"};
  static inline Primitive<"oo"> layGetInputShape{"layGetInputShape"};
  static inline Primitive<"oddddddv"> laySetTransform{"laySetTransform"};
  static inline Primitive<"oo"> layGetModel{"layGetModel"};

 protected:
  // The layer type's constructor attaches its native layer.
  void setHandle(Dyn handle) { handle_ = std::move(handle); }
  // A result a layer type makes itself lives in resultBuffer, not in the
  // outputs of an earlier allOutputs run.
  void setValid(bool valid) {
    valid_ = valid;
    validByAll_ = false;
  }
  void setResultBuffer(const Tensor& t);
  // The result a consumer gets while the layer is valid: the first output
  // of its allOutputs run when that made the result, else resultBuffer.
  Tensor cachedOutput() const;
  // Asks the native layer for an output that its producer writes into
  // (layCreateLinkedOutput on the run record); answers the new result.
  Tensor createLinkedOutput();
  // Removes the first link from `input` to this layer on both sides (a
  // concatenation's bypass); the caller has checked that both exist.
  void removeInputLink(Layer* input);
  // Whether the result tensors are the layer's own (released with it).
  bool ownsResults_ = true;

 private:
  std::vector<Tensor> evaluateInputs(bool& pair);
  void dropAllOutputs();

  static inline bool showTimes_ = false;

  std::optional<std::string> name_;
  std::vector<Layer*> inputs_;
  std::vector<Layer*> outputs_;
  bool valid_ = false;
  Dyn record_;
  std::vector<Tensor> allOutputValues_;
  bool hasAllOutputs_ = false;
  bool validByAll_ = false;
  Model* model_ = nullptr;
  Dyn handle_;
};

// The graph's entry: holds the caller's input tensor; wraps no native layer.
class InputLayer : public Layer {
 public:
  explicit InputLayer(Model* model);
  // Supplies the model input; every cached result below becomes stale, also
  // when the same tensor is set again.
  void set(const Tensor& tensor);
  Tensor getOutput() override { return resultBuffer(); }
  std::string toString() const override;
};

}  // namespace tessel
