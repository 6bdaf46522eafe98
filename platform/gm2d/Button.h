#pragma once
// Buttons: a text button (style class "Button") or a bitmap button (by
// default the style classes "ToolButton" then "BitmapButton").  A press
// shows the DOWN state until the release; a click (press and release on the
// button) runs the action.

#include <functional>
#include <memory>
#include <string>

#include "platform/gm2d/MouseWatcher.h"
#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Bitmap.h"

namespace gm2d {

class Button : public Widget {
 public:
  using Action = std::function<void()>;

  static std::shared_ptr<Button> create(const std::string& text, Action action, Attribs attribs = {},
                                        std::vector<std::string> lineage = {"Button"});
  static std::shared_ptr<Button> createBitmap(const nme::BitmapDataRef& bitmap, Action action,
                                              Attribs attribs = {},
                                              std::vector<std::string> lineage = {"ToolButton", "BitmapButton"});

  Action action;
  // The text of a text button ("" for a bitmap button).
  std::string getText() const { return label_ ? label_->getText() : std::string(); }
  const std::shared_ptr<nme::Bitmap>& bitmap() const { return bitmap_; }
  // Runs the action as a click would.
  void activate();
  // A toggled button stays in the DOWN state, also after a press of its own
  // ends (radio groups of tools).
  void setToggled(bool down);
  bool isToggled() const { return toggled_; }

 protected:
  Button(std::vector<std::string> lineage, Attribs attribs, Action action);

 private:
  void listen();
  std::shared_ptr<TextLabel> label_;
  std::shared_ptr<nme::Bitmap> bitmap_;
  std::shared_ptr<MouseWatcher> watcher_;
  nme::ListenerHandle click_;
  bool toggled_ = false;
};

}  // namespace gm2d
