#pragma once
// Small steps of driving the program's window and making its photographs,
// shared by the window tests and the end-to-end runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/ToolBar.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/HeadlessHost.h"

namespace apptest {

// A press and release at one place of the stage, then a frame.
inline void clickAt(nme::HeadlessHost& host, nme::Point at, nme::KeyModifiers mods = {}) {
  host.mouse("mouseDown", at.x, at.y, mods);
  host.mouse("mouseUp", at.x, at.y, mods);
  host.step();
}

// The tool bar's tool of that name; none without.
inline std::shared_ptr<gm2d::Widget> toolNamed(const gm2d::ToolBar& bar, const std::string& name) {
  for (const auto& t : bar.tools())
    if (t->name == name) return t;
  return nullptr;
}

// The photograph as a monochrome camera stores it: every pixel its
// luminance (ITU-R 601 weights, rounded) in all three channels.
inline void turnGrey(nme::BitmapData& photo) {
  std::vector<uint32_t> pixels = photo.getPixels();
  for (uint32_t& p : pixels) {
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    const uint32_t y = (r * 299 + g * 587 + b * 114 + 500) / 1000;
    p = 0xFF000000u | (y << 16) | (y << 8) | y;
  }
  photo.setPixels(pixels);
}

}  // namespace apptest
