#pragma once
// Reading depth marks: the number of decimal places a depth text carries.

#include <string_view>

namespace pnd {

class NNText {
 public:
  NNText() = delete;

  // The characters after the first "." of the text ("12.5" 1, "1.2.34" 4,
  // "12." 0); 0 without a ".".
  static int getDps(std::string_view text);
  // The larger of the two texts' getDps.
  static int getDps2(std::string_view a, std::string_view b);
};

}  // namespace pnd
