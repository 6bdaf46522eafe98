// The 2-D convolution layer of a host model graph (also the transposed
// convolution).  Its native layer needs the kernel, so the constructor makes
// none: `setWeights` creates it, and creates a new one on every call.
//
// Tensors: the kernel is [output channels, kernel height, kernel width,
// input channels]; the bias and the three normalisation tensors are
// [output channels].  The native convolution holds its own references to the
// kernel and bias tensors without copying them, and a batch-normalisation
// fold rewrites their values in place: a caller that keeps them sees the
// folded values, and tensors that have been folded once must not be given to
// `setWeights` again while a normalisation is set (they would be folded
// twice).
//
// A convolution linked to a concatenation writes into its slice of the
// concatenation's buffer; the concatenation drives it (`pushSize`, then
// `getOutput`).  A new native layer is never linked while `linkedIndex`
// keeps its value, so linking comes after the last `setWeights`.
//
// Built without a model, the layer runs on the processor (a null back-end
// handle), as every layer type does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel/host/Layer.h"

namespace tessel {

class Conv2D : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // The activation code of a definition's "activation" text: "linear", ""
  // or absent 0, "relu" 1, "sigmoid"/"logistic" 2, "leaky" 3 (exact, case
  // counts); anything else fails "Unknown activation " + the text.
  static int32_t activationCode(const std::optional<std::string>& name);
  // The padding of a definition: "padding" "same", "valid" or "custom"
  // (with "pad", 0 when absent); anything else fails "Unknown padding " +
  // the text ("null" when absent).
  static Padding paddingOf(const Definition& definition);

  // Reads "name", "kernelSize", "dilation", "strides", "filters",
  // "useBias", "deconvolution", "allowTransform", "activation", "padding"
  // and "pad".  Makes no native layer.
  Conv2D(Model* model, const Definition& definition, Layer* input);

  // The kernel first, optionally the bias second.  Releases the current
  // native layer and makes a new one (folding a stored normalisation into
  // the given tensors).
  void setWeights(const std::vector<Tensor>& tensors) override;
  // Folds at once when the native layer exists, else at the next
  // `setWeights`.
  void setNormalization(const Tensor& scales, const Tensor& means, const Tensor& vars);
  // Stores the code first: a call before `setWeights` fails in the library
  // ("object not a layer") and the layer made later carries the code.
  void setActivation(int32_t code) override;
  void removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale) override;
  void linkConcatOutput(const Dyn& target, int32_t index) override;
  bool isConcatLinked() const override { return linkedIndex >= 0; }
  // Evaluates the input and tells the native layer the size of its coming
  // input ("Concat - expected 1 input" without exactly one input).  The
  // native layer records the size in the concatenation it is linked to,
  // which it does not keep alive: once that is released this fails
  // "Conv2D - linked concatenation released" instead.
  void pushSize() override;
  // "Conv2D(" name ": " k0 " x " k1 " x " filters ")".
  std::string toString() const override;

  // ---- fields
  // From the definition; after `setWeights` [kernel width, kernel height].
  std::optional<std::vector<int32_t>> kernelSize;
  // Kept, never passed on: the native convolution is made without dilation.
  std::optional<std::vector<int32_t>> dilation;
  // [horizontal, vertical], passed on unchanged.
  std::optional<std::vector<int32_t>> strides;
  int32_t filters = 0;
  // Kept, never used: the tensors given to `setWeights` decide the bias.
  bool useBias = false;
  bool isDeconvolution = false;
  int32_t activation = ACT_LINEAR;
  Padding padding;
  Tensor weights;
  Tensor bias;
  bool allowTransform = true;
  int32_t inputChannels = 0;
  Tensor scales;
  Tensor means;
  Tensor vars;
  int32_t linkedIndex = -1;

  static inline bool defaultAllowTransform = true;

  static inline Primitive<"ooiiooobbo"> layCreateConv2D{"layCreateConv2D"};
  static inline Primitive<"oooov"> layConv2DSetNorm{"layConv2DSetNorm"};
  static inline Primitive<"ooov"> layConv2DRemoveMean{"layConv2DRemoveMean"};
  static inline Primitive<"oiv"> laySetActivation{"laySetActivation"};
  static inline Primitive<"oov"> layConv2DPushSize{"layConv2DPushSize"};
  static inline Primitive<"ooiv"> layConv2DLinkConcatOutput{"layConv2DLinkConcatOutput"};

 private:
  // The concatenation handle the current native layer is linked to.
  Dyn linkTarget_;
};

}  // namespace tessel
