#pragma once
// A recording failure handler and start-up hook for tests; restores both.

#include <exception>
#include <string>
#include <vector>

#include "platform/nme/Failure.h"

namespace nme::testing {

// Installs a recording failure handler and start-up hook; restores both.
class FailureRecorder {
 public:
  explicit FailureRecorder(bool withHandler = true) {
    if (withHandler)
      setFailureHandler([this](std::exception_ptr f, const CallStack& s) {
        handled.push_back(failureText(f));
        stacks.push_back(s);
      });
    setStartupFailureHook([this](const std::string& text) { startup.push_back(text); });
  }
  ~FailureRecorder() {
    setFailureHandler(nullptr);
    setStartupFailureHook(nullptr);
  }
  std::vector<std::string> handled, startup;
  std::vector<CallStack> stacks;
};

}  // namespace nme::testing
