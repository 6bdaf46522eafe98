#pragma once
// A window host without a window: the stage is drawn into a bitmap, input is
// injected and goes through the real hit-test and dispatch path.
//
//   HeadlessHost host(800, 600, 1);   // active while it lives
//   Lib::create(onReady);             // onReady runs at once
//   host.pump();                      // queued main-thread jobs
//   host.step();                      // a frame when one is due
//   host.mouse("mouseDown", 10, 10);  // ... "mouseUp", "click" follows
//   host.savePng("stage.png");
//
// The program runs on it when the environment variable CORVANE_HEADLESS is
// set ("WIDTHxHEIGHT" or any other text for the program's own size):
// `Lib::run` then pumps jobs and draws due frames until the window closes or
// nothing happened for CORVANE_HEADLESS_IDLE seconds (default 2), and writes
// the last frame to the PNG file CORVANE_HEADLESS_PNG when that is set.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MouseInput.h"

namespace nme {

class HeadlessHost : public WindowHost {
 public:
  // scale: the display's pixels per skin pixel (Stage::dpiScale).
  HeadlessHost(int width, int height, double scale = 1);
  ~HeadlessHost() override;
  HeadlessHost(const HeadlessHost&) = delete;
  HeadlessHost& operator=(const HeadlessHost&) = delete;

  std::shared_ptr<Stage> openWindow(const WindowOptions& options) override;
  int run() override;
  void close() override { closed_ = true; }
  bool closed() const { return closed_; }

  // Runs the queued main-thread jobs (each guarded); answers how many ran.
  int pump();
  // Draws a frame when one is due; answers whether it did.
  bool step();

  // Input.  type: "mouseDown", "mouseUp", "mouseMove", "middleMouseDown",
  // "middleMouseUp", "rightMouseDown", "rightMouseUp" (std::invalid_argument
  // for others).
  void mouse(const std::string& type, double x, double y, KeyModifiers mods = {});
  // delta: positive is wheel up.
  void wheel(double x, double y, int delta, KeyModifiers mods = {});
  void key(int keyCode, bool down, KeyModifiers mods = {}, bool repeat = false);
  void text(const std::string& utf8);
  void resize(int width, int height);
  // The user closes the window: the quit handler runs.
  void requestClose();

  int frameCount() const;
  // The last drawn frame (opaque, stage-sized); null before the first.
  BitmapDataRef pixels() const { return frame_; }
  // Writes the last frame as PNG (std::runtime_error before the first).
  void savePng(const std::string& path) const;

  std::shared_ptr<Stage> stage() const { return stage_; }

 private:
  void draw();
  int width_, height_;
  double scale_;
  bool closed_ = false;
  std::shared_ptr<Stage> stage_;
  BitmapDataRef frame_;
};

// The host the program runs on when CORVANE_HEADLESS is set (made on first
// use), else null.
HeadlessHost* environmentHeadlessHost(const WindowOptions& options);

}  // namespace nme
