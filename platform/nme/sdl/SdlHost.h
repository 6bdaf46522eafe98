#pragma once
// The window host: one SDL2 window showing the stage.
//
//   nme::sdl::SdlHost host;           // active while it lives
//   nme::Lib::create(onReady, opts);  // opens the window, then onReady
//   return nme::Lib::run();           // until Lib::close
//
// Frames are the kit's software frames (the stage drawn into an opaque
// bitmap), copied 1:1 into a streaming texture and presented; content is
// never scaled.  With frame rate 0 the loop sleeps in SDL_WaitEvent: posted
// main-thread jobs wake it through one custom event (coalesced: at most one
// pending, posting never blocks), and a frame is drawn only when the stage
// has one due.  An uncovered window shows the last frame again without a new
// "render".
//
// Input: keys (repeats are further "keyDown"s), typed text, buttons with the
// pointer captured from press to release, the wheel in whole notches.  Focus
// loss during a press delivers the release.  The close button calls the
// quit handler (Lib::requestClose) and never closes the window by itself;
// only Lib::close ends the loop.

#include <SDL2/SDL.h>

#include <array>
#include <memory>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Lib.h"
#include "platform/nme/sdl/InputMap.h"

namespace nme::sdl {

class SdlHost : public WindowHost {
 public:
  SdlHost();
  ~SdlHost() override;
  SdlHost(const SdlHost&) = delete;
  SdlHost& operator=(const SdlHost&) = delete;

  // Throws std::runtime_error when SDL cannot open the window.
  std::shared_ptr<Stage> openWindow(const WindowOptions& options) override;
  int run() override;
  void close() override;
  void setTitle(const std::string& title) override;
  std::string title() const override;

  // One turn of the loop: waits for an event up to `waitSeconds` (below 0:
  // without end; no wait when work is due), handles every queued event,
  // runs the main-thread jobs and draws a due frame.
  void turn(double waitSeconds);
  // Handles one event (the loop's own path; tests may feed events here or
  // push them into SDL's queue).
  void handle(const SDL_Event& event);

  bool closed() const { return closed_; }
  // Frames presented so far (new frames and re-shown ones).
  int presentCount() const { return presents_; }
  SDL_Window* window() const { return window_; }
  std::shared_ptr<Stage> stage() const { return stage_; }
  // The renderer's name ("opengl", "software", ...).
  std::string rendererName() const;
  // The event type that wakes the loop for posted jobs.
  static Uint32 wakeEventType();

 private:
  void destroyWindow();
  void pumpJobs();
  void draw();
  void present();
  void handleWindowEvent(const SDL_WindowEvent& e);
  void press(MouseButton button, double x, double y, KeyModifiers mods);
  void release(MouseButton button, double x, double y, KeyModifiers mods);
  void releaseAll();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureW_ = 0, textureH_ = 0;
  std::shared_ptr<Stage> stage_;
  std::string title_;
  bool closed_ = false;
  bool exposed_ = false;
  int presents_ = 0;
  std::array<bool, 3> down_{};
  double mouseX_ = 0, mouseY_ = 0;
  WheelNotches wheel_;
};

// Installs the factory through which Lib::create makes an SdlHost when no
// host is active (the program's window).
void useSdlWindowHost();

}  // namespace nme::sdl
