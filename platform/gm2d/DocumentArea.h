#pragma once
// The frame's document area: the centre panes.  With a tab strip each pane
// is a tab and the last one added is shown; without one (`noTabBar`) the
// last pane added simply fills the area.

#include <memory>

#include "platform/gm2d/Dock.h"
#include "platform/gm2d/PaneStack.h"
#include "platform/gm2d/TabStrip.h"

namespace gm2d {

class DocumentArea : public nme::Sprite {
 public:
  static std::shared_ptr<DocumentArea> create(bool noTabBar);

  const bool noTabBar;
  // Every position shows the pane in the area (DOCK_OVER is the one used).
  void addPane(const PaneRef& pane, int where = DOCK_OVER);
  bool removePane(const PaneRef& pane);
  const std::shared_ptr<PaneStack>& panes() const { return stack_; }

  // Lays the area out at (x, y), w × h pixels.
  void place(double x, double y, double w, double h);
  // Called after panes changed (the frame lays out again).
  std::function<void()> onChange;

 private:
  explicit DocumentArea(bool noTabBar) : noTabBar(noTabBar) {}
  std::shared_ptr<PaneStack> stack_;
  std::shared_ptr<TabStrip> tabs_;
  double w_ = 0, h_ = 0;
};

}  // namespace gm2d
