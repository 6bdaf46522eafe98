// Region proposals from per-anchor scores and box deltas: anchors whose
// foreground score exceeds 0.7, best first (a stable order among equal
// scores), decoded into boxes clipped to [0, 1], thinned by overlap with
// the smallest enclosing box, and written as a fixed list of M rows
// (x0, y0, x1, y1), zero rows after the survivors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/native/graph/Layer.h"

namespace tessel {

class ProposalLayer : public Layer {
 public:
  // "ProposalLayer - bad max boxes" for a negative count.
  static ProposalLayer* create(int32_t maxBoxes, float overlapThreshold, float scale0, float scale1, float scale2,
                               float scale3);

  ~ProposalLayer() override;
  std::string getName() const override { return "ProposalLayer"; }
  // Scores [A, 2], deltas [A, 4], anchors [A, 4] (Float32) to [M, 4].
  // Prints "Refined k/M from m/6000".
  Ref<Tensor> runMany(const std::vector<Ref<Tensor>>& inputs, Ref<Tensor> output) override;
  void getGraphInfo(GraphInfo& info) override;

 private:
  ProposalLayer(int32_t maxBoxes, float overlapThreshold, const float scales[4]);
  // Compacts the surviving rows of decoded_ to the front; answers their count.
  int64_t suppressOverlaps(int64_t count);

  int32_t maxBoxes_;
  float overlapThreshold_;
  float scoreThreshold_ = 0.7f;
  int32_t candidateLimit_ = 6000;
  float deltaScales_[4];
  std::vector<int32_t> candidates_;
  std::vector<float> decoded_;  // working rows, kept between runs
};

}  // namespace tessel
