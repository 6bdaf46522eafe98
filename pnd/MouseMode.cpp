/*
 * Turns a tool name into a mouse mode through a fixed, case-sensitive table.
 */
#include "pnd/MouseMode.h"

#include <map>

namespace pnd {

MouseMode mouseModeFor(const std::string& name) {
  // Built once, on the first call. Entries without a second value keep eraseSize false, so
  // "eraser" yields the large one.
  static const std::map<std::string, MouseMode> byName = {
      {"digitize", {MouseMode::mmDigitize}},             {"digitizeRect", {MouseMode::mmDigitizeRect}},
      {"digitizeCircle", {MouseMode::mmDigitizeCircle}}, {"digitizeText", {MouseMode::mmDigitizeText}},
      {"eraser", {MouseMode::mmErase, true}},            {"paint", {MouseMode::mmPaint}},
      {"segments", {MouseMode::mmSegs}},                 {"selectDel", {MouseMode::mmSelectDelPoint}}};
  auto it = byName.find(name);
  return it == byName.end() ? MouseMode{} : it->second;
}

}  // namespace pnd
