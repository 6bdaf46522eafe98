#pragma once
// Clicks a button of the current dialog through the stage, and types into
// its fields, as a user does.

#include <gtest/gtest.h>

#include <string>

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Panel.h"
#include "platform/nme/Event.h"
#include "platform/nme/HeadlessHost.h"

namespace gm2d::testing {

// Draws a frame (so the dialog is laid out), then clicks the button with
// exactly this text; fails the test when there is no dialog or no such button.
inline void clickDialogButton(nme::HeadlessHost& host, const std::string& text) {
  auto dialog = currentDialog();
  ASSERT_TRUE(dialog) << "no dialog to press " << text;
  host.step();
  for (auto& b : dialog->pane()->buttons())
    if (b->getText() == text) {
      const nme::Point p = b->localToGlobal(nme::Point(4, 4));
      host.mouse("mouseDown", p.x, p.y);
      host.mouse("mouseUp", p.x, p.y);
      return;
    }
  FAIL() << "no button " << text;
}

// Clicks the current dialog's field of that id, marks its text (Ctrl+A) and
// types `text` over it.
inline void typeIntoField(nme::HeadlessHost& host, const std::string& id, const std::string& text) {
  auto dialog = currentDialog();
  ASSERT_TRUE(dialog) << "no dialog to type " << text;
  host.step();
  auto field = dialog->pane()->findById(id);
  ASSERT_TRUE(field) << "no field " << id;
  const nme::Point p = field->localToGlobal(nme::Point(4, 4));
  host.mouse("mouseDown", p.x, p.y);
  host.mouse("mouseUp", p.x, p.y);
  host.key(nme::Keyboard::A, true, {.ctrl = true});
  host.key(nme::Keyboard::A, false, {.ctrl = true});
  host.text(text);
}

}  // namespace gm2d::testing
