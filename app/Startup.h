// The program's start-up, apart from the window host: the package
// identity, native fonts, the asset table, the orientation, the in-app file
// dialogs and the settings bindings; then the window request, whose ready
// callback creates the one application object.  The entry (Main.cpp) adds
// the host, the library binding and the main loop; tests run the same steps
// on the headless host.
#pragma once

#include <memory>

namespace corvane {

class ApplicationDocument;

// Everything before the window.
void prepareProgram();
// Asks the kit for the 800 by 600 window; when it is ready, the stage is
// prepared and the application object created.
void requestWindow();
// The application object once created, else null.
std::shared_ptr<ApplicationDocument> applicationObject();
// Drops the application object (tests).
void dropApplicationObject();

}  // namespace corvane
