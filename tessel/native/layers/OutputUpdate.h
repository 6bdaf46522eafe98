// Edge-preserving refinement of a segmentation alpha, guided by colour: a
// horizontal pass turns a byte alpha into weighted sums (num, den) over 15
// columns, a vertical pass finishes them over 15 rows and writes the refined
// byte alpha with a contrast around 128.  A tap's weight is the colour
// weight max(0, 64 - sum of |centre - neighbour|) (centre colour from image
// B, the neighbour's from image A) times the spatial weight
// s(d) = float(exp(-d^2 0.05) 255).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

class OutputUpdate : public FrameLayer {
 public:
  static OutputUpdate* create(int32_t width, int32_t height, bool horizontal) {
    return new OutputUpdate(width, height, horizontal);
  }

  std::string getName() const override { return "OutputUpdate"; }
  // (image A [H_A, W_A, 3], image B [height, width, 3], C): the horizontal
  // pass takes a byte alpha C of A's size and answers Float32 [H_A, width,
  // 2]; the vertical pass takes that and answers UInt8 [height, width, 1].
  // Fails, before any pixel, with "Hard alpha size mismatch" (B),
  // "Unsupported float32 value" (a Float32 C in the horizontal pass) and
  // "OutputUpdate - size mismatch" (A of B's type, at least width wide and
  // exactly as tall; C the size its pass reads).  The output is kept and
  // answered by every run of the same sizes.
  Ref<Tensor> runUpdate(Ref<Tensor> a, Ref<Tensor> b, Ref<Tensor> c) override;
  void runRows(int32_t workerIndex) override;
  // The strength, whatever the name.
  void setOption(const std::string& name, double value) override { strength_ = static_cast<float>(value); }

  float strength() const { return strength_; }
  const float* spatialWeights() const { return spatialF_; }
  const int32_t* spatialWeightsInt() const { return spatialI_; }

 private:
  OutputUpdate(int32_t width, int32_t height, bool horizontal);
  template <class T>
  void horizontalRows();
  template <class T>
  void verticalRows();

  const int32_t width_, height_;
  const bool horizontal_;
  float strength_ = 2.0f;
  float spatialF_[15];
  int32_t spatialI_[15];
  Ref<Tensor> output_;
  std::vector<uint8_t> scratchA_, scratchB_;
  // run state
  int32_t heightA_ = 0, widthA_ = 0;
  bool bytes_ = true, distinct_ = true;
  const void* a_ = nullptr;
  const void* b_ = nullptr;
  const void* c_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace tessel
