// A model built from a Darknet network: a configuration text (".cfg") of
// bracketed sections and a weights file of 32-bit floats beside it (the
// configuration name with its last 3 characters replaced by "weights").
// Each section becomes one of the host layers; the running output shape
// travels from section to section in a `Params`, so that every convolution
// knows how many input channels its kernel has.
//
// Sections: [net] (the input), [convolutional], [maxpool], [route],
// [reorg], [region] and [ncs] (a Movidius graph); any other name fails
// "Unknown layer type <name>".  Sizes read from the text are checked before
// they divide or allocate anything, and every weights read is checked
// against the bytes left in the file (DarknetModel.cpp lists the messages).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessel/host/DarknetConfig.h"
#include "tessel/host/DarknetWeights.h"
#include "tessel/host/Model.h"

namespace tessel::darknet {

// The output of one section: its sizes and the layer that produces it.
struct Params {
  int32_t w = 0;
  int32_t h = 0;
  int32_t channels = 0;
  std::shared_ptr<Layer> layer;
};

class Model : public tessel::Model {
 public:
  // The most sections a configuration may have.  A model's layers are
  // evaluated by recursion through their inputs, so a chain of thousands
  // of layers would overflow the stack when the model runs; real networks
  // have a few hundred sections at most.
  static constexpr size_t maxSections = 1000;

  // Reads the configuration whole (its read failure passes through) and
  // streams the weights; with `bypass`, a concatenation fed by the last
  // reorganisation layer is taken out of the graph afterwards and its
  // consumer pads its inputs with zeros.  `Model::load` sets `bypass`.
  Model(const std::string& cfgName, std::shared_ptr<Accelerator> accelerator, bool bypass = false);

  // Builds the layer of `section` (the next one after `paramStack`) on the
  // previous section's output and answers the section's output.
  Params createLayer(WeightsStream* weights, Section& section, const std::optional<Params>& previous);
  // Fails "Could not open associated weights file '<weightName>'" without
  // a stream.
  void checkData(const WeightsStream* weights) const;

  // One entry per section built, in file order.
  std::vector<Params> paramStack;
  // The last reorganisation layer built.
  std::shared_ptr<Layer> reorgLayer;
  std::string filename;
  std::string weightName;

 private:
  Params convolutional(WeightsStream* weights, Section& section, const Params& previous);
  Params route(const Section& section);
};

}  // namespace tessel::darknet
