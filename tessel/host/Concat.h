// The concatenation of two inputs along the channel axis: [H, W, C0] and
// [H, W, C1] become [H, W, C0 + C1].
//
// Unlinked, it is evaluated like any two-input layer and the native layer
// copies both inputs.  Linked (both inputs are convolutions told to write
// into this layer's buffer, and `linkedInputs` set), `getOutput` only
// prepares the shared buffer, hands it to both inputs and lets them fill
// their slices; while linked, this layer's result and each input's result
// are the same tensor.
//
// Built without a model, the layer runs on the processor (a null back-end
// handle), as every layer type does.
#pragma once

#include <string>

#include "tessel/host/Layer.h"

namespace tessel {

class Concat : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Reads only "name"; makes the native concatenation.
  Concat(Model* model, const Definition& definition, Layer* input0, Layer* input1);

  // The joined output.  Linked, the inputs are checked before anything is
  // evaluated ("Bad inputs in ..."), then each input's `pushSize` records
  // its slice and both fill the shared buffer.
  Tensor getOutput() override;
  // Passed on to every input, in order; the native concatenation takes
  // none.
  void setActivation(int32_t code) override;
  // Takes `layer` (one of the inputs) away and then this layer out of the
  // graph, joining the remaining input to this layer's consumer, which is
  // answered.  Everything is checked before anything changes.
  Layer* bypass(Layer* layer);
  // "Concat(" name ")".
  std::string toString() const override;

  // Set by the graph rewriting once it has linked every input to this
  // layer (`linkConcatOutput(handle(), i)` on input i).
  bool linkedInputs = false;

  static inline Primitive<"oo"> layCreateConcat{"layCreateConcat"};
  static inline Primitive<"ooo"> layCreateLinkedOutput{"layCreateLinkedOutput"};

 private:
  Tensor linkedOutput();
};

}  // namespace tessel
