#pragma once
// Where failures that escape callbacks go.
//
// Every listener, menu action, dialog button and main-thread job the kit runs
// is called inside a catch (`runGuarded`).  An escaping failure goes to the
// failure handler and the loop goes on.  Until the program installs a handler
// the start-up hook takes it (by default: "Error" and the text on standard
// error, then exit with -1).

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nme {

// One frame of a call stack, as the runtime describes it.
struct StackItem {
  enum class Kind { CFunction, Module, FilePos, Method, LocalFunction };
  Kind kind = Kind::CFunction;
  std::string module;                       // Module
  std::string className, method;            // Method
  std::string file;                         // FilePos
  int line = 0;                             // FilePos
  std::optional<int> column;                // FilePos
  std::vector<StackItem> enclosing;         // FilePos: none or one item
  int number = 0;                           // LocalFunction
};
using CallStack = std::vector<StackItem>;

// A failure may carry the call stack where it was raised; the handler gets
// that one, else an empty stack.
class CarriesCallStack {
 public:
  virtual ~CarriesCallStack() = default;
  virtual const CallStack& callStack() const = 0;
};

using FailureHandler = std::function<void(std::exception_ptr failure, const CallStack& callStack)>;
using StartupFailureHook = std::function<void(const std::string& text)>;

// Null removes the handler.
void setFailureHandler(FailureHandler handler);
bool hasFailureHandler();
// Null restores the default hook.
void setStartupFailureHook(StartupFailureHook hook);

// The failure's text: what() of a std::exception, the string of a thrown
// string, else "Unknown failure".
std::string failureText(std::exception_ptr failure);

// Hands a caught failure to the handler, or to the start-up hook when there
// is none.  A failure escaping the handler itself goes to the start-up hook.
void reportFailure(std::exception_ptr failure);

// Runs f inside a catch; answers false when it failed (the failure reported).
template <class F>
bool runGuarded(F&& f) {
  try {
    f();
    return true;
  } catch (...) {
    reportFailure(std::current_exception());
    return false;
  }
}

}  // namespace nme
