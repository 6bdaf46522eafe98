#pragma once
// A scrolling window over content.  The position clamps to the scroll
// extent (the virtual size less the window); each change calls `onScroll`
// once, and the same position calls nothing.  Without `virtualScroll` the
// content container moves with the position; with it the content never
// moves: the owner places its content itself in `onScroll`.  Either way the
// content is cut at the window (nothing of it drawn or hit outside), and a
// move asks the stage for a frame.  The wheel
// scrolls; a press for which `shouldBeginScroll` answers true starts a drag
// scroll.

#include <functional>
#include <memory>
#include <utility>

#include "platform/gm2d/MouseWatcher.h"
#include "platform/gm2d/Widget.h"

namespace gm2d {

class ScrollWidget : public Widget {
 public:
  static std::shared_ptr<ScrollWidget> create(Attribs attribs = {});

  bool virtualScroll = false;
  // A vertical bar at the right edge while the content is taller than the
  // window: dragging its thumb moves through the whole extent, a press in
  // its track above or below the thumb moves a window's height.
  bool scrollBar = false;
  // The bar's width (pixels) and the thumb's place in it, y and height.
  double barWidth() const;
  std::pair<double, double> thumb() const;
  std::function<void()> onScroll;
  std::function<bool(nme::MouseEvent&)> shouldBeginScroll;

  // The container of the content (made once, first child).
  std::shared_ptr<nme::Sprite> makeContentContainer();
  const std::shared_ptr<nme::Sprite>& contentContainer() const { return content_; }

  void setVirtualSize(double w, double h);
  double virtualWidth() const { return virtualW_; }
  double virtualHeight() const { return virtualH_; }
  // The visible window: the size of the layout rectangle.
  double windowWidth() const { return widgetWidth(); }
  double windowHeight() const { return widgetHeight(); }

  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  void setScrollX(double x);
  void setScrollY(double y);
  double maxScrollX() const;
  double maxScrollY() const;

  // Whether the current (or last) press scrolled by dragging: the kit still
  // sends "click" after such a release, which owners may want to ignore.
  bool pressDragScrolled() const { return dragScroll_ && watcher_ && watcher_->wasDragged; }
  // Whether the current (or last) press was on the scroll bar.
  bool pressOnBar() const { return barPress_; }

  void onLayout(double x, double y, double w, double h) override;

 protected:
  ScrollWidget(std::vector<std::string> lineage, Attribs attribs) : Widget(std::move(lineage), std::move(attribs)) {}
  void listen();

 private:
  // Clamps v to 0..max and, when that changes pos, moves.
  void setScroll(double& pos, double v, double max);
  void moved();
  void clipContent();
  void drawBar();
  // A press at y (the widget's own) on the bar: on the thumb it grabs it,
  // in the track it moves a window's height towards the press.
  void pressBar(double y);
  std::shared_ptr<nme::Sprite> content_, bar_;
  bool barPress_ = false, thumbGrab_ = false;
  double virtualW_ = 0, virtualH_ = 0;
  double scrollX_ = 0, scrollY_ = 0;
  double dragStartX_ = 0, dragStartY_ = 0;
  bool dragScroll_ = false;
  std::shared_ptr<MouseWatcher> watcher_;
  nme::ListenerHandle wheel_;
};

}  // namespace gm2d
