/*
 * Runs an SDL window around a stage: openWindow builds window, renderer and stage, and run repeats
 * turn until closed_ is set. A turn waits for events, passes them through handle to the stage,
 * runs main-thread jobs, then draws or re-presents. Drawing goes from a software bitmap into a
 * streaming texture that outlives the frame, so an exposed window can be shown again without
 * asking the stage. The wake event type and its pending flag are shared by the whole process,
 * because the main-thread hook is a plain function without a host.
 */
#include "platform/nme/sdl/SdlHost.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/nme/Failure.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Sys.h"
#include "platform/nme/sdl/TextAndScale.h"

namespace nme::sdl {
namespace {

// Stays 0 until openWindow registers a type; wakeLoop does nothing before that.
std::atomic<Uint32> wakeType{0};
// One wake event at most is waiting in SDL's queue.
std::atomic<bool> wakePending{false};

// The exchange lets one caller through until handle clears the flag. A failed push clears it here,
// otherwise no later call could wake the loop.
void wakeLoop() {
  const Uint32 type = wakeType.load();
  if (!type || wakePending.exchange(true)) return;
  SDL_Event e;
  SDL_zero(e);
  e.type = type;
  if (SDL_PushEvent(&e) != 1) wakePending.store(false);
}

std::runtime_error sdlError(const std::string& what) {
  return std::runtime_error("SDL window - " + what + ": " + SDL_GetError());
}

KeyModifiers currentModifiers() { return modifiersFor(Uint16(SDL_GetModState())); }

}  // namespace

Uint32 SdlHost::wakeEventType() { return wakeType.load(); }

SdlHost::SdlHost() { Lib::setHost(this); }

SdlHost::~SdlHost() {
  setMainThreadWakeHook(nullptr);
  destroyWindow();
  // A host that has since taken this one's place stays registered.
  if (Lib::host() == this) {
    Lib::setHost(nullptr);
    Lib::reset();
  }
}

// Destroying the renderer also frees its textures, so the texture must go first. The null checks
// and resets let this run on a half-opened window and more than once.
void SdlHost::destroyWindow() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) {
    SDL_StopTextInput();
    SDL_DestroyWindow(window_);
  }
  texture_ = nullptr, renderer_ = nullptr, window_ = nullptr;
  textureW_ = textureH_ = 0;
}

std::shared_ptr<Stage> SdlHost::openWindow(const WindowOptions& options) {
  destroyWindow();
  // The close button asks the program (quit handler); SDL must not turn it
  // into a quit of its own.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_RENDER_VSYNC, options.vsync ? "1" : "0");
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw sdlError("no video");
  // Registered once and kept when a window is opened again, since SDL does not take event types
  // back.
  if (!wakeType.load()) {
    const Uint32 t = SDL_RegisterEvents(1);
    if (t == Uint32(-1)) throw sdlError("no user event left");
    wakeType.store(t);
  }

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  const int w = std::max(options.width, 1), h = std::max(options.height, 1);
  title_ = validUtf8(options.title);
  window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!window_) throw sdlError("cannot open the window");

  const Uint32 vsync = options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  if (options.hardware) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | vsync);
  // Reached when hardware rendering is not asked for and also when the accelerated renderer could
  // not be made.
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | vsync);
  if (!renderer_) {
    // The error text is taken before the clean-up, whose SDL calls may replace it.
    auto e = sdlError("no renderer");
    destroyWindow();
    throw e;
  }
  SDL_StartTextInput();

  int cw = w, ch = h;
  // The real size can differ from the requested one, as with desktop fullscreen, and the stage
  // must match the window.
  SDL_GetWindowSize(window_, &cw, &ch);
  stage_ = Stage::create(cw, ch);
  stage_->backgroundColor = options.background & 0xFFFFFF;
  stage_->frameRate = options.frameRate;
  float ddpi = 0, hdpi = 0, vdpi = 0;
  std::optional<double> dpi;
  // A display index below 0 means failure and falls back to display 0. If the query fails, dpi
  // stays empty.
  if (SDL_GetDisplayDPI(std::max(SDL_GetWindowDisplayIndex(window_), 0), &ddpi, &hdpi, &vdpi) == 0) dpi = hdpi;
  stage_->dpiScale = skinScaleFor(dpi, Sys::getEnv("CORVANE_SKIN_SCALE"));

  closed_ = false;
  exposed_ = false;
  down_ = {};
  // A flag left set by an earlier window would hold back every wake of this one, so it is cleared
  // before the hook is installed.
  wakePending.store(false);
  setMainThreadWakeHook(wakeLoop);
  return stage_;
}

