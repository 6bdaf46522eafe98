#pragma once
// A one-line editable text field: an input `nme::TextField` inside the
// widget's background.  A press on the widget gives that field the stage's
// focus (a press in the focused field moves its caret there); the stage then routes keys and typed text to it and the field
// edits itself (append, Backspace; line ends dropped).  Enter calls
// `onEnter`, Escape closes the current dialog when the field is in it.
// Every key and every typed text that reaches the widget stops there, so the
// stage's own key listeners (the view's mode keys) never see what the user
// types.
//
// `ReadOnlyText` is the selectable, multi-line text of message panels: it
// wraps at its width (at most `widthUnits` wide, a long word broken between
// characters), and a text taller than the box it is given is cut there and
// scrolls with the wheel.

#include <functional>
#include <memory>
#include <string>

#include "platform/gm2d/Bindable.h"
#include "platform/gm2d/Widget.h"
#include "platform/nme/TextField.h"

namespace gm2d {

class TextInput : public Widget, public Bindable {
 public:
  static std::shared_ptr<TextInput> create(const std::string& text = "", const std::string& id = "",
                                           double widthUnits = 120);

  std::string getText() const { return field_->text; }
  void setText(const std::string& text);
  // Called after every change made by typing (the field's "change").
  std::function<void(const std::string&)> onChange;
  std::function<void()> onEnter;
  const std::shared_ptr<nme::TextField>& field() const { return field_; }
  // Gives the field the keyboard focus of the stage it is on.
  void takeFocus();

  settings::Value readValue(const settings::Value& like) const override;
  bool writeValue(const settings::Value& value) override;
  void onLayout(double x, double y, double w, double h) override;

 protected:
  TextInput();
  Size itemBestSize() const override;

 private:
  void listen();
  std::shared_ptr<nme::TextField> field_;
  double width_ = 120;
  nme::ListenerHandle down_, key_, keyUp_, text_, change_;
};

class ReadOnlyText : public Widget {
 public:
  static std::shared_ptr<ReadOnlyText> create(const std::string& text, double widthUnits = 400);
  std::string getText() const { return field_->text; }
  const std::shared_ptr<nme::TextField>& field() const { return field_; }
  // How far the text is scrolled up (pixels; 0 while it fits).
  double scrollY() const { return scroll_; }
  void setScrollY(double y);
  void onLayout(double x, double y, double w, double h) override;

 protected:
  ReadOnlyText();
  Size itemBestSize() const override;

 private:
  std::shared_ptr<nme::TextField> field_;
  double maxWidth_ = 400, boxHeight_ = 0, scroll_ = 0;
  nme::ListenerHandle wheel_;
};

}  // namespace gm2d
