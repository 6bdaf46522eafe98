#pragma once
// The pane that presents one of the browser panels in the shell's slide bar:
// kept when undocked, drawn without a frame fill of its own.

#include <memory>
#include <string>

#include "platform/gm2d/Dock.h"
#include "platform/gm2d/Pane.h"
#include "platform/gm2d/Widget.h"

namespace pnd {

inline gm2d::PaneRef makeDockedPane(const std::shared_ptr<gm2d::Widget>& widget, const std::string& title) {
  auto pane = gm2d::Pane::create(widget, title, gm2d::Dock::DONT_DESTROY);
  pane->frameAttribs.fill = gm2d::FillNone{};
  return pane;
}

}  // namespace pnd
