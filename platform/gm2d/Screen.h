#pragma once
// Screens: the widget that fills the window.  The current screen takes the
// stage's size and is laid out again at every resize of the stage (one
// layout per resize; the stage draws the frame a resize makes due).
// `invalidate` lays the screen out again now and asks for a redraw at the
// next frame.

#include <memory>

#include "platform/gm2d/Widget.h"
#include "platform/nme/Stage.h"

namespace gm2d {

class Screen : public Widget {
 public:
  ~Screen() override;

  // Makes the screen current (null: none): it is laid out at the size of
  // its stage (the window's stage while it is on none) and follows resizes.
  static void setCurrent(const std::shared_ptr<Screen>& screen);
  static std::shared_ptr<Screen> current();

  // Lays out again and asks the stage for a redraw.
  virtual void invalidate();
  // How many times the screen was laid out.
  int layoutCount() const { return layouts_; }

  void onLayout(double x, double y, double w, double h) override;

 protected:
  explicit Screen(std::vector<std::string> lineage = {"Screen"}) : Widget(std::move(lineage), {}) {}
  // The stage the screen fills: its own, else the window's.
  std::shared_ptr<nme::Stage> screenStage() const;

 private:
  void fitStage();
  int layouts_ = 0;
  nme::ListenerHandle resize_;
};

// Asks the stage showing the object for a redraw (nothing off stage): the
// toolkit's own changes (menus opening, tools pressed) reach the screen
// with frame rate 0 too.
void redrawStageOf(const nme::DisplayObject& object);

}  // namespace gm2d
