#pragma once
// A slide bar: a resizable column docked at the frame's left edge.  From the
// top: an optional gap, the tab strip of its panes (with the shown pane's
// title beside it when `showText`), its bar (a tool bar), then the shown
// pane filling the rest.  A grip along its inner edge drags its width
// between the minimum and the maximum.  Without `slideOver` the frame's
// centre area shrinks to make room; with it the bar lies over the centre.
//
// Widths are kept in pixels; the limits and `open` take skin units.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Dock.h"
#include "platform/gm2d/MouseWatcher.h"
#include "platform/gm2d/PaneStack.h"
#include "platform/gm2d/TabStrip.h"
#include "platform/gm2d/Widget.h"

namespace gm2d {

class SlideBar : public Widget {
 public:
  static std::shared_ptr<SlideBar> create(int dockPos, double minUnits, double maxUnits, bool slideOver,
                                          bool hasTabs);

  const int dockPos;
  const bool slideOver;
  const bool hasTabs;
  // The appearance switches (read when laid out).
  bool showText = true;
  bool showPin = true;
  bool tabGap = false;
  bool showGrip = false;

  void setPinned(bool pinned);
  bool isPinned() const { return pinned_; }

  // Opens the bar to that width (skin units), within the limits.
  void open(double units);
  // Sets the width in pixels, within the limits (what the grip does).
  void setSlideWidth(double pixels);
  double slideWidth() const { return width_; }
  double minPixels() const;
  double maxPixels() const;

  // DOCK_OVER: a pane as a further tab; DOCK_BAR: the bar (a widget).
  void addDockable(const PaneRef& pane, int where = DOCK_OVER);
  void addDockable(const WidgetRef& bar, int where = DOCK_BAR);
  bool removeDockable(const PaneRef& pane);
  void showPane(size_t index);
  const std::shared_ptr<PaneStack>& panes() const { return stack_; }
  const WidgetRef& bar() const { return bar_; }
  const std::shared_ptr<TabStrip>& tabStrip() const { return tabs_; }
  const std::shared_ptr<nme::Sprite>& grip() const { return grip_; }

  // Called after the width or the content changed (the frame lays out).
  std::function<void()> onResize;

  void onLayout(double x, double y, double w, double h) override;

 protected:
  SlideBar(int dockPos, double minUnits, double maxUnits, bool slideOver, bool hasTabs);

 private:
  void changed();
  double minUnits_, maxUnits_;
  double width_ = 0;
  bool pinned_ = true;
  std::shared_ptr<PaneStack> stack_;
  std::shared_ptr<TabStrip> tabs_;
  std::shared_ptr<TextLabel> titleText_;
  WidgetRef bar_;
  std::shared_ptr<nme::Sprite> grip_;
  std::shared_ptr<MouseWatcher> gripWatcher_;
  double dragStartWidth_ = 0;
};

}  // namespace gm2d
