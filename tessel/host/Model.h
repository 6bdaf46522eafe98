// The program-side neural network: a graph of Layers with one InputLayer at
// the top and one or more output layers, an optional compute back end, the
// model's information record and optional fixed input dimensions.
//
// The model owns the layers it lists, its input layer and `resizeBuffer`.
// The tensors runAll and run answer belong to the output layers (or the back
// end): they stay valid until the model runs again and the caller does not
// release them.  The input tensor stays the caller's.  One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Accelerator.h"
#include "tessel/host/ColumnInfo.h"
#include "tessel/host/Layer.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class Batcher;

class Model {
 public:
  using Dyn = hostrt::Dyn;

  explicit Model(std::shared_ptr<Accelerator> accelerator = nullptr);
  virtual ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  static void initClass(LibraryLoader& loader = Loader::instance());
  static void setCacheDir(const std::string& folder);
  // The model a file names, chosen by its extension (ModelLoad.cpp).
  static std::unique_ptr<Model> load(const std::string& filename, std::shared_ptr<Accelerator> accelerator);

  // ---- virtual operations, in slot order
  // A byte buffer of an image the model file carries, or null.
  virtual Dyn getImageBytes(const std::string& name);

  // ---- the graph
  InputLayer* makeInputLayer();
  void addLayer(std::shared_ptr<Layer> layer);
  // Fixes [last layer] as the output layers when none were given; null for
  // a model without layers.
  const std::optional<std::vector<Layer*>>& getOutputLayers();

  // Rewrites the finished graph, once, before the first run, so that the
  // native layers skip copies: crops folded into element-wise layers, 2-D
  // crops taken over by their sources, concatenation inputs linked
  // (ModelRewrite.cpp).  Failures of the native calls pass through.
  void optimizeLayers();

  // ---- running
  void setInput(const Tensor& input, bool resize);
  const std::vector<Tensor>& runAll(const Tensor& input, bool resize = true);
  Tensor run(const Tensor& input, bool resize = true);
  // Runs every row of the batcher through the layers in batches (never the
  // back end's whole-model run); see ModelBatched.cpp.
  void runBatched(Batcher& batcher);
  // The flat rows of `data` (one value per "inputs" entry per row); answers
  // output column outputSlot per row, or nothing for a negative slot.
  std::optional<std::vector<float>> runColumn(const std::vector<float>& data, int32_t outputSlot);
  // Switches the native internal timing of the layers listed now; reads
  // false.
  bool set_showInternalTimes(bool on);
  bool showInternalTimes() const { return false; }

  // ---- tabular column maps
  void makeColMap();
  bool getColIsCategory(int index);
  double getOutputMin(int index);
  double getOutputMax(int index);

  Dyn getValidMapMinimum() { return getImageBytes("bottom"); }
  Dyn getValidMapMaximum() { return getImageBytes("top"); }

  // ---- the first layer
  void removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale);
  bool supportsUInt8Input();

  // A number of this model alone, never reused in the process (back ends
  // that keep something per model key on it, never on the address).
  uint64_t serial() const { return serial_; }

  // The back end's native handle, null on the processor.
  Dyn handle() const { return accelerator ? accelerator->handle() : Dyn(); }
  std::string toString() const;

  // ---- fields
  std::shared_ptr<InputLayer> inputLayer;
  std::optional<std::vector<Layer*>> outputLayers;
  std::vector<std::shared_ptr<Layer>> layers;
  std::optional<int32_t> width;
  std::optional<int32_t> height;
  std::optional<int32_t> channels;
  std::shared_ptr<Accelerator> accelerator;
  Dyn info;
  Tensor tmpInput;
  std::optional<std::vector<ColumnInfo>> outputColumns;
  std::optional<std::vector<ColumnInfo>> inputColumns;
  int32_t inputColCount = 0;
  Tensor resizeBuffer;

  static inline Primitive<"ov"> tqxSetCacheDir{"tqxSetCacheDir"};

 private:
  Layer& singleConsumer();
  const ColumnInfo& outputColumn(int index, const char* operation);

  std::vector<Tensor> runResults_;
  uint64_t serial_;
};

}  // namespace tessel
