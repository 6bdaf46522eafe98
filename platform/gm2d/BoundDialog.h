#pragma once
// A value dialog bound to a record: the widgets with ids show the record's
// fields of those names, the dialog shows with "Ok" only, and returns at
// once.  "Ok" copies the widgets back into the record, closes the dialog and
// runs `onOk`; any other close runs nothing.
//
// With a save name, values remembered under it (`panelMemory`) are shown
// over the record's; each is checked by its widget, and one of the wrong
// kind or out of range is dropped.  "Ok" remembers the widget-bound fields.

#include <functional>
#include <memory>
#include <string>

#include "platform/gm2d/Dialog.h"
#include "settings/Value.h"

namespace gm2d {

// record: an object (settings::Value::object()); answers the shown dialog.
std::shared_ptr<Dialog> bindOk(const std::shared_ptr<Panel>& panel, const settings::Value& record,
                               std::function<void()> onOk, const std::string& saveName = "");

}  // namespace gm2d
