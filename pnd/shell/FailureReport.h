#pragma once
// The report of a failure that escaped a callback: the texts of the failure
// dialog, built from the failure and its call stack.

#include <exception>
#include <string>

#include "platform/nme/Failure.h"

namespace pnd {

// The failure's text: its message, or "Native Exception" for a native fault.
std::string failureReportText(std::exception_ptr failure);
// One stack item as the report names it ("a C function", "module m",
// "A.b (f.cpp line 12 column 3)", "A.b", "local function #2").
std::string stackItemText(const nme::StackItem& item);
// The whole report: the fixed first line, the failure's text, a line end,
// then "\nCalled from " and the text of each stack item, innermost first.
std::string failureReport(std::exception_ptr failure, const nme::CallStack& callStack);

}  // namespace pnd
