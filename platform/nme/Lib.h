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

// The window flags of `Lib::create` (the program passes RESIZABLE | HARDWARE).
struct WindowFlags {
  static constexpr int FULLSCREEN = 1;
  static constexpr int BORDERLESS = 2;
  static constexpr int RESIZABLE = 4;
  static constexpr int HARDWARE = 8;
  static constexpr int VSYNC = 16;
};

struct WindowOptions {
  int width = 800, height = 600;
  unsigned background = 0xFFFFFF;
  double frameRate = 0;
  std::string title;
  bool resizable = true;
  bool fullscreen = false, borderless = false;
  bool hardware = true;  // an accelerated renderer when there is one
  bool vsync = false;

  // Options from the kit's create parameters.
  static WindowOptions from(int width, int height, double frameRate, unsigned colour, int flags,
                            const std::string& title);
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
  // The window's title (hosts without a window just keep it).
  virtual void setTitle(const std::string& title) { title_ = title; }
  virtual std::string title() const { return title_; }

 private:
  std::string title_;
};

namespace Lib {

// The display root and its stage; null before a window exists.
std::shared_ptr<Sprite> current();
std::shared_ptr<Stage> stage();

// Opens the window on the active host and calls onReady (guarded: a failure
// goes to the failure handler, or the start-up hook).  Throws
// std::runtime_error when no host is active.
void create(const std::function<void()>& onReady, const WindowOptions& options = {});
// The kit's form: parameters in the kit's order (the icon and the last,
// optional parameter are not used: the program passes none).
void create(const std::function<void()>& onReady, int width, int height, double frameRate, unsigned colour,
            int flags, const std::string& title, const void* icon = nullptr, const void* extra = nullptr);
// The main loop of the active host; answers its exit code.
int run();

// Called when the user asks to close the window (null: close at once).
void setQuitHandler(std::function<void()> handler);
// The user's close request: the quit handler, or close.
void requestClose();
// Ends the main loop.
void close();

// Stored start-up settings with no effect on a desktop: text always uses the
// system's fonts, and the window keeps its orientation.
constexpr int OrientationLandscapeAny = 8;
void setNativeFonts(bool on);
bool nativeFonts();
void setFixedOrientation(int orientation);
int fixedOrientation();

// The window title at run time (the first comes from create).
void setTitle(const std::string& title);
std::string title();

// Hosts register themselves while they are active (null: none).
void setHost(WindowHost* host);
WindowHost* host();
// Makes the host `create` uses when none is active and CORVANE_HEADLESS is
// not set (the program installs the SDL window host here).
void setHostFactory(std::function<WindowHost*(const WindowOptions&)> factory);
// Drops the window: current() and stage() answer null again.
void reset();
// Used by hosts: the stage they made, with a fresh display root under it.
void attachStage(const std::shared_ptr<Stage>& stage);

}  // namespace Lib

}  // namespace nme
