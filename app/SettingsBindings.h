// The settings store bound to the kit's remembered values: the file
// dialogs' folders in the record "fileOpen", the panels' values in the
// record "panelData".  Each read fetches the record, each write fetches,
// changes and flushes it; a failing store is traced, never fatal.
#pragma once

namespace corvane {

// Binds the storage folder to the kit's application storage folder and
// installs both bindings.
void bindSettings();

}  // namespace corvane
