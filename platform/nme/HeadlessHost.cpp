/*
 * Runs the program against a bitmap instead of a window. The constructor installs the host in Lib,
 * openWindow makes the stage, and from then on pump() runs queued jobs, step() lets the stage draw
 * through draw() when a frame is due, and the input methods pass events to the stage. Before
 * openWindow there is no stage, and input and step() do nothing. run() repeats pump and step until
 * the window closes or the program has been idle too long.
 */
#include "platform/nme/HeadlessHost.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/nme/Failure.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Number.h"
#include "platform/nme/Sys.h"

namespace nme {

// Negative sizes become 0; a scale that is zero, negative or NaN becomes 1.
HeadlessHost::HeadlessHost(int width, int height, double scale)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), scale_(scale > 0 ? scale : 1) {
  Lib::setHost(this);
}

HeadlessHost::~HeadlessHost() {
  // Another host may have been installed since; then Lib is left to it.
  if (Lib::host() == this) {
    Lib::setHost(nullptr);
    Lib::reset();
  }
}

std::shared_ptr<Stage> HeadlessHost::openWindow(const WindowOptions& options) {
  stage_ = Stage::create(width_, height_);
  stage_->backgroundColor = options.background & 0xFFFFFF;
  stage_->frameRate = options.frameRate;
  stage_->dpiScale = scale_;
  // A picture of the previous stage must not pass for one of the new stage: savePng throws until
  // the first draw.
  frame_.reset();
  closed_ = false;
  return stage_;
}

int HeadlessHost::pump() {
  int ran = 0;
  // A failing job is reported; the jobs after it still run in this pump.
  for (;;) {
    try {
      ran += pollMainThreadJobs();
      return ran;
    } catch (...) {
      // The failing job counts as run, so run() sees the program as busy; the loop then polls
      // again for the rest.
      ++ran;
      reportFailure(std::current_exception());
    }
  }
}

bool HeadlessHost::step() {
  if (!stage_) return false;
  return stage_->advanceFrame([this] { draw(); });
}

void HeadlessHost::draw() {
  // A stage of size 0 still gets a bitmap of one pixel a side.
  const int w = std::max(stage_->stageWidth(), 1), h = std::max(stage_->stageHeight(), 1);
  const uint32_t background = 0xFF000000u | stage_->backgroundColor;
  // The last frame is drawn over again when no one else holds it: a fresh
  // frame's pages cost more than filling them.
  BitmapDataRef frame;
  // A caller that kept the result of pixels() raises the count above 1, so its picture is left
  // alone and a new bitmap is made.
  if (frame_ && frame_.use_count() == 1 && frame_->width() == w && frame_->height() == h) {
    frame = frame_;
    frame->fillRect(frame->rect(), background);
  } else {
    frame = BitmapData::create(w, h, false, background);
  }
  runGuarded([&] { frame->draw(*stage_); });
  frame_ = frame;
}

void HeadlessHost::mouse(const std::string& type, double x, double y, KeyModifiers mods) {
  // Without a stage the type is not looked at, so an unknown one throws only once a window is
  // open.
  if (!stage_) return;
  MouseInput& in = stage_->mouseInput();
  if (type == MouseEvent::MOUSE_DOWN) {
    in.press(x, y, MouseButton::Left, mods);
  } else if (type == MouseEvent::MOUSE_UP) {
    in.release(x, y, MouseButton::Left, mods);
  } else if (type == MouseEvent::MOUSE_MOVE) {
    in.move(x, y, mods);
  } else if (type == MouseEvent::MIDDLE_MOUSE_DOWN) {
    in.press(x, y, MouseButton::Middle, mods);
  } else if (type == MouseEvent::MIDDLE_MOUSE_UP) {
    in.release(x, y, MouseButton::Middle, mods);
  } else if (type == MouseEvent::RIGHT_MOUSE_DOWN) {
    in.press(x, y, MouseButton::Right, mods);
  } else if (type == MouseEvent::RIGHT_MOUSE_UP) {
    in.release(x, y, MouseButton::Right, mods);
  } else {
    throw std::invalid_argument("HeadlessHost.mouse - unknown event type \"" + type + "\"");
  }
}

void HeadlessHost::wheel(double x, double y, int delta, KeyModifiers mods) {
  if (stage_) stage_->mouseInput().wheel(x, y, delta, mods);
}

void HeadlessHost::key(int keyCode, bool down, KeyModifiers mods, bool repeat) {
  if (stage_) stage_->sendKey(keyCode, down, mods, repeat);
}

void HeadlessHost::text(const std::string& utf8) {
  if (stage_) stage_->sendText(utf8);
}

void HeadlessHost::resize(int width, int height) {
  // Kept even without a stage: the next openWindow uses this size.
  width_ = std::max(width, 0), height_ = std::max(height, 0);
  if (stage_) stage_->resize(width_, height_);
}

void HeadlessHost::requestClose() { Lib::requestClose(); }

int HeadlessHost::frameCount() const { return stage_ ? stage_->frameCount() : 0; }

void HeadlessHost::savePng(const std::string& path) const {
  if (!frame_) throw std::runtime_error("HeadlessHost.savePng - no frame drawn yet");
  frame_->save(path, "png");
}

int HeadlessHost::run() {
  double idleLimit = 2;
  if (auto v = Sys::getEnv("CORVANE_HEADLESS_IDLE")) {
    double d = parseFloat(*v);
    // A negative or NaN value leaves the 2 seconds in force; 0 ends the loop at the first idle
    // turn.
    if (d >= 0) idleLimit = d;
  }
  double idleSince = Timer::stamp();
  while (!closed_) {
    // Two separate statements, so that a pump that ran jobs does not keep step() from being tried.
    const bool busy = pump() > 0;
    const bool drew = step();
    if (busy || drew) {
      idleSince = Timer::stamp();
      continue;
    }
    const double left = idleLimit - (Timer::stamp() - idleSince);
    if (left <= 0) break;
    // Waits in slices of at most 0.05 s, so due frames are still drawn on time; with 0.03 s left
    // it waits only 0.03.
    waitForMainThreadJobs(std::min(left, 0.05));
  }
  // frame_ is tested because savePng throws when nothing was drawn.
  if (auto png = Sys::getEnv("CORVANE_HEADLESS_PNG"); png && !png->empty() && frame_) savePng(*png);
  return 0;
}

HeadlessHost* environmentHeadlessHost(const WindowOptions& options) {
  auto size = Sys::getEnv("CORVANE_HEADLESS");
  if (!size || size->empty()) return nullptr;
  int w = options.width, h = options.height;
  int sw = 0, sh = 0;
  // "1024x768" reads two numbers and sets the size; "1" reads one and "0x600" has a zero side, so
  // both keep the program's own size.
  if (std::sscanf(size->c_str(), "%dx%d", &sw, &sh) == 2 && sw > 0 && sh > 0) w = sw, h = sh;
  static HeadlessHost* host = new HeadlessHost(w, h, 1);  // lives as long as the program
  return host;
}

}  // namespace nme
