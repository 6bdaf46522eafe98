#pragma once
// The labelling view's mouse modes: a case, plus the eraser's size flag
// (true for the large eraser).  Equality compares both.

#include <string>

namespace pnd {

struct MouseMode {
  enum Case { mmSelect, mmDigitize, mmDigitizeRect, mmDigitizeCircle, mmErase, mmDigitizeText, mmSegs, mmPaint, mmSelectDelPoint };
  Case kind = mmSelect;
  bool eraseSize = false;  // mmErase only
  bool operator==(const MouseMode&) const = default;
};

// The mode a tool name selects ("digitize", "digitizeRect",
// "digitizeCircle", "digitizeText", "eraser", "paint", "segments",
// "selectDel"; anything else selects).
MouseMode mouseModeFor(const std::string& name);

}  // namespace pnd
