#pragma once
// The start-up failure path of the window program: a failure that no handler
// takes (the stage has none yet, or the library loader failed) is written to
// standard error as "Error" and the message, shown in a box titled "Error"
// when a person can answer it, and the process ends with status 255 (-1).
//
// No box under CI or without a reachable display, so no run waits for a click.

#include <functional>
#include <string>

namespace nme::sdl {

// Shows a modal box (title, message); the real one is SDL's error box.
using ErrorBox = std::function<void(const std::string& title, const std::string& message)>;

bool errorBoxWanted(bool ciSet, bool displayReachable);
// CI set (any value) in the environment.
bool ciSet();
// Whether SDL's video reaches a display (initialising it when needed).
bool displayReachable();
void showSdlErrorBox(const std::string& title, const std::string& message);

// Writes the failure on standard error and shows the box when wanted; does
// not end the process.
void reportStartupFailure(const std::string& text, bool ciSet, bool displayReachable, const ErrorBox& box);

// Flushes the standard streams and leaves without running static destructors
// (worker and loader threads are never joined, so destructors would race them).
[[noreturn]] void leaveProcess(int code);

// Makes the kit's start-up failure hook the path above (real box, then
// status 255).
void installStartupFailureBox();

}  // namespace nme::sdl
