/*
 * Builds a layer from a definition and a compiled graph file. The constructor checks the output
 * shape, settles the layer name, asks for the device name, then checks the graph's path, reads the
 * whole file and passes its bytes to the native library, whose result becomes the layer's handle.
 * The primitives must be bound through initClass before a layer is constructed.
 */
#include "tessel/host/Movidius.h"

#include <algorithm>
#include <string_view>

#include "platform/io/BytesInput.h"
#include "tessel/host/DefinitionReaders.h"
#include "tessel/host/LayerNames.h"

namespace tessel {

namespace {

// Whether a relative name has a ".." part, which would climb out of the
// folder it is read in.
bool leavesItsFolder(std::string_view name) {
  size_t start = 0;
  // Compares whole parts between separators, so "a/../b" is caught while "a..b" passes. The end is
  // capped at the name's length, which lets the last part be tested and then ends the loop.
  while (start <= name.size()) {
    const size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void Movidius::initClass(LibraryLoader& loader) {
  moviGetDeviceName.bindWith(loader, "tessel");
  layCreateMovidius.bindWith(loader, "tessel");
}

std::string Movidius::getDeviceName(int32_t index) { return moviGetDeviceName(index); }

Movidius::Movidius(Model* model, const Definition& d, Layer* input, const std::string& folder)
    : Layer(model, d, input) {
  // An absent size reads as 0 and is therefore refused by the check below.
  outputWidth = definition::asInteger(d, "width", 0);
  outputHeight = definition::asInteger(d, "height", 0);
  outputChannels = definition::asInteger(d, "channels", 0);
  // A negative size is as unusable as a missing one.
  if (outputWidth <= 0 || outputHeight <= 0 || outputChannels <= 0)
    throw Error("Movidius - invalid shape " + std::to_string(outputWidth) + ", " + std::to_string(outputHeight) +
                ", " + std::to_string(outputChannels));
  if (!name()) setName(nextDefaultLayerName(LayerNameKind::Movidius));
  const std::string deviceName = getDeviceName(definition::asInteger(d, "index", 0));
  const std::string graph = definition::asText(d, "graph").value_or("null");
  graphName = folder + "/" + graph;
  if (leavesItsFolder(graph)) throw Error("Movidius - graph outside its folder: " + graph);
  std::vector<uint8_t> bytes;
  try {
    corvane::io::BytesInput file = corvane::io::BytesInput::fromFile(graphName);
    bytes = file.readBytes(file.length());
  } catch (const std::exception& e) {
    // Read failures are rethrown as Error with their text kept, so callers meet one exception
    // type.
    throw Error(e.what());
  }
  setHandle(layCreateMovidius(modelHandle(), deviceName, hostrt::makeBytes(std::move(bytes)),
                              intList({outputHeight, outputWidth, outputChannels})));
}

std::string Movidius::toString() const { return "Movidius(" + graphName + ")"; }

}  // namespace tessel
