#pragma once
// A row of tab titles; the current tab is highlighted and a press on
// another one reports its index.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/TextLabel.h"

namespace gm2d {

class TabStrip : public nme::Sprite {
 public:
  static std::shared_ptr<TabStrip> create(std::function<void(size_t index)> onSelect) {
    auto s = std::shared_ptr<TabStrip>(new TabStrip());
    s->onSelect_ = std::move(onSelect);
    return s;
  }

  // Rebuilds the tabs, `current` highlighted, in a strip `width` pixels wide.
  void setTabs(const std::vector<std::string>& titles, size_t current, double width);
  const std::vector<std::shared_ptr<nme::Sprite>>& tabs() const { return tabs_; }
  // The width the tabs take (pixels).
  double tabsWidth() const { return tabsWidth_; }
  // The strip's height in pixels.
  static double stripHeight();

 private:
  TabStrip() = default;
  std::function<void(size_t)> onSelect_;
  std::vector<std::shared_ptr<nme::Sprite>> tabs_;
  std::vector<nme::ListenerHandle> listeners_;
  double tabsWidth_ = 0;
};

}  // namespace gm2d
