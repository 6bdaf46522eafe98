// Heat-map helpers: the peaks of a one-channel map as object centres, the
// rectangle in which a map is active, and the thinning of point lists.
// Plain computations on their arguments; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/nme/Point.h"
#include "platform/nme/Rectangle.h"
#include "pnd/OutputArray.h"

namespace tessel {
class Tensor;
}

namespace pnd {

class Counter {
 public:
  Counter() = delete;

  // The map value above which a pixel can become an island.
  static inline double ISLAND_THRESH = 0.5;

  // Centres of the peaks of a one-channel map, in map pixels: cells above
  // 0.5 whose four neighbours are at most their value, a border of 10 pixels
  // skipped, 8-connected marks grouped, then thinned at 6 pixels.
  static std::vector<nme::PointRef> getIslands(const OutputArray& map);
  // The centroid of every 8-connected group of marked (> 0) cells, seeds in
  // row order; neighbours are taken on the flat index and an index outside
  // `marks` is an unmarked cell.  Clears the marks it visits.
  static std::vector<nme::PointRef> fillIslands(int width, int height, std::vector<int32_t>& marks);
  // Removes, in place, every point closer than `distance` to a point kept
  // before it; the last point still listed takes a removed point's place.
  // Looks for close points in a grid of cells of the distance's size.
  static void removeClose(std::vector<nme::PointRef>& points, double distance);
  // The same result by comparing every pair (the reference for the grid form).
  static void removeClosePlain(std::vector<nme::PointRef>& points, double distance);
  // `count` means: mean i is the sum of values[stride*i + step*j] for j in
  // [0, length), added in double, over length.  Fails (std::out_of_range)
  // when an index falls outside `values`.
  static std::vector<double> getRow(const std::vector<float>& values, int count, int length, int stride, int step);
  // [start, length] of the longest run of values above 0.6 times the value
  // at int(0.9 n) of the sorted profile; [0, 1] when there is none.
  static std::array<int, 2> findRange(const std::vector<double>& profile);
  // The active rectangle of a one-channel map: x and width from the
  // findRange of its column means, y and height from that of its row means
  // (so a map high along a whole axis reaches one pixel past its edge).
  static nme::Rectangle findRect(const OutputArray& map);
  // The same for a one-channel image tensor (width axis 1, height axis 0).
  static nme::Rectangle findTensorRect(const tessel::Tensor& map);

 private:
  static nme::Rectangle rectOf(const std::vector<float>& values, int width, int height);
};

}  // namespace pnd