void SdlHost::setTitle(const std::string& title) {
  title_ = validUtf8(title);
  if (window_) SDL_SetWindowTitle(window_, title_.c_str());
}

std::string SdlHost::title() const { return window_ ? std::string(SDL_GetWindowTitle(window_)) : title_; }

std::string SdlHost::rendererName() const {
  SDL_RendererInfo info;
  if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0) return "";
  return info.name ? info.name : "";
}

void SdlHost::close() {
  closed_ = true;
  // The event ends a wait in progress, so that run gets to test closed_ again.
  wakeLoop();
}

int SdlHost::run() {
  if (!window_) throw std::runtime_error("SDL window - run before the window was opened");
  while (!closed_) turn(-1);
  return 0;
}

void SdlHost::turn(double waitSeconds) {
  const bool work = pendingMainThreadJobs() > 0 || exposed_ || (stage_ && stage_->frameDue());
  double wait = work || closed_ ? 0 : waitSeconds;
  // A running frame rate caps the wait: at 60 frames a second an endless wait becomes 1/60 s,
  // rounded up to 17 ms. Due work keeps it at 0, and rate 0 leaves the caller's wait as it is.
  if (stage_ && stage_->frameRate > 0) {
    const double interval = 1 / stage_->frameRate;
    wait = wait < 0 ? interval : std::min(wait, interval);
  }
  SDL_Event e;
  bool got;
  if (wait < 0) got = SDL_WaitEvent(&e) == 1;
  else if (wait == 0) got = SDL_PollEvent(&e) == 1;
  else got = SDL_WaitEventTimeout(&e, std::max(1, int(std::ceil(wait * 1000)))) == 1;
  if (got) {
    handle(e);
    while (SDL_PollEvent(&e) == 1) handle(e);
  }
  // Jobs run after the events and before the frame, so changes made by either can show in this
  // turn. A job may also close the host, hence the check that follows.
  pumpJobs();
  if (!stage_ || closed_) return;
  // A true answer drops the pending exposure; otherwise the last texture is presented again.
  if (stage_->advanceFrame([this] { draw(); })) exposed_ = false;
  if (exposed_) {
    exposed_ = false;
    present();
  }
}

void SdlHost::pumpJobs() {
  // A failing job is reported; the jobs after it still run.
  for (;;) {
    // An exception leaves the poll early, so the loop polls again until a call returns normally.
    try {
      pollMainThreadJobs();
      return;
    } catch (...) {
      reportFailure(std::current_exception());
    }
  }
}

void SdlHost::draw() {
  const int w = std::max(stage_->stageWidth(), 1), h = std::max(stage_->stageHeight(), 1);
  auto frame = BitmapData::create(w, h, false, 0xFF000000u | stage_->backgroundColor);
  runGuarded([&] { frame->draw(*stage_); });
  // The texture is kept from frame to frame and made anew only when the stage size has changed.
  if (!texture_ || textureW_ != w || textureH_ != h) {
    if (texture_) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    textureW_ = texture_ ? w : 0, textureH_ = texture_ ? h : 0;
    if (!texture_) {
      Sys::println(std::string("SDL window - no frame texture: ") + SDL_GetError());
      return;
    }
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return;
  const BitmapData& src = *frame;
  // Copied row by row because the texture's pitch may be larger than the w * 4 bytes of a row.
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<char*>(pixels) + size_t(y) * pitch, src.argbRow(y), size_t(w) * 4);
  SDL_UnlockTexture(texture_);
  present();
}

