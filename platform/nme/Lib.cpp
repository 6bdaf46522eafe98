/*
 * Keeps the program's single window state and passes window calls on to whichever host is active.
 * Creation picks a host, has it open a stage, puts a fresh root sprite under that stage and only
 * then runs the ready callback. The main loop, closing and the title go straight to the registered
 * host. A close request goes through the quit handler first if one is set.
 */
#include "platform/nme/Lib.h"

#include <stdexcept>

#include "platform/nme/Failure.h"
#include "platform/nme/HeadlessHost.h"

namespace nme {
namespace {

// The window's state; main thread only.
struct LibState {
  // Not owned: nothing here deletes the host, so whoever registers one must clear or replace the
  // pointer before the host dies.
  WindowHost* host = nullptr;
  std::shared_ptr<Stage> stage;
  std::shared_ptr<Sprite> current;
  std::function<void()> quitHandler;
  std::function<WindowHost*(const WindowOptions&)> hostFactory;
  bool nativeFonts = true;
  int orientation = 0;
};
LibState& state() {
  static LibState s;
  return s;
}

}  // namespace

WindowOptions WindowOptions::from(int width, int height, double frameRate, unsigned colour, int flags,
                                  const std::string& title) {
  WindowOptions o;
  // Keeps only the low 24 bits, so 0xFF112233 becomes 0x112233.
  o.width = width, o.height = height, o.frameRate = frameRate, o.background = colour & 0xFFFFFF;
  o.title = title;
  o.fullscreen = flags & WindowFlags::FULLSCREEN;
  o.borderless = flags & WindowFlags::BORDERLESS;
  o.resizable = flags & WindowFlags::RESIZABLE;
  o.hardware = flags & WindowFlags::HARDWARE;
  o.vsync = flags & WindowFlags::VSYNC;
  return o;
}

namespace Lib {

std::shared_ptr<Sprite> current() { return state().current; }
std::shared_ptr<Stage> stage() { return state().stage; }

void setHost(WindowHost* host) { state().host = host; }
WindowHost* host() { return state().host; }
void setHostFactory(std::function<WindowHost*(const WindowOptions&)> factory) {
  state().hostFactory = std::move(factory);
}

// The host, the host factory and the stored settings survive, so create can open another window
// afterwards.
void reset() {
  LibState& s = state();
  s.current.reset();
  s.stage.reset();
  s.quitHandler = nullptr;
}

void attachStage(const std::shared_ptr<Stage>& stage) {
  LibState& s = state();
  s.stage = stage;
  s.current = Sprite::create();
  s.current->name = "root1";
  stage->addChild(s.current);
}

void create(const std::function<void()>& onReady, const WindowOptions& options) {
  WindowHost* h = host();
  // The order decides the host: a registered one wins, then the headless one from the environment,
  // then the factory. The choice is not stored here, and run looks the host up again, so a new
  // host must have called setHost by then.
  if (!h) h = environmentHeadlessHost(options);
  if (!h && state().hostFactory) h = state().hostFactory(options);
  if (!h) throw std::runtime_error("Lib.create - no window host (set CORVANE_HEADLESS to run without a window)");
  h->setTitle(options.title);
  // Attaching comes before onReady so that current() and stage() already answer the new objects
  // inside the callback.
  attachStage(h->openWindow(options));
  if (onReady) runGuarded(onReady);
}

void create(const std::function<void()>& onReady, int width, int height, double frameRate, unsigned colour,
            int flags, const std::string& title, const void*, const void*) {
  create(onReady, WindowOptions::from(width, height, frameRate, colour, flags, title));
}

void setNativeFonts(bool on) { state().nativeFonts = on; }
bool nativeFonts() { return state().nativeFonts; }
void setFixedOrientation(int orientation) { state().orientation = orientation; }
int fixedOrientation() { return state().orientation; }

void setTitle(const std::string& title) {
  if (WindowHost* h = host()) h->setTitle(title);
}

std::string title() {
  WindowHost* h = host();
  return h ? h->title() : std::string();
}

int run() {
  WindowHost* h = host();
  if (!h) throw std::runtime_error("Lib.run - no window host");
  return h->run();
}

void setQuitHandler(std::function<void()> handler) { state().quitHandler = std::move(handler); }

void requestClose() {
  // Calls a copy, so the handler can replace or clear itself through setQuitHandler without
  // destroying the function that is running.
  std::function<void()> handler = state().quitHandler;
  if (handler) {
    runGuarded(handler);
  } else {
    close();
  }
}

void close() {
  if (WindowHost* h = host()) h->close();
}

}  // namespace Lib
}  // namespace nme
