// A node of a model graph: the layer that computes it, its inputs, the
// flags of the folding pass and the fields of buffer planning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/core/QuantizationData.h"
#include "tessel/native/core/Ref.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/graph/BufferPool.h"
#include "tessel/native/graph/Layer.h"

namespace tessel {

enum NodeKind : int32_t {
  kindResolved = -1,  // visited by the folding pass
  kindPlain = 0,
  kindConcat = 1,
  kindCrop = 2,
  kindCropTo = 3,  // two inputs: the first cut to the second's size
  kindAlias = 4,   // reshape: the output is the input's buffer
  kindActivation = 100,  // + activation code
};

class LayerInfo : public RefCountBase {
 public:
  explicit LayerInfo(Ref<Layer> layer, int32_t kind = kindPlain, int32_t cropX = 0, int32_t cropY = 0);

  Ref<Layer> layer;        // null for the input node
  Ref<Tensor> output;      // bound pool tensor before a run, the result after
  std::vector<int32_t> inputIndices;
  std::vector<LayerInfo*> inputs;  // owned by the model's node list
  std::vector<float> inputMeans;   // input node: subtracted per channel
  bool evaluated = false;
  int32_t kind;
  std::string name;
  int32_t cropX, cropY;
  int32_t consumerCount = 0;
  bool allocateFirst = false;  // linked concatenation
  // Partly linked concatenation: the inputs marked in joinedInputs write
  // into its buffer, the others are copied into it (see evaluatePartlyLinked).
  bool partlyLinked = false;
  std::vector<bool> joinedInputs;
  bool inPlacePair = false;    // crop-to
  bool aliasInput = false;     // reshape
  bool acceptsOutputSize = false;
  // The activation the layer applies to its output, as far as the graph
  // knows: its own (a convolution's, an addition's or a dense layer's from
  // the model file) and any folded into it since.
  int32_t activation = ActivationLinear;
  // An activation of the record that the layer does not compute (a
  // convolution's soft-max or tanh), run over the layer's output in place;
  // such a node writes no joined buffer.
  Ref<Layer> afterLayer;
  bool croppedOutput = false;  // a crop record folded into the layer
  LayerInfo* resolved;  // the node standing for this one after folding

  // ---- planning
  Shape shape;
  int64_t byteSize = 0;
  TensorType elementType = static_cast<TensorType>(0);
  int32_t visitStamp = 0;
  int32_t bufferIndex = -1;
  int32_t lockCount = 0;
  bool unpooled = false;
  bool inPlace = false;
  BufferPool* pool = nullptr;

  // ---- run
  // Input node: the model's own Float32 copy of the input (mean
  // subtraction, UInt8 conversion), reused from run to run.
  Ref<Tensor> inputCopy;
  std::vector<Ref<Tensor>> manyInputs;
  std::vector<Ref<QuantizationData>> linkedQuant;
  Ref<QuantizationData> combinedQuant;

  // Through crop-to nodes to their first input: a layer that can link and
  // this node as its only consumer, and every crop-to on the way read only
  // by the node before it.
  bool canLinkThrough() const;
  // Marks the chain unpooled and links the producing layer to `concat`.
  void linkConcatInput(Layer* concat, int32_t position);
  // A producer that can write straight into a partly linked join: a layer
  // of one input that can (canLinkIntoPartJoin), read by nothing else, not
  // a crop-to pair.
  bool canJoinDirectly() const;
  // Gives the record to the layer; false when its kernel shape differs.
  bool applyQuantization(const QuantRecord& record);
  // The layer's output channels when known, else the sum over the inputs.
  int32_t outputChannelCount() const;

  // ---- run (see TsxModel::run)
  // Computes the node once per run (inputs first) and answers its output.
  Ref<Tensor> evaluate();
  // A partly linked join: the unlinked inputs and the linked producers'
  // inputs in input order, the joined buffer, the linked producers into
  // it (copying the unlinked input's rows band by band where their bands
  // are output rows), then the rows of the unlinked input not yet copied.
  void evaluatePartlyLinked();
  // A linked producer's input evaluated and its shape announced to the join.
  void announceLinkedProducer(LayerInfo* producer);
  // Keeps joined input i's quantization record; true when it changed.
  bool noteJoinedRecord(size_t i, const Ref<QuantizationData>& record);
  // The join's record from its two inputs' (both or none); true for a pair.
  bool combineJoinedRecords();
  // Clears `evaluated` here and on every input whose flag is set.
  void clearEvaluated();
  // Input node: the tensor becomes its output for this run; with input
  // means, a Float32 copy with the means subtracted (the caller's tensor is
  // never changed).  The means must match the input's channels.
  void setInput(Ref<Tensor> input);
  // Asks the layer for an output of width x height and keeps the node's
  // bound tensor in step; false when the layer declines.
  bool pushOutputSize(int32_t width, int32_t height);

  // The three walks of buffer planning (see TsxModel::prepare); `pass`
  // marks the nodes visited in one walk.
  void computeShapes(int32_t pass, BufferPool& pool);
  void planBuffers(int32_t pass, BufferPool& pool);
  void bindBuffers(int32_t pass, BufferPool& pool);
};

}  // namespace tessel
