// The pooling layers of the model graph: max pooling over a window and
// global pooling of each channel.  Each builds its native layer in its
// constructor, on the model's back end (the processor without a model);
// evaluation is the base layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel/host/Layer.h"

namespace tessel {

// Reads "kernelSize" ([width, height]), "strides" ([x, y]), "padding" and
// "pad".  The library's max-pooling factory takes its lists the other way
// round ([height, width], [y, x]), so two-entry lists reach it with their
// entries swapped; one entry serves both sides and an absent stride is read
// there as the window size.  Fails "Unknown padding " + the text.
class MaxPool : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  MaxPool(Model* model, const Definition& definition, Layer* input);

  // "MaxPool(" name ":" kernelSize "/" strides ")".
  std::string toString() const override;

  std::optional<std::vector<int32_t>> kernelSize;
  std::optional<std::vector<int32_t>> strides;
  Padding padding;

  static inline Primitive<"oooio"> layCreateMaxPool{"layCreateMaxPool"};
};

// Always average pooling (the library averages in any case); `average`
// only chooses the text form.
class GlobalPool : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  GlobalPool(Model* model, const Definition& definition, Layer* input);

  // "GlobalPool(Averge)" (spelled so) or "GlobalPool(Max)".
  std::string toString() const override;

  bool average = true;

  static inline Primitive<"obo"> layCreateGlobalPool{"layCreateGlobalPool"};
};

}  // namespace tessel
