/*
 * Holds a layer graph and runs it: the input is checked, scaled if needed and set on the input
 * layer, then the accelerator is asked for a result, and failing that the output layers are
 * evaluated, which pull from their inputs. The list of output layers and the column descriptions
 * are built on first use and then kept, so the layers and info should be complete before that.
 * Output layers are plain pointers into layers the model does not own through that list.
 */
#include "tessel/host/Model.h"

#include <atomic>

#include "platform/io/Trace.h"
#include "platform/nme/Number.h"
#include "tessel/host/ModelText.h"

namespace tessel {

namespace {
std::atomic<uint64_t> nextModelSerial{1};
}  // namespace

Model::Model(std::shared_ptr<Accelerator> acc)
    : accelerator(std::move(acc)), info(hostrt::makeObject()), serial_(nextModelSerial.fetch_add(1)) {}

Model::~Model() {
  // The layers may outlive the model through other owners: they forget it.
  for (const auto& layer : layers)
    if (layer) layer->detachModel(this);
  if (inputLayer) inputLayer->detachModel(this);
  // These raw pointers go before the layers they refer to.
  outputLayers.reset();
  layers.clear();
  inputLayer.reset();
  // An exception leaving a destructor would end the program, so a failing release is swallowed.
  // The buffer may also have been released already through another holder.
  try {
    if (resizeBuffer && !resizeBuffer.isReleased()) resizeBuffer.release();
  } catch (const std::exception&) {
  }
}

void Model::initClass(LibraryLoader& loader) { tqxSetCacheDir.bindWith(loader, "tessel"); }

void Model::setCacheDir(const std::string& folder) { tqxSetCacheDir(hostrt::makeString(folder)); }

hostrt::Dyn Model::getImageBytes(const std::string&) { return {}; }

InputLayer* Model::makeInputLayer() {
  if (!inputLayer) inputLayer = std::make_shared<InputLayer>(this);
  return inputLayer.get();
}

void Model::addLayer(std::shared_ptr<Layer> layer) {
  // Only the last entry is compared, so this catches a layer added twice in a row, not one
  // repeated further back.
  if (!layers.empty() && layers.back() == layer) {
    std::vector<Layer*> listed;
    for (const auto& l : layers) listed.push_back(l.get());
    throw Error("Double layer " + Layer::listText(listed) + "+" + (layer ? layer->toString() : "null"));
  }
  layers.push_back(std::move(layer));
}

const std::optional<std::vector<Layer*>>& Model::getOutputLayers() {
  // Defaults to the last layer added at the time of the first call; layers added afterwards do not
  // move it. With no layers the list stays unset, and a later call tries again.
  if (!outputLayers && !layers.empty()) outputLayers = std::vector<Layer*>{layers.back().get()};
  return outputLayers;
}

void Model::setInput(const Tensor& input, bool resize) {
  Tensor in = input;
  // Shapes are read as height, width, channels, and each check applies only when the model states
  // the value.
  if (channels) {
    const auto shape = in.shape();
    if (shape.size() != 3) throw Error("This model only supports images with 3 dimensions");
    if (shape[2] != *channels)
      throw Error("This model only supports images with " + std::to_string(*channels) + " channels");
  }
  if (width && height) {
    const auto shape = in.shape();
    if (shape.size() != 3) throw Error("This model only supports images with 3 dimensions");
    // For a 416 by 416 model, an input of shape 480, 640, 3 is scaled to 416 by 416. With resize
    // off it is passed on at its own size.
    if ((shape[1] != *width || shape[0] != *height) && resize) {
      // The previous buffer is handed in and the answer stored, so the model keeps hold of the
      // tensor that the input layer receives.
      resizeBuffer = in.cropAndScale(*width, *height, resizeBuffer, true);
      in = resizeBuffer;
    }
  }
  if (!inputLayer) throw Error("Model - no input layer");
  inputLayer->set(in);
}

const std::vector<Tensor>& Model::runAll(const Tensor& input, bool resize) {
  // Called for its side effect of filling in the default output layer.
  getOutputLayers();
  const bool incomplete = !inputLayer || !outputLayers || outputLayers->empty();
  // This only traces. A missing input layer fails in setInput, while missing output layers fail
  // only once the accelerator has given no result.
  if (incomplete) corvane::io::trace("Incomplete model specification");
  setInput(input, resize);
  if (accelerator) {
    Tensor r = accelerator->runModel(*this);
    // A null result means the accelerator did not handle the run, and evaluation falls through to
    // the layers.
    if (r) {
      runResults_ = {r};
      return runResults_;
    }
  }
  if (!outputLayers || outputLayers->empty()) throw Error("Model - no output layer");
  // With one output layer the reference is to that layer's own list, which its next run replaces;
  // copy what must last longer.
  if (outputLayers->size() == 1) return (*outputLayers)[0]->allOutputs();
  runResults_.clear();
  for (Layer* layer : *outputLayers) {
    // Results are joined in output-layer order: layers answering 2 and 1 tensors give 3 entries,
    // the third from the second layer.
    const auto& outs = layer->allOutputs();
    runResults_.insert(runResults_.end(), outs.begin(), outs.end());
  }
  return runResults_;
}

Tensor Model::run(const Tensor& input, bool resize) {
  const auto& all = runAll(input, resize);
  return all.empty() ? Tensor() : all[0];
}

bool Model::set_showInternalTimes(bool on) {
  // Layers without a native layer have nothing to switch.
  for (const auto& layer : layers)
    if (layer && !layer->handle().isNull()) layer->set_showInternalTimes(on);
  return on;
}

void Model::makeColMap() {
  // A set inputColumns marks both maps as built, so later changes to info are not picked up.
  if (inputColumns) return;
  inputColumns.emplace();
  inputColCount = 0;
  // If info is no object or the field is no array, the column list ends up empty without an error.
  const Dyn inputs = info.type() == htObject ? hostrt::getField(info, "inputs") : Dyn();
  if (auto* list = hostrt::as<hostrt::ArrayValue>(inputs)) {
    for (int i = 0; i < list->length(); ++i) {
      ColumnInfo col;
      // Each input column gets the total of the counts before it: counts 1, 3 and 2 pass 0, 1 and
      // 4 and leave inputColCount at 6.
      col.fromDynamic(list->at(i), true, inputColCount);
      // The counts come from the model file: they stop at the largest
      // count instead of wrapping.
      inputColCount = nme::saturatingInt(static_cast<double>(inputColCount) + col.colCount);
      inputColumns->push_back(std::move(col));
    }
  }
  const Dyn outputs = info.type() == htObject ? hostrt::getField(info, "outputs") : Dyn();
  outputColumns.emplace();
  if (auto* list = hostrt::as<hostrt::ArrayValue>(outputs)) {
    for (int i = 0; i < list->length(); ++i) {
      ColumnInfo col;
      col.fromDynamic(list->at(i), false);
      outputColumns->push_back(std::move(col));
    }
  }
}

const ColumnInfo& Model::outputColumn(int index, const char* operation) {
  makeColMap();
  if (index < 0 || static_cast<size_t>(index) >= outputColumns->size())
    throw Error(std::string(operation) + " - index out of range");
  return (*outputColumns)[static_cast<size_t>(index)];
}

bool Model::getColIsCategory(int index) { return outputColumn(index, "getColIsCategory").catOutput; }
double Model::getOutputMin(int index) { return outputColumn(index, "getOutputMin").min; }
double Model::getOutputMax(int index) { return outputColumn(index, "getOutputMax").max; }

Layer& Model::singleConsumer() {
  InputLayer* in = makeInputLayer();
  // The callers forward to one layer only, so a graph whose input feeds none or several is
  // refused.
  if (!in || in->outputs().size() != 1 || !in->outputs()[0]) throw Error("Invalid input layer");
  return *in->outputs()[0];
}

void Model::removeMean(const std::vector<double>& mean, const std::optional<std::vector<double>>& scale) {
  singleConsumer().removeMean(mean, scale);
}

bool Model::supportsUInt8Input() { return singleConsumer().supportsUInt8Input(); }

std::string Model::toString() const {
  const std::string acc = accelerator ? accelerator->toString() : "null";
  // Width alone decides the form: without it, a height that is set is not shown.
  if (!width) return "Model(acc=" + acc + ")";
  return "Model(" + std::to_string(*width) + "," + modeltext::optionalInt(height) + ":acc=" + acc + ")";
}

}  // namespace tessel
