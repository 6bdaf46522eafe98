#pragma once
// The kind of a text area on a core-tray photograph and the record of one
// read area, as they travel between the text-finding, reading and
// correction steps of NNText.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nme/Rectangle.h"

namespace pnd {

// Indices are fixed: the text-finding channel table and stored readings use
// them.
enum class TextType { TTBig = 0, TTWhiteboard = 1, TTEdge = 2, TTCore = 3, TTBlock = 4 };

// "TTBig", "TTWhiteboard", ...
std::string_view textTypeName(TextType type);

class TextDet {
 public:
  std::optional<TextType> type;
  nme::RectangleRef rect;       // the area's bounds in full-image pixels
  nme::RectangleRef glyphRect;  // what the last recogniser run left: glyph bounds or its default box
  double extractionScale = 1.0;  // image pixels per crop pixel of the last crop
  // Other readings, oldest first; null until the first one.
  std::shared_ptr<std::vector<std::string>> alternate;
  std::string text;  // after the sanity rules; empty: nothing usable
  std::optional<std::string> rawText;
  double depth = -1.0;  // text as a number; -1 when text is empty
  double core = 0.0;    // position along the tray's run of cores (0 start, 1 end)
  double angle = 0.0;   // radians
  int pixelSize = 0;
  int channel = -1;

  void addAlt(const std::string& reading);
  // "TextDet(TTCore:12.35)"; "TextDet(null:)" without a type.
  std::string toString() const;
};

}  // namespace pnd
