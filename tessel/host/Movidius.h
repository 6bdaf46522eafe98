// A layer standing for a whole compiled network graph run on a Movidius
// compute stick: the graph comes from a compiled graph file, and the layer
// answers the graph's output, whose sizes the definition gives.
//
// The native library of this platform has no Movidius support: both of its
// Movidius functions fail "Device not supported on this platform", so
// construction always ends there once the definition has passed the shape
// check and the layer has been named.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/host/Layer.h"

namespace tessel {

class Movidius : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Reads "width", "height", "channels" (each at least 1, else "Movidius -
  // invalid shape w, h, c"), "index" (the stick, 0 when absent) and "graph"
  // (the graph file's name inside `folder`, "null" when absent).  An
  // unnamed layer takes the next "movidius_" name before the device is
  // asked for, so the counter grows even when the device then fails.  The
  // graph path is folder + "/" + graph; a graph name with a ".." part
  // (between "/" or "\\" separators) would reach outside the folder and
  // fails "Movidius - graph outside its folder: <graph>" before the file
  // is read.  The whole file is handed to the library with the output
  // shape [height, width, channels].
  Movidius(Model* model, const Definition& definition, Layer* input, const std::string& folder = "./");

  // The library's name of stick `index`.
  static std::string getDeviceName(int32_t index = 0);

  // "Movidius(" graphName ")".
  std::string toString() const override;

  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t outputChannels = 0;
  std::string graphName;

  static inline Primitive<"is"> moviGetDeviceName{"moviGetDeviceName"};
  static inline Primitive<"osooo"> layCreateMovidius{"layCreateMovidius"};
};

}  // namespace tessel
