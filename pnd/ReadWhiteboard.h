#pragma once
// Reading a short text of digits and decimal points from a crop with a
// character-recognition network: the crop is run at several heights, the
// per-height class and size maps are merged at a working height of 96 rows,
// and the merged maps are decoded into characters read left to right.
// Static only.
//
// The network takes Float32 [96, W, 3] and gives at least two outputs at
// 1 / 2^outputShift of the input's size: per-class scores (one channel per
// entry of `labels`) and the character size (width, height) in encoded form.

#include <string>
#include <vector>

#include "platform/nme/Rectangle.h"
#include "tessel/host/Model.h"
#include "tessel/host/Tensor.h"

namespace pnd {

// One character found in the map.
struct Candidate {
  int x;
  int y;
  double score;
  double width;   // 0.3 x the size map's width at the peak; a dot's at most 5
  double height;  // 0.5 x the size map's height at the peak
  std::string label;
  bool isDot;

  Candidate(int x, int y, double score, double width, double height, std::string label);
  // The two overlap horizontally: |dx| < (width + other.width) / 2.
  bool isCloseTo(const Candidate& other) const;
};

class ReadWhiteboard {
 public:
  ReadWhiteboard() = delete;

  static constexpr int HEIGHT = 96;
  static constexpr int POINT = 10;
  static inline const std::vector<int> fullSubHeights{48, 64, 72, 80, 84, 88, 90, 96};
  static inline const std::vector<int> subHeights{84, 88, 90, 96};
  static constexpr double SIZE0 = 20;
  static constexpr double SIZE_FACT_SML = 0.2;
  static constexpr double SIZE_FACT_BIG = 0.1;
  static inline const std::vector<std::string> labels{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "."};
  // Debug dumps of the runner and decoder into the current folder.
  static inline bool show = false;

  // The characters the model reads in `image` (Float32 [h, w, <= 3]), left
  // to right; "" for none.  `bounds` receives the box of the characters in
  // map pixels about the map's centre.
  static std::string runModel(tessel::Model& model, const tessel::Tensor& image, bool useFullHeights,
                              nme::Rectangle& bounds, int outputShift = 0, bool multiLine = false);
  // The image scaled to width x height; a new tensor.
  static tessel::Tensor downsize(const tessel::Tensor& image, int width, int height);
  // The characters of a merged class map [h, w, classes] with its size map
  // [h, w, 2]: local peaks above `threshold`, the strongest that do not
  // overlap, one decimal point (with multiLine: the best one, and one text
  // line out of several).  Fails (std::invalid_argument) when the size map
  // is not of the class map's height and width with 2 channels.
  static std::string getTextBoxes(const tessel::Tensor& charMap, const tessel::Tensor& sizes, double threshold,
                                  nme::Rectangle& bounds, bool multiLine);
};

}  // namespace pnd
