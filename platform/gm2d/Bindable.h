#pragma once
// A widget whose value a dialog binds to a record field named by the
// widget's id.  Values are the settings store's plain values, so a panel's
// remembered values need no class names.

#include "settings/Value.h"

namespace gm2d {

class Bindable {
 public:
  virtual ~Bindable() = default;
  // The widget's value in the kind of `like` (the record's current value:
  // a combo box answers its position for a number, its text for a string).
  virtual settings::Value readValue(const settings::Value& like) const = 0;
  // Shows the value; false (and no change) when its kind is wrong or it is
  // out of the widget's range.
  virtual bool writeValue(const settings::Value& value) = 0;
};

}  // namespace gm2d
