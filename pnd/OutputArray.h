// A network's output map as a plain float array: `width` columns, `height`
// rows and `channels` values per pixel; the value of channel k at column x
// of row y is data[(y * width + x) * channels + k], the storage order of an
// output tensor [height, width, channels].
#pragma once

#include <string>
#include <vector>

namespace pnd {

class OutputArray {
 public:
  // All values 0.  Fails (std::invalid_argument) for a negative size or one
  // whose value count does not fit the platform's index range.
  OutputArray(int width, int height, int channels = 1);
  // Keeps `values` itself (moved, not copied).  Fails when it holds fewer
  // values than the sizes ask for, so no reader can run past its end.
  OutputArray(int width, int height, int channels, std::vector<float> values);

  // "OutputArray(" + width + "," + height + "," + channels + ")".
  std::string toString() const;

  std::vector<float> data;
  int width;
  int height;
  int channels;
};

}  // namespace pnd
