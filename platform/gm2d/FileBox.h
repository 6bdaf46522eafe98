#pragma once
// A path field with a chooser: the button opens the folder dialog (key
// "lastDirectory") starting at the path shown, and shows the folder chosen.
// Bound to a text field.

#include <memory>
#include <string>

#include "platform/gm2d/Button.h"
#include "platform/gm2d/TextInput.h"

namespace gm2d {

class FileBox : public Widget, public Bindable {
 public:
  static std::shared_ptr<FileBox> create(const std::string& path = "", const std::string& id = "",
                                         const std::string& title = "Choose Folder");
  std::string getText() const { return input_->getText(); }
  void setText(const std::string& path) { input_->setText(path); }
  // What the button does.
  void choose();
  const std::shared_ptr<TextInput>& input() const { return input_; }

  settings::Value readValue(const settings::Value& like) const override;
  bool writeValue(const settings::Value& value) override;

 protected:
  FileBox() : Widget({"FileBox"}, {}) {}

 private:
  std::string title_;
  std::shared_ptr<TextInput> input_;
  std::shared_ptr<Button> button_;
};

}  // namespace gm2d
