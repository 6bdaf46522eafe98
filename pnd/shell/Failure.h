#pragma once
// The program's failure that knows where it was raised.  It records the
// return addresses of the raising thread when it is made (cheap: glibc's
// `backtrace`), and turns them into the call stack of the failure dialog
// only when asked: the raising point as a file position inside its
// function, then one item per frame (a method item for a demangled
// "Class::method", a C-function item for anything without a symbol).
//
// Frames of the program's own executable carry symbols only when it
// exports them (linked with ENABLE_EXPORTS); otherwise they read as C
// functions, which the dialog allows.

#include <exception>
#include <mutex>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nme/Failure.h"

namespace pnd {

class Failure : public std::runtime_error, public nme::CarriesCallStack {
 public:
  static constexpr int kMaxFrames = 48;

  explicit Failure(const std::string& message, std::source_location where = std::source_location::current());
  Failure(const Failure& other);
  Failure& operator=(const Failure&) = delete;

  const nme::CallStack& callStack() const override;

 private:
  std::vector<void*> frames_;
  std::source_location where_;
  mutable std::once_flag symbolised_;
  mutable nme::CallStack stack_;
};

// A native fault as a runtime reports it: the failure's text is the
// runtime's own marker, and the dialog shows "Native Exception" instead.
// Linux recovers from no native fault (no signal handler continues), so
// only a runtime that raises faults as exceptions makes these.
class NativeFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stack item for a function's name, demangled ("void a::B::c(int) const"
// or "a::B::c(int)"): a method item of its qualifier and last name, or a
// C-function item when the name has no qualifier or cannot be read.
nme::StackItem stackItemForFunction(std::string_view name);

}  // namespace pnd
