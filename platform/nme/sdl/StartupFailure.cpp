/*
 * Carries a start-up failure from the hook to the end of the process: the text goes to standard
 * error, then to a box if one is wanted, and leaveProcess ends the run.
 */
#include "platform/nme/sdl/StartupFailure.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/nme/Failure.h"
#include "platform/nme/Sys.h"
#include "platform/nme/sdl/TextAndScale.h"

namespace nme::sdl {

bool errorBoxWanted(bool ciSet, bool displayReachable) { return !ciSet && displayReachable; }

bool ciSet() { return Sys::getEnv("CI").has_value(); }

bool displayReachable() {
  // Video that is already running counts as reachable; otherwise the probe starts it and leaves it
  // running for the box.
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void showSdlErrorBox(const std::string& title, const std::string& message) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, validUtf8(title).c_str(), validUtf8(message).c_str(), nullptr);
}

void reportStartupFailure(const std::string& text, bool ci, bool display, const ErrorBox& box) {
  std::fprintf(stderr, "Error\n%s\n", text.c_str());
  // Flushed first because the box blocks until it is answered.
  std::fflush(stderr);
  if (box && errorBoxWanted(ci, display)) box("Error", text);
}

void leaveProcess(int code) {
  // quick_exit does not flush C streams, so it is done by hand.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::quick_exit(code);
}

void installStartupFailureBox() {
  setStartupFailureHook([](const std::string& text) {
    const bool ci = ciSet();
    // The display is only probed when a box could be shown.
    reportStartupFailure(text, ci, !ci && displayReachable(), showSdlErrorBox);
    leaveProcess(-1);
  });
}

}  // namespace nme::sdl
