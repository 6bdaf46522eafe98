/*
 * Holds the process-wide failure handler and start-up hook behind one mutex and routes caught
 * failures to them. `reportFailure` prefers the handler; with none installed, or when the handler
 * itself throws, the failure's text goes to the hook or the default exit. Both callbacks are
 * copied under the lock and called after it is released.
 */
#include "platform/nme/Failure.h"

#include <cstdio>
#include <cstdlib>

namespace nme {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}
FailureHandler& handlerSlot() {
  static FailureHandler h;
  return h;
}
StartupFailureHook& hookSlot() {
  static StartupFailureHook h;
  return h;
}

void defaultStartupFailure(const std::string& text) {
  std::fprintf(stderr, "Error\n%s\n", text.c_str());
  std::fflush(stderr);
  std::exit(-1);
}

void startupFailure(const std::string& text) {
  StartupFailureHook hook;
  {
    // The mutex is not recursive: calling the hook under it would deadlock a hook that sets a
    // handler or hook.
    std::lock_guard g(lock());
    hook = hookSlot();
  }
  if (hook) hook(text);
  else defaultStartupFailure(text);
}

}  // namespace

void setFailureHandler(FailureHandler handler) {
  std::lock_guard g(lock());
  handlerSlot() = std::move(handler);
}

bool hasFailureHandler() {
  std::lock_guard g(lock());
  return static_cast<bool>(handlerSlot());
}

void setStartupFailureHook(StartupFailureHook hook) {
  std::lock_guard g(lock());
  hookSlot() = std::move(hook);
}

std::string failureText(std::exception_ptr failure) {
  if (!failure) return "Unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "Unknown failure";
  } catch (...) {
    return "Unknown failure";
  }
}

void reportFailure(std::exception_ptr failure) {
  FailureHandler handler;
  {
    std::lock_guard g(lock());
    handler = handlerSlot();
  }
  if (!handler) {
    startupFailure(failureText(failure));
    return;
  }
  CallStack stack;
  if (failure) {
    try {
      // Rethrowing is how the type behind an exception_ptr is tested; other types leave the stack
      // empty.
      std::rethrow_exception(failure);
    } catch (const CarriesCallStack& c) {
      stack = c.callStack();
    } catch (...) {
    }
  }
  try {
    handler(failure, stack);
  } catch (...) {
    // The text is that of the handler's own failure, and the handler is not tried again, so this
    // cannot loop.
    startupFailure(failureText(std::current_exception()));
  }
}

}  // namespace nme
