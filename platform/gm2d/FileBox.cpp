/*
 * Joins a text input and a "..." button into one bindable path value. The input's text is the only
 * copy of the path: choose() starts from it and writes the answer back to it, and readValue() and
 * writeValue() use the same text.
 */
#include "platform/gm2d/FileBox.h"

#include "platform/gm2d/GridLayout.h"
#include "platform/nme/FileDialogs.h"

namespace gm2d {

std::shared_ptr<FileBox> FileBox::create(const std::string& path, const std::string& id, const std::string& title) {
  auto f = std::shared_ptr<FileBox>(new FileBox());
  f->id = id;
  f->title_ = title;
  f->input_ = TextInput::create(path, "", 240);
  f->input_->getLayout()->stretch();
  std::weak_ptr<FileBox> weak = std::static_pointer_cast<FileBox>(f->ref());
  f->button_ = Button::create("...", [weak] {
    if (auto self = weak.lock()) self->choose();
  });
  f->setItemLayout(HorizontalLayout({1, 0}));
  f->getItemLayout()->stretch();
  f->addWidget(f->input_);
  f->addWidget(f->button_);
  f->build();
  return f;
}

void FileBox::choose() {
  std::weak_ptr<FileBox> weak = std::static_pointer_cast<FileBox>(ref());
  nme::folderDialog(title_, "", getText(), [weak](std::optional<std::string> folder) {
    // The answer arrives later, when the box may be gone; without a folder in it the path stays as
    // it was.
    auto self = weak.lock();
    if (self && folder) self->setText(*folder);
  });
}

settings::Value FileBox::readValue(const settings::Value&) const { return settings::Value(getText()); }

bool FileBox::writeValue(const settings::Value& value) {
  if (!value.is(settings::Kind::String)) return false;
  setText(value.asString());
  return true;
}

}  // namespace gm2d
