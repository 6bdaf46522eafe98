/*
 * Puts an exception and its call stack into words for the failure dialog, with each stack item on
 * a line of its own.
 */
#include "pnd/shell/FailureReport.h"

#include "pnd/shell/Failure.h"

namespace pnd {

std::string failureReportText(std::exception_ptr failure) {
  try {
    // Rethrowing is how the stored type is tested; a null pointer must not be rethrown, so it goes
    // straight to failureText.
    if (failure) std::rethrow_exception(failure);
  } catch (const NativeFault&) {
    return "Native Exception";
  } catch (...) {
  }
  return nme::failureText(failure);
}

std::string stackItemText(const nme::StackItem& item) {
  using Kind = nme::StackItem::Kind;
  switch (item.kind) {
    case Kind::CFunction:
      return "a C function";
    case Kind::Module:
      return "module " + item.module;
    case Kind::FilePos: {
      std::string text = item.enclosing.empty() ? std::string() : stackItemText(item.enclosing.front());
      if (item.line > 0) {
        text += " (" + item.file + " line " + std::to_string(item.line);
        if (item.column) text += " column " + std::to_string(*item.column);
        text += ")";
      }
      return text;
    }
    case Kind::Method:
      return item.className + "." + item.method;
    case Kind::LocalFunction:
      return "local function #" + std::to_string(item.number);
  }
  return {};
}

std::string failureReport(std::exception_ptr failure, const nme::CallStack& callStack) {
  std::string report = "An unhandled exception has occurred, and the program will attempt to recover.\n";
  report += failureReportText(failure);
  report += "\n";
  for (const nme::StackItem& item : callStack) report += "\nCalled from " + stackItemText(item);
  return report;
}

}  // namespace pnd
