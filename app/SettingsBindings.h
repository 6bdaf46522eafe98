// The settings store bound to the kit's remembered values: the file
// dialogs' folders in the record "fileOpen", the panels' values in the
// record "panelData".  Each read fetches the record, each write fetches,
// changes and flushes it; a failing store is traced, never fatal.
#pragma once

#include <string_view>

#include "settings/SharedObject.h"

namespace corvane {

// Binds the storage folder to the kit's application storage folder and
// installs both bindings.
void bindSettings();

// Sets one field of a record the program owns.  A record whose file holds
// a bare null (hand-edited: the program writes only objects) starts again
// as an empty object, which the store's own setProperty would leave null,
// so the setting would never be stored.
void setSetting(settings::SharedObject& record, std::string_view field, settings::Value value);

}  // namespace corvane
