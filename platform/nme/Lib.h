#pragma once
// The program's window and its display root.
//
// `Lib::create` asks the active host for the window and calls `onReady` once
// it exists.  Hosts: `HeadlessHost` (tests; it stays active while it lives)
// and, with the environment variable CORVANE_HEADLESS set, a headless host
// the program runs on (`Lib::run`; see HeadlessHost.h).  `Lib::current()` is
// the display root, a sprite directly under the stage; the application object
// joins it before its construction runs.

#include <functional>
#include <memory>
#include <string>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Stage.h"

namespace nme {

struct WindowOptions {
  int width = 800, height = 600;
  unsigned background = 0xFFFFFF;
  double frameRate = 0;
  std::string title;
  bool resizable = true;
};

// What a window host does for Lib.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Makes the stage for the options (the host may keep its own size).
  virtual std::shared_ptr<Stage> openWindow(const WindowOptions& options) = 0;
  // Runs the main loop until the window closes; answers the exit code.
  virtual int run() = 0;
  // Ends the main loop.
  virtual void close() = 0;
};

namespace Lib {

// The display root and its stage; null before a window exists.
std::shared_ptr<Sprite> current();
std::shared_ptr<Stage> stage();

// Opens the window on the active host and calls onReady (guarded: a failure
// goes to the failure handler, or the start-up hook).  Throws
// std::runtime_error when no host is active.
void create(const std::function<void()>& onReady, const WindowOptions& options = {});
// The main loop of the active host; answers its exit code.
int run();

// Called when the user asks to close the window (null: close at once).
void setQuitHandler(std::function<void()> handler);
// The user's close request: the quit handler, or close.
void requestClose();
// Ends the main loop.
void close();

// Hosts register themselves while they are active (null: none).
void setHost(WindowHost* host);
WindowHost* host();
// Drops the window: current() and stage() answer null again.
void reset();
// Used by hosts: the stage they made, with a fresh display root under it.
void attachStage(const std::shared_ptr<Stage>& stage);

}  // namespace Lib

}  // namespace nme
