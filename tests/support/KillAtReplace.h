#pragma once
// A real crash in the middle of a file write: a child process runs the
// write and is killed with SIGKILL by this process once it reaches the
// writer's hook between writing the temporary and renaming it.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/io/ReplaceFile.h"

namespace testsupport {

// True when the child reached the hook and died of the SIGKILL sent there.
inline bool killAtReplace(const std::function<void()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    const int ready = fds[1];
    corvane::io::testing::setReplaceHook([ready](const std::string&, const std::string&) {
      const char byte = 1;
      if (::write(ready, &byte, 1) != 1) ::_exit(5);
      for (;;) ::pause();
    });
    try {
      write();
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(3);  // the hook was never reached
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char byte = 0;
  const bool reached = ::poll(&p, 1, 30000) == 1 && ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace testsupport
