#pragma once
// Reading the label bar at the bottom left of a core-tray photograph: a light
// strip with dark text holding a reading after "from:" and one after "to:".
// The strip is cut out, tested for a bar, read by a network column by column
// and decoded into the two readings.  Static only.

#include <functional>
#include <string>
#include <vector>

#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"

namespace pnd {

class MetaText {
 public:
  MetaText() = delete;

  static inline const std::vector<std::string> labels{"0", "1", "2", "3", "4", "5", "6",
                                                      "7", "8", "9", ".", "from:", "to:"};
  static constexpr int POINT = 10;
  static constexpr int FROM = 11;
  static constexpr int TO = 12;

  // (kind 0 from / 1 to, text, x in image pixels, the strip's row, always false)
  using OnText = std::function<void(int kind, const std::string& text, double x, int y, bool flag)>;

  // False when there is no bar; otherwise whether a reading was found.
  // `image` is the whole photograph, Float32 [h, w, c] centred on 0.
  static bool readMeta(tessel::Model& model, const tessel::Tensor& image, const OnText& onText);
};

}  // namespace pnd
