// Stand-ins for the operations the menus reach that other parts of the
// shell and of the labelling view build.  One line each: the part that
// builds an operation replaces its line here (and its declaration in the
// header's stand-in block) with the real one.  Each stand-in does what the
// framework would do with nothing to act on.

#include "pnd/View.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

// ---- the shell: backup, About and Properties
void PendryApp::onBackupDataset(bool) {}
void PendryApp::onAbout() {}
void PendryApp::onProperties() {}

// ---- the shell: commands over sources, polygon, class and select-by commands
void PendryApp::onSourceStatus(int) {}
void PendryApp::onSourceUse(int) {}
void PendryApp::onClearLabel() {}
void PendryApp::onAutoDirections() {}
void PendryApp::onClearTesting(const std::string&) {}
void PendryApp::selectBy() {}
bool PendryApp::wantSelectyBy() { return false; }
std::optional<std::vector<std::string>> PendryApp::getImageClasses() { return std::nullopt; }

// ---- the shell: training exports
void PendryApp::onExportSubrects(bool, bool) {}
void PendryApp::onExportDetection() {}
void PendryApp::onExportDataset() {}
void PendryApp::onExportClasses() {}

// ---- the labelling view: polygon selection and display switches
void View::onDeleteByLabel() {}
void View::selectNextPolygon(int) {}
void View::selectAllBut(const std::string&) {}
void View::rollPolygon() {}
void View::setSolidPoly(bool on) { solidPoly = on; }
void View::setShowUp(bool on) { showUpStick = on; }
void View::setShowInstanceMap(bool on) { showInstanceMap = on; }

}  // namespace pnd
