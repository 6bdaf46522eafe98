#pragma once
// Test utilities for code that shows dialogs: read the current dialog's
// title, rows and buttons, press a button by its text, set a bound field.

#include <string>
#include <vector>

#include "platform/gm2d/Dialog.h"
#include "settings/Value.h"

namespace gm2d::testing {

// "" / empty when no dialog is shown.
std::string currentTitle();
std::vector<std::string> currentRows();
std::vector<std::string> currentButtons();
// Runs the current dialog's button with exactly this text; false when none.
bool press(const std::string& buttonText);
// Shows a value in the current dialog's widget of that id (checked like a
// remembered value); false when there is none or it refuses the value.
bool setField(const std::string& id, const settings::Value& value);
// The value the widget of that id holds, in the kind of `like`.
settings::Value getField(const std::string& id, const settings::Value& like = settings::Value(0));

}  // namespace gm2d::testing