void SdlHost::present() {
  if (!renderer_) return;
  const unsigned bg = stage_ ? stage_->backgroundColor : 0;
  SDL_SetRenderDrawColor(renderer_, (bg >> 16) & 255, (bg >> 8) & 255, bg & 255, 255);
  // The back buffer is undefined after a present, so it is cleared each time. Window area beyond
  // the texture shows the background colour.
  SDL_RenderClear(renderer_);
  if (texture_) {
    SDL_Rect r{0, 0, textureW_, textureH_};
    SDL_RenderCopy(renderer_, texture_, &r, &r);
  }
  SDL_RenderPresent(renderer_);
  ++presents_;
}

void SdlHost::press(MouseButton button, double x, double y, KeyModifiers mods) {
  // The enum value indexes down_, so MouseButton values must stay within 0 to 2.
  const int b = int(button);
  if (!down_[b]) SDL_CaptureMouse(SDL_TRUE);  // the press follows the pointer off the window
  down_[b] = true;
  stage_->mouseInput().press(x, y, button, mods);
}

void SdlHost::release(MouseButton button, double x, double y, KeyModifiers mods) {
  const int b = int(button);
  if (!down_[b]) return;  // already released (focus loss)
  down_[b] = false;
  // Capture ends with the last held button: letting go of left while right is down keeps it.
  if (!down_[0] && !down_[1] && !down_[2]) SDL_CaptureMouse(SDL_FALSE);
  stage_->mouseInput().release(x, y, button, mods);
}

void SdlHost::releaseAll() {
  // Focus events carry no position, so the last known pointer position is used.
  for (int b = 0; b < 3; ++b)
    if (down_[b]) release(MouseButton(b), mouseX_, mouseY_, currentModifiers());
}

void SdlHost::handleWindowEvent(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      stage_->resize(e.data1, e.data2);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      exposed_ = true;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      releaseAll();
      break;
    case SDL_WINDOWEVENT_CLOSE:
      Lib::requestClose();
      break;
    default:
      break;
  }
}

void SdlHost::handle(const SDL_Event& e) {
  if (e.type == wakeType.load() && e.type != 0) {
    // Cleared before turn runs the jobs, so a job posted while they run can push a fresh event.
    wakePending.store(false);
    return;
  }
  if (!stage_) return;
  switch (e.type) {
    case SDL_QUIT:  // a signal to end (the last window's close is off)
      Lib::requestClose();
      break;
    case SDL_WINDOWEVENT:
      handleWindowEvent(e.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const int code = keyCodeFor(e.key.keysym.sym);
      if (!code) break;
      const KeyModifiers mods = modifiersFor(e.key.keysym.mod);
      stage_->sendKey(code, e.type == SDL_KEYDOWN, mods, e.key.repeat != 0,
                      charCodeFor(e.key.keysym.sym, mods.shift));
      break;
    }
    case SDL_TEXTINPUT:
      stage_->sendText(validUtf8(std::string(e.text.text, strnlen(e.text.text, sizeof e.text.text))));
      break;
    case SDL_MOUSEMOTION:
      mouseX_ = e.motion.x, mouseY_ = e.motion.y;
      stage_->mouseInput().move(mouseX_, mouseY_, currentModifiers());
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const auto button = buttonFor(e.button.button);
      if (!button) break;
      mouseX_ = e.button.x, mouseY_ = e.button.y;
      if (e.type == SDL_MOUSEBUTTONDOWN) press(*button, mouseX_, mouseY_, currentModifiers());
      else release(*button, mouseX_, mouseY_, currentModifiers());
      break;
    }
    case SDL_MOUSEWHEEL: {
      double amount = e.wheel.preciseY != 0 ? e.wheel.preciseY : e.wheel.y;
      // A flipped wheel reports reversed signs; negating restores up as positive.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
      const int notches = wheel_.add(amount);
      // Each notch is sent on its own: -3 makes three calls with step -1, and 0 makes none.
      const int step = notches > 0 ? 1 : -1;
      for (int i = 0; i < std::abs(notches); ++i)
        stage_->mouseInput().wheel(mouseX_, mouseY_, step, currentModifiers());
      break;
    }
    default:
      break;
  }
}

void useSdlWindowHost() {
  Lib::setHostFactory([](const WindowOptions&) -> WindowHost* {
    // Later calls get the same host, and since it is never deleted its destructor does not run at
    // exit.
    static SdlHost* host = new SdlHost();  // lives as long as the program
    return host;
  });
}

}  // namespace nme::sdl
