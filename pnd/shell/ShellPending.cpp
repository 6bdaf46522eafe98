// Stand-ins for the operations the menus reach that other parts of the
// shell and of the labelling view build.  One line each: the part that
// builds an operation replaces its line here (and its declaration in the
// header's stand-in block) with the real one.  Each stand-in does what the
// framework would do with nothing to act on.

#include "pnd/View.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

// ---- the shell: training exports
void PendryApp::onExportSubrects(bool, bool) {}
void PendryApp::onExportDataset() {}
void PendryApp::onExportClasses() {}

}  // namespace pnd
