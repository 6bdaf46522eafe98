// Element-wise combination of two inputs (product, sum or maximum), with an
// optional activation and an optional crop window folded in by the graph
// rewriting.  The native layer is built in the constructor, on the model's
// back end (the processor without a model).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tessel/host/Layer.h"

namespace tessel {

class Eltwise : public Layer {
 public:
  static constexpr int32_t PROD = 0;
  static constexpr int32_t SUM = 1;
  static constexpr int32_t MAX = 2;
  static constexpr std::array<const char*, 3> opNames{"product", "sum", "max"};

  static void initClass(LibraryLoader& loader = Loader::instance());

  // Reads "op" (absent or null: SUM); a code outside 0..2, or a value that
  // reads as no code, fails "Eltwise - unknown op " + the field's own text.
  Eltwise(Model* model, const Definition& definition, Layer* input0, Layer* input1);

  // Hands the code to the native layer; nothing is kept here.  Only
  // ACT_LINEAR and ACT_RELU are computed: another code fails
  // "Eltwise - unsupported activation " + code.
  void setActivation(int32_t code) override;
  // Folds a crop: the input at `index` gives the result's size and the
  // other input is read from column x, row y.  Stored, then passed on.
  void setCropIndex(int32_t index, int32_t x, int32_t y);

  // "Eltwise(" opName " " name ")".
  std::string toString() const override;

  int32_t op = SUM;
  std::string opName;
  int32_t cropIndex = 0;
  int32_t cropX = 0;
  int32_t cropY = 0;

  static inline Primitive<"oio"> layCreateEltwise{"layCreateEltwise"};
  static inline Primitive<"oiiiv"> laySetCropIndex{"laySetCropIndex"};
  static inline Primitive<"oiv"> laySetActivation{"laySetActivation"};
};

}  // namespace tessel
