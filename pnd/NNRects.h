// Rectangle finding: networks that mark objects as blobs in per-class
// channels, averaged, smoothed and cut into connected regions, reported as
// oriented areas in image pixels.  Static only; keeps nothing between calls.
//
// The models run on the caller's thread without the model mutex: callers
// run one find at a time per model (the output tensors of a run belong to
// the model and are read here until the call returns).
#pragma once

#include <vector>

#include "pnd/geom/Area.h"
#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"

namespace pnd {

class NNRects {
 public:
  NNRects() = delete;

  // The smallest region, in output-map pixels, that survives.
  static inline int SIZE_THRESH = 100;

  // Kinds of text area (their index) whose channels take the mask.
  static constexpr int kMaskedCore = 3;
  static constexpr int kMaskedBlock = 4;
  // The one channel whose over-long regions are split in two or dropped.
  static constexpr int kSplitChannel = 4;

  // Runs every model on `input` (unresized) and averages their outputs;
  // every channel but the last is smoothed (sigma 2), masked when its entry
  // of `types` (a text-area kind index) is a core or block kind and a mask
  // is given, and cut into regions (seeds at 0.1, grown over 0.09).  In a
  // channel of `singleChannels` only the region with the longest axis stays.
  // Areas are scaled to width x height; each carries its channel's smoothed
  // map as `slice` (a tessel::Tensor shared by the areas of one channel,
  // the caller's to release).  Fails "NNRects.find - no models" without
  // models.
  static std::vector<AreaRef> find(const std::vector<tessel::Model*>& models, const tessel::Tensor& input, int width,
                                   int height, const std::vector<int>& singleChannels, const tessel::Tensor& mask,
                                   const std::vector<int>& types);
};

}  // namespace pnd
