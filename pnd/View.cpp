#include "pnd/View.h"

#include <map>

namespace pnd {

MouseMode mouseModeFor(const std::string& name) {
  static const std::map<std::string, MouseMode> byName = {
      {"digitize", {MouseMode::mmDigitize}},           {"digitizeRect", {MouseMode::mmDigitizeRect}},
      {"digitizeCircle", {MouseMode::mmDigitizeCircle}}, {"digitizeText", {MouseMode::mmDigitizeText}},
      {"eraser", {MouseMode::mmErase, true}},            {"paint", {MouseMode::mmPaint}},
      {"segments", {MouseMode::mmSegs}},                 {"selectDel", {MouseMode::mmSelectDelPoint}}};
  auto it = byName.find(name);
  return it == byName.end() ? MouseMode{} : it->second;
}

View::View(IPendryApp& app, LabelInfoList categories) : app_(app), categories_(std::move(categories)) {
  if (!allowSelect) mouseMode = {MouseMode::mmDigitize};
}

void View::setSize(int width, int height) {
  width_ = width;
  height_ = height;
}

void View::setMode(const std::string& mode) {
  mouseMode = mouseModeFor(mode);
  app_.updateStatus();
}

void View::setLabelInfo(const LabelInfoList& categories) { categories_ = categories; }

bool View::clearSelection(bool) { return false; }

void View::rebuild() {}

void View::setProject(const ProjectRef& project) { project_ = project; }

}  // namespace pnd
