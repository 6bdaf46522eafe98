// The crop layers: `Crop` cuts its first input to the height and width of
// its second, from an offset; `Crop2D` cuts given amounts off its one
// input (rows at the bottom, columns at the right).  Both are the same
// native crop, built in the constructor on the model's back end (the
// processor without a model).  Neither takes an activation of its own: one
// asked of a crop goes to the layer that feeds it.
#pragma once

#include <cstdint>
#include <string>

#include "tessel/host/Layer.h"

namespace tessel {

class Crop : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // "offset" is [y, x]; one entry serves both; absent or empty: 0, 0.
  Crop(Model* model, const Definition& definition, Layer* input0, Layer* input1);

  // To the first input; fails "Bad input0 in " + this layer when it is gone.
  void setActivation(int32_t code) override;
  // "Crop(" name ")".
  std::string toString() const override;

  int32_t offsetX = 0;
  int32_t offsetY = 0;

  static inline Primitive<"oiio"> layCreateCrop{"layCreateCrop"};
};

class Crop2D : public Layer {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Reads "cropX", then "cropY" (0 when absent).
  Crop2D(Model* model, const Definition& definition, Layer* input);

  // To the input; fails "Bad input0 in " + this layer when it is gone.
  void setActivation(int32_t code) override;
  // "Crop2D(" name "," cropX "," cropY ")".
  std::string toString() const override;

  int32_t cropY = 0;
  int32_t cropX = 0;

  static inline Primitive<"oiio"> layCreateCrop{"layCreateCrop"};
};

}  // namespace tessel
