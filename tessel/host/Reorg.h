// Reorganisation of space into depth: blocks of stride x stride pixels
// become channels.  Always a processor layer.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/host/Layer.h"

namespace tessel {

class Reorg : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Reads "stride" (2 when absent).  A stride the input's blocks do not
  // fit fails when the layer runs.
  Reorg(Model* model, const Definition& definition, Layer* input);

  // "Reorg(" name ":" stride ")".
  std::string toString() const override;

  int32_t stride = 2;

  static inline Primitive<"oio"> layCreateReorg{"layCreateReorg"};
};

}  // namespace tessel
