// The handler of failures that escape callbacks: the report on standard
// output and in the dialog "An Error Has Occurred"; the program goes on.

#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/Panel.h"
#include "platform/nme/Sys.h"
#include "pnd/shell/FailureReport.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

// The report is printed first.  A failure escaping this handler would reach
// the start-up hook, which ends the program, so one in building the dialog
// is printed and dropped.
void PendryApp::onUnhandledException(std::exception_ptr failure, const nme::CallStack& callStack) {
  const std::string report = failureReport(failure, callStack);
  nme::Sys::println(report);
  try {
    showFailureReport(report);
  } catch (...) {
    nme::Sys::println("Could not show the failure: " + nme::failureText(std::current_exception()));
  }
}

void PendryApp::showFailureReport(const std::string& report) {
  auto panel = gm2d::Panel::create("An Error Has Occurred");
  panel->addText(report);
  panel->addTextButton(" Ok ", [] { gm2d::closeDialog(); });
  gm2d::Dialog::create(panel)->show();
}

}  // namespace pnd
