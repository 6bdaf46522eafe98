#pragma once
// Panes stacked in one area, one shown at a time: the slide bar's tabs and
// the document area.  The shown pane's object is the stack's only child;
// the others wait off the display list.

#include <memory>
#include <vector>

#include "platform/gm2d/Pane.h"
#include "platform/nme/DisplayObject.h"

namespace gm2d {

class PaneStack : public nme::Sprite {
 public:
  static std::shared_ptr<PaneStack> create() { return std::shared_ptr<PaneStack>(new PaneStack()); }

  // Appends a pane; `show` makes it the shown one (the first pane is shown
  // anyway).  A destroyed pane is refused (std::invalid_argument).
  void add(const PaneRef& pane, bool show);
  // Takes the pane out (see Pane::removedFromHost); answers whether it was here.
  bool remove(const PaneRef& pane);
  void show(size_t index);
  const std::vector<PaneRef>& panes() const { return panes_; }
  // The shown pane's index (panes().size() when empty).
  size_t current() const { return current_; }
  PaneRef currentPane() const { return current_ < panes_.size() ? panes_[current_] : nullptr; }

  // Lays the shown pane out in (0, 0, w, h) of this sprite, placed at (x, y).
  void place(double x, double y, double w, double h);

 private:
  PaneStack() = default;
  void attachCurrent();
  std::vector<PaneRef> panes_;
  size_t current_ = 0;
  double w_ = 0, h_ = 0;
  bool placed_ = false;
};

}  // namespace gm2d
