#pragma once
// A list-only combo box: one of fixed choices, in order.  A click opens the
// choices below the box; a click on one chooses it, a click elsewhere closes
// them.  Bound to an integer field it gives the position, to a text field
// the text.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Bindable.h"
#include "platform/gm2d/TextLabel.h"

namespace gm2d {

class ComboBox : public Widget, public Bindable {
 public:
  static std::shared_ptr<ComboBox> create(std::vector<std::string> choices, int index = 0,
                                          const std::string& id = "");

  const std::vector<std::string>& choices() const { return choices_; }
  int getIndex() const { return index_; }
  // The chosen text ("" without choices).
  std::string getText() const;
  // A position outside the choices is ignored.
  void setIndex(int index);
  std::function<void(int index)> onChange;

  // Opens (or closes) the choices on the stage.
  void openPopup();
  void closePopup();
  bool popupOpen() const { return bool(popup_); }
  // Chooses as a click on the popup's row would.
  void choose(int index);
  // Closes the choices open on the stage when their box lies inside root
  // (a dialog's frame): Escape closes them before their dialog, and a
  // dialog that closes takes them along.  Answers whether it closed any.
  static bool closeChoicesWithin(const nme::DisplayObject& root);

  settings::Value readValue(const settings::Value& like) const override;
  bool writeValue(const settings::Value& value) override;

 protected:
  ComboBox() : Widget({"Button", "ComboBox"}, {}) {}

 private:
  std::vector<std::string> choices_;
  int index_ = 0;
  std::shared_ptr<TextLabel> label_;
  std::shared_ptr<nme::Sprite> popup_;
  nme::ListenerHandle click_;
};

// A check box: a bound Bool.
class CheckButtons : public Widget, public Bindable {
 public:
  static std::shared_ptr<CheckButtons> create(bool value = false, const std::string& id = "");
  bool getValue() const { return value_; }
  void setValue(bool v);
  std::function<void(bool)> onChange;
  void redraw() override;

  settings::Value readValue(const settings::Value& like) const override;
  bool writeValue(const settings::Value& value) override;

 protected:
  CheckButtons() : Widget({"CheckButtons"}, {}) {}
  Size itemBestSize() const override;

 private:
  bool value_ = false;
  nme::ListenerHandle click_;
};

}  // namespace gm2d
