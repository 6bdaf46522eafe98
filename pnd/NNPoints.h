// Point detection: a network turns an image into a one-channel heat map;
// the map is smoothed (Gaussian, sigma 2.2), its local maxima at or above
// 0.7 become points, mapped into the caller's coordinates and, for
// `processImage`, thinned to a minimum distance.  Static only.
//
// The model mutex (NNUtils) is held from just before the run until the
// smoothed map has been copied: the maxima search reads that copy after the
// mutex is given back, so another thread's run of the same model cannot
// change the map under it.
#pragma once

#include <memory>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"
#include "tessel/host/Filter.h"
#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"

namespace pnd {

class NNPoints {
 public:
  NNPoints() = delete;

  static constexpr double sigma = 2.2;
  static constexpr double threshold = 0.7;

  // The last filter made by getFilter, for one map size.
  static inline std::shared_ptr<tessel::Filter> filter;

  // `filter` when it was made for exactly width x height, else a new
  // Filter(width, height, 2.2) that replaces it.  Takes no lock: callers
  // hold the model mutex.
  static tessel::Filter& getFilter(int width, int height);

  // Cell counting on a working bitmap: the model (one-channel output of its
  // input's size) runs on the bitmap as (v - 128) / 255 per channel, red
  // first; with minDistance > 0 maxima closer than minDistance working
  // pixels to an earlier one go (decided on the working pixels, so two
  // maxima exactly minDistance apart both stay whatever the matrix); the
  // rest map through `matrix` (a·x + c·y + tx, b·x + d·y + ty) when one is
  // given.
  static std::vector<nme::PointRef> processImage(tessel::Model& model, const nme::BitmapData& bitmap,
                                                 const nme::Matrix* matrix = nullptr, double minDistance = 6);

  // The points of `rect` of the image tensor [h, w, 3] in image pixels: the
  // rectangle is fitted, centred, into the network's fixed input size, the
  // image halved first while one input pixel would cover two or more image
  // pixels.  With releaseInput the call releases `image`.  No thinning.
  // Fails for a network without a fixed input size.
  static std::vector<nme::PointRef> process(tessel::Model& model, const tessel::Tensor& image,
                                            const nme::Rectangle& rect, bool releaseInput = false);
  // process() on an 8-bit RGB tensor of the bitmap.
  static std::vector<nme::PointRef> processBitmap(tessel::Model& model, const nme::BitmapData& bitmap,
                                                  const nme::Rectangle& rect);

  // The local maxima of a smoothed one-channel map at or above 0.7
  // (compared in double), row by row, as (column, row) mapped through the
  // matrix when there is one.
  static std::vector<nme::PointRef> findPoints(const tessel::Tensor& map, const nme::Matrix* matrix = nullptr);

 private:
  // Under the model mutex: runs the model, smooths its output in place and
  // answers a copy of its top-left width x height block (the whole output
  // when it is not an image).
  static tessel::Tensor runSmoothed(tessel::Model& model, const tessel::Tensor& input, int width, int height);
};

}  // namespace pnd
