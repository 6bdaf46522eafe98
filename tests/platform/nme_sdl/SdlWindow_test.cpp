// The window host against a real X server (Xvfb in the test command).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "XPixels.h"
#include "platform/nme/Bitmap.h"
#include "platform/nme/Failure.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Shape.h"
#include "platform/nme/TextField.h"
#include "platform/nme/Tilesheet.h"
#include "platform/nme/sdl/SdlHost.h"
#include "platform/nme/sdl/StartupFailure.h"

namespace nme::sdl {
namespace {

using testing::grabWindow;
using testing::keepWindowContents;
using testing::XPixels;

// Starts SDL's video part if it is not running yet, because the driver in use is known only after
// that. On false the fixture skips the test instead of failing it.
bool displayReachableForTests() {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  // The pixels are read back from the X server: another driver SDL fell
  // back to (no X server at DISPLAY) does not count.
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && std::strcmp(driver, "x11") == 0;
}

// One received event, cut down to what the tests compare. Fields that the event's class does not
// have keep their defaults, so a whole sequence can be checked with a single comparison of
// vectors.
struct Seen {
  std::string type;
  int code = 0;
  bool shift = false, ctrl = false, alt = false;
  int delta = 0;
  bool operator==(const Seen&) const = default;
};
// GoogleTest prints a Seen through this operator when a comparison fails; without it the message
// would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << s.type << " " << s.code << (s.shift ? " S" : "") << (s.ctrl ? " C" : "") << (s.alt ? " A" : "")
           << " d" << s.delta;
}

// Gives each test its own host, window and stage. Input is made by pushing SDL events into the
// real queue and turning the loop, so a test goes the same way as input from the system: from SDL
// through the host to the stage and its listeners.
class SdlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displayReachableForTests()) GTEST_SKIP() << "no display reachable (the test command starts Xvfb)";
    // Has to be set before Lib::create, because the tests compare sizes and pixels at scale 1
    // whatever DPI the server reports.
    setenv("CORVANE_SKIN_SCALE", "1", 1);
    host = std::make_unique<SdlHost>();
    Lib::create([this] { ++readyCalls; }, 800, 600, 0, 0x404040, WindowFlags::RESIZABLE | WindowFlags::HARDWARE,
                "Corvane");
    stage = host->stage();
    // A failed ASSERT in SetUp keeps GoogleTest from running the test body, so no test reads
    // pixels from a window whose contents were not kept.
    ASSERT_TRUE(keepWindowContents(host->window())) << "the X server has no Composite extension";
    // The frame rate is 0, so a frame has to be asked for. This one is the first frame, from which
    // the tests go on counting.
    stage->invalidate();
    settle();
  }
  // Runs after a skipped SetUp too, where the pointers are still null and reset does nothing. The
  // listeners capture this fixture, so their handles go before the stage and the host. A failure
  // handler may refer to a test's local variables and is removed as well. The last loop empties
  // SDL's event queue, so that leftover events do not reach the next test.
  void TearDown() override {
    listeners.clear();
    stage.reset();
    host.reset();
    setFailureHandler(nullptr);
    while (SDL_PollEvent(nullptr)) SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  // Lets the server's own events (map, expose, focus) arrive and be handled.
  void settle() {
    // Twenty turns that wait up to 5 ms each allow about a tenth of a second.
    for (int i = 0; i < 20; ++i) host->turn(0.005);
  }
  // SDL copies the event into its queue, so a local one is enough. SDL_PushEvent returns 1 on
  // success, 0 if a filter dropped the event and a negative number on error. The turn with no wait
  // handles the event at once, so callers can check the effect on their next line.
  void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    host->turn(0);
  }
  void pushWindowEvent(Uint8 what) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(host->window());
    e.window.event = what;
    push(e);
  }
  // The modifier state travels inside the event, so a test needs no earlier press of Shift, Ctrl
  // or Alt. A repeated key is a further press with the repeat field set.
  void pushKey(SDL_Keycode key, bool down, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(host->window());
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    push(e);
  }
  void pushButton(Uint8 button, bool down, int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(host->window());
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x, e.button.y = y;
    push(e);
  }
  void pushMotion(int x, int y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(host->window());
    e.motion.x = x, e.motion.y = y;
    push(e);
  }
  // SDL reports whole steps and exact amounts side by side, and both are filled in. For 0.5 the
  // whole step is int(0.5) = 0, so a half notch can be seen in preciseY alone.
  void pushWheel(float x, float y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(host->window());
    e.wheel.x = int(x), e.wheel.y = int(y);
    e.wheel.preciseX = x, e.wheel.preciseY = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    push(e);
  }

  // Records the listed event types reaching `target`.
  void record(const std::shared_ptr<DisplayObject>& target, std::initializer_list<const char*> types) {
    for (const char* t : types)
      listeners.push_back(target->addEventListener(t, [this](Event& ev) {
        Seen s{ev.type};
        // Listeners receive the base class Event, so the casts find out which extra fields there
        // are. A mouse event leaves the key fields at their defaults, and a key event leaves delta
        // at 0.
        if (auto* k = dynamic_cast<KeyboardEvent*>(&ev))
          s.code = k->keyCode, s.shift = k->shiftKey, s.ctrl = k->ctrlKey, s.alt = k->altKey;
        if (auto* m = dynamic_cast<MouseEvent*>(&ev)) s.delta = m->delta;
        seen.push_back(s);
      }));
  }
  std::vector<std::string> seenTypes() const {
    std::vector<std::string> t;
    for (auto& s : seen) t.push_back(s.type);
    return t;
  }

  // A target sprite covering (0, 0, 100, 100).
  std::shared_ptr<Sprite> target() {
    // The fill gives the sprite an area that the mouse can hit. The tests press at (50, 50), well
    // inside it.
    auto s = Sprite::create();
    s->graphics.beginFill(0x00FF00);
    s->graphics.drawRect(0, 0, 100, 100);
    Lib::current()->addChild(s);
    return s;
  }

  // Turns the loop until the condition holds (a hang guard, not a timing bound).
  template <class F>
  bool turnUntil(F&& done) {
    // With 2000 turns of up to 10 ms the wait ends after about 20 seconds at the latest. The
    // condition is evaluated once more for the result, so it must bear being called again after it
    // has held.
    for (int i = 0; i < 2000 && !done(); ++i) host->turn(0.01);
    return done();
  }

  std::unique_ptr<SdlHost> host;
  std::shared_ptr<Stage> stage;
  int readyCalls = 0;
  std::vector<ListenerHandle> listeners;
  std::vector<Seen> seen;
};

TEST_F(SdlWindowTest, OpensAsRequested) {
  // The ready callback was passed to Lib::create in SetUp and must have run exactly once by now.
  EXPECT_EQ(readyCalls, 1);
  int w = 0, h = 0;
  SDL_GetWindowSize(host->window(), &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(stage->stageWidth(), 800);
  EXPECT_EQ(stage->stageHeight(), 600);
  EXPECT_STREQ(SDL_GetWindowTitle(host->window()), "Corvane");
  EXPECT_TRUE(SDL_GetWindowFlags(host->window()) & SDL_WINDOW_RESIZABLE);
  EXPECT_FALSE(SDL_GetWindowFlags(host->window()) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS));
  EXPECT_EQ(stage->frameRate, 0);
  EXPECT_EQ(stage->dpiScale, 1);  // pinned: Xvfb reports its own DPI
  EXPECT_FALSE(host->rendererName().empty());
  XPixels px;
  // The X server shows a frame some time after it was presented, so the grab is repeated until the
  // background appears. The assignment inside the condition leaves the last grab in px for the
  // corner checks.
  ASSERT_TRUE(turnUntil([&] {
    px = grabWindow(host->window());
    return px.width == 800 && px.at(400, 300) == 0x404040;
  })) << "renderer " << host->rendererName();
  EXPECT_EQ(px.at(0, 0), 0x404040u);
  EXPECT_EQ(px.at(799, 599), 0x404040u);
}

TEST_F(SdlWindowTest, SkinScaleOverride) {
  setenv("CORVANE_SKIN_SCALE", "2", 1);
  // The second create picks up the changed variable. It also shows that a null ready callback is
  // accepted.
  Lib::create(nullptr, WindowOptions{});
  EXPECT_EQ(Lib::stage()->dpiScale, 2);
  setenv("CORVANE_SKIN_SCALE", "1", 1);
}

TEST_F(SdlWindowTest, ResizeChangesTheStageNotTheContent) {
  auto square = Shape::create();
  square->graphics.beginFill(0xFF0000);
  square->graphics.drawRect(0, 0, 10, 10);
  Lib::current()->addChild(square);
  stage->invalidate();
  int resizes = 0;
  auto h = stage->addEventListener(Event::RESIZE, [&](Event&) { ++resizes; });
  SDL_SetWindowSize(host->window(), 1000, 700);
  ASSERT_TRUE(turnUntil([&] { return stage->stageWidth() == 1000 && stage->stageHeight() == 700; }));
  // Gives further size events time to arrive, so the count of 1 also rules out a second RESIZE for
  // the same change.
  settle();
  EXPECT_EQ(resizes, 1);
  XPixels px;
  ASSERT_TRUE(turnUntil([&] {
    px = grabWindow(host->window());
    return px.width == 1000 && px.height == 700 && px.at(999, 699) == 0x404040;
  }));
  // The square covers pixels 0 to 9 both ways. Its corners must still be red and the pixels next
  // to them background, which shows that the larger window did not stretch the content.
  for (auto [x, y] : {std::pair{0, 0}, {9, 0}, {0, 9}, {9, 9}}) EXPECT_EQ(px.at(x, y), 0xFF0000u) << x << "," << y;
  for (auto [x, y] : {std::pair{10, 0}, {0, 10}, {10, 10}, {12, 12}}) EXPECT_EQ(px.at(x, y), 0x404040u) << x << "," << y;
}

// Draws one scene twice, through the window's renderer and through BitmapData::draw, and asks for
// equal pixels. The scene mixes strokes, half-transparent fills, a smoothed bitmap, text and
// tiles, so that each of these kinds of drawing is compared.
TEST_F(SdlWindowTest, ScreenshotEqualsTheHeadlessRender) {
  auto root = Lib::current();
  auto shapes = Shape::create();
  shapes->graphics.lineStyle(3, 0xFFFFFF);
  shapes->graphics.beginFill(0x3070C0);
  shapes->graphics.drawCircle(120, 100, 60);
  shapes->graphics.endFill();
  shapes->graphics.beginFill(0xE0A020, 0.5);
  shapes->graphics.drawRect(150, 60, 200, 90);
  root->addChild(shapes);

  auto checker = BitmapData::create(4, 4, true, 0);
  // Opaque red and blue pixels alternate. Scaled by 37.5 and 25 with smoothing on, the 4 by 4
  // pattern covers 150 by 100 pixels, so the blending between neighbours is compared too.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) checker->setPixel32(x, y, (x + y) % 2 ? 0xFFFF0000 : 0xFF0000FF);
  auto smooth = Bitmap::create(checker, "auto", true);
  smooth->x = 400, smooth->y = 40, smooth->scaleX = 37.5, smooth->scaleY = 25;
  root->addChild(smooth);

  auto text = TextField::create();
  text->text = "Corvane - hive 12.jpg";
  text->autoSize = TextFieldAutoSize::LEFT;
  text->x = 30, text->y = 250;
  root->addChild(text);

  auto sheetBitmap = BitmapData::create(20, 10, true, 0);
  sheetBitmap->fillRect(Rectangle(0, 0, 10, 10), 0xFF00C000);
  // The second tile has an empty margin of 2 pixels and a partly transparent middle, so the
  // transparency of tiles shows in the result.
  sheetBitmap->fillRect(Rectangle(12, 2, 6, 6), 0xC0FFFF00);
  auto sheet = Tilesheet::create(sheetBitmap);
  sheet->addTileRect(Rectangle(0, 0, 10, 10));
  sheet->addTileRect(Rectangle(10, 0, 10, 10));
  auto tiles = Shape::create();
  // The numbers come in threes: x, y and the index of the tile rectangle. The last tile sits at
  // (100.5, 400.5), so placement between whole pixels is compared as well.
  tiles->graphics.drawTiles(sheet, {300, 300, 0, 320, 300, 1, 340, 305, 0, 100.5, 400.5, 1});
  root->addChild(tiles);
  stage->invalidate();
  host->turn(0);

  // Filled with the stage's background colour before drawing, so that pixels no object covers
  // match the window too.
  auto expected = BitmapData::create(800, 600, false, 0xFF404040);
  expected->draw(*stage);
  XPixels px;
  size_t differing = 0;
  // The return value is not needed, since px and differing keep the state of the last try and the
  // checks below report it.
  turnUntil([&] {
    px = grabWindow(host->window());
    if (px.width != 800 || px.height != 600) return false;
    // Starts again from 0 for each grab; otherwise pixels from a frame that was not finished yet
    // would stay counted.
    differing = 0;
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) differing += px.at(x, y) != (expected->getPixel32(x, y) & 0xFFFFFF);
    return differing == 0;
  });
  EXPECT_EQ(px.width, 800);
  EXPECT_EQ(differing, 0u) << "renderer " << host->rendererName();
}

TEST_F(SdlWindowTest, FrameRateZeroDrawsOnlyWhenAsked) {
  int renders = 0;
  auto h = stage->addEventListener(Event::RENDER, [&](Event&) { ++renders; });
  const int frames = stage->frameCount(), presents = host->presentCount();
  ASSERT_GT(frames, 0);  // the first frame
  // Jobs wake the loop but do not change the picture, so running them must add neither a frame nor
  // a present.
  for (int i = 0; i < 3; ++i) runOnMainThread([] {});
  host->turn(0);
  host->turn(0);
  EXPECT_EQ(stage->frameCount(), frames);
  EXPECT_EQ(host->presentCount(), presents);

  // One invalidate gives one frame, one RENDER event and one present. The second turn is there to
  // show that the request was used up by the first.
  runOnMainThread([&] { stage->invalidate(); });
  host->turn(0);
  host->turn(0);
  EXPECT_EQ(stage->frameCount(), frames + 1);
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(host->presentCount(), presents + 1);

  // Uncovered: the last frame again, without a "render".
  pushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
  EXPECT_EQ(stage->frameCount(), frames + 1);
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(host->presentCount(), presents + 2);
}

// Stops a blocked loop when a test would otherwise hang.
class HangGuard {
 public:
  // Starts a thread that waits for the destructor's signal, at most for the given limit. If the
  // limit passes, it sets fired_ and then pushes a user event, in that order, so that a loop woken
  // by the event already sees fired() as true. The thread is started in the constructor's body,
  // when the mutex, the condition variable and the flags exist.
  explicit HangGuard(std::chrono::seconds limit) {
    thread_ = std::thread([this, limit] {
      std::unique_lock l(m_);
      if (!cv_.wait_for(l, limit, [this] { return done_; })) {
        fired_ = true;
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_USEREVENT;
        SDL_PushEvent(&e);
      }
    });
  }
  // done_ is set under the mutex, so the change cannot fall between the thread's check and its
  // wait and be missed. The join comes before the members are destroyed, since the thread uses
  // them until it ends.
  ~HangGuard() {
    {
      std::lock_guard l(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  // Atomic because fired() reads it on the test's thread without taking the mutex.
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

TEST_F(SdlWindowTest, WorkerPostsWakeTheIdleLoop) {
  // The first round posts a job that invalidates, and the second calls invalidate straight from
  // the worker. Both have to end a wait without a time limit and give exactly one new frame.
  for (bool invalidateFromWorker : {false, true}) {
    const int frames = stage->frameCount();
    std::atomic<bool> ran{false};
    HangGuard guard(std::chrono::seconds(60));
    std::thread worker([&] {
      if (invalidateFromWorker) {
        // Here ran can become true before the frame is drawn, so the loop below also waits for the
        // frame count to rise.
        stage->invalidate();  // posted to the main thread by the stage
        ran = true;
      } else {
        runOnMainThread([&] {
          ran = true;
          stage->invalidate();
        });
      }
    });
    // No input arrives: only the wake ends each wait.
    while (!(ran && stage->frameCount() > frames) && !guard.fired()) host->turn(-1);
    worker.join();
    EXPECT_FALSE(guard.fired()) << invalidateFromWorker;
    EXPECT_EQ(stage->frameCount(), frames + 1) << invalidateFromWorker;
  }
}

TEST_F(SdlWindowTest, ManyPostsDoNotFillTheEventQueue) {
  std::atomic<int> ran{0};
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) runOnMainThread([&] { ++ran; });
  });
  worker.join();
  // With a null array SDL_PeepEvents just counts the matching events and leaves them queued. A
  // single wake event may stand for all 20000 jobs; one for each job would crowd out real input.
  EXPECT_LE(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SdlHost::wakeEventType(), SdlHost::wakeEventType()), 1);
  // A single turn has to run all the jobs, since no further wake event is to be expected for the
  // rest.
  host->turn(0);
  EXPECT_EQ(ran, 20000);
}

TEST_F(SdlWindowTest, CloseButtonAsksTheProgram) {
  int quits = 0;
  Lib::setQuitHandler([&] { ++quits; });
  // The close request goes to the quit handler and does nothing else. This handler just counts, so
  // the window must stay open and go on drawing.
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(host->closed());
  EXPECT_TRUE(SDL_GetWindowFlags(host->window()) & SDL_WINDOW_SHOWN);
  // Still working.
  const int frames = stage->frameCount();
  stage->invalidate();
  host->turn(0);
  EXPECT_EQ(stage->frameCount(), frames + 1);
  // Only the close operation ends the loop.
  Lib::close();
  EXPECT_TRUE(host->closed());
  // run returns 0 at once when the host is already closed, so calling it here does not block.
  EXPECT_EQ(Lib::run(), 0);
}

TEST_F(SdlWindowTest, CloseOperationEndsTheProcessWithZero) {
  // In this style GoogleTest starts the test program anew for the child instead of going on in a
  // plain fork. The child so runs SetUp itself and has its own connection to the X server.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pushed close event reaches the quit handler inside run, the handler closes, run returns 0
  // and leaveProcess ends the child with that code.
  EXPECT_EXIT(
      {
        Lib::setQuitHandler([] { Lib::close(); });
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&e);
        leaveProcess(Lib::run());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SdlWindowTest, TitleSetter) {
  struct Case {
    std::string set, shown;
  } cases[] = {
      {"Corvane - hive 12.jpg", "Corvane - hive 12.jpg"},
      {"Corvane - Wabe \xC3\xA4.jpg", "Corvane - Wabe \xC3\xA4.jpg"},
      {"Corvane - hive \xFF\xFE.jpg", "Corvane - hive \xEF\xBF\xBD\xEF\xBF\xBD.jpg"},
  };
  // Each byte that is not valid UTF-8 becomes one U+FFFD, so \xFF\xFE gives two. Lib::title
  // returns the repaired text, not the one that was set.
  for (const Case& c : cases) {
    Lib::setTitle(c.set);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(host->window())), c.shown);
    EXPECT_EQ(Lib::title(), c.shown);
  }
}

TEST_F(SdlWindowTest, EveryKeyWithEveryModifier) {
  record(stage, {KeyboardEvent::KEY_DOWN, KeyboardEvent::KEY_UP});
  std::vector<std::pair<SDL_Keycode, int>> keys = {
      {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},        {SDLK_RETURN, 13},   {SDLK_KP_ENTER, 13}, {SDLK_LSHIFT, 16},
      {SDLK_LCTRL, 17},    {SDLK_LALT, 18},      {SDLK_ESCAPE, 27},   {SDLK_SPACE, 32},    {SDLK_PAGEUP, 33},
      {SDLK_PAGEDOWN, 34}, {SDLK_END, 35},       {SDLK_HOME, 36},     {SDLK_LEFT, 37},     {SDLK_UP, 38},
      {SDLK_RIGHT, 39},    {SDLK_DOWN, 40},      {SDLK_DELETE, 46},   {SDLK_LEFTBRACKET, 219},
      {SDLK_RIGHTBRACKET, 221}};
  for (int i = 0; i < 10; ++i) keys.push_back({SDLK_0 + i, 48 + i});
  for (int i = 0; i < 26; ++i) keys.push_back({SDLK_a + i, 65 + i});
  const SDL_Keycode fkeys[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4,  SDLK_F5,  SDLK_F6,
                               SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12};
  for (int i = 0; i < 12; ++i) keys.push_back({fkeys[i], 112 + i});
  const struct {
    Uint16 mod;
    bool shift, ctrl, alt;
  } mods[] = {{KMOD_NONE, false, false, false},
              {KMOD_LSHIFT, true, false, false},
              {KMOD_LCTRL, false, true, false},
              {KMOD_LALT, false, false, true}};
  // The flags come from the event's modifier state and not from the key itself: Shift pressed with
  // KMOD_NONE gives code 16 with shift false.
  for (auto [key, code] : keys)
    for (auto m : mods) {
      seen.clear();
      pushKey(key, true, m.mod);
      pushKey(key, false, m.mod);
      // Comparing the full list also catches extra events. delta is left out and stays 0, as it
      // does in a recorded key event.
      const std::vector<Seen> want = {{"keyDown", code, m.shift, m.ctrl, m.alt}, {"keyUp", code, m.shift, m.ctrl, m.alt}};
      EXPECT_EQ(seen, want) << SDL_GetKeyName(key) << " mod " << m.mod;
    }
}

TEST_F(SdlWindowTest, AutoRepeatGivesKeyDownsOnly) {
  record(stage, {KeyboardEvent::KEY_DOWN, KeyboardEvent::KEY_UP});
  pushKey(SDLK_v, true);
  pushKey(SDLK_v, true, KMOD_NONE, true);
  pushKey(SDLK_v, true, KMOD_NONE, true);
  pushKey(SDLK_v, false);
  // The two repeats arrive as ordinary key downs, and the single release gives one key up.
  EXPECT_EQ(seenTypes(), (std::vector<std::string>{"keyDown", "keyDown", "keyDown", "keyUp"}));
  for (auto& s : seen) EXPECT_EQ(s.code, 86);
}

TEST_F(SdlWindowTest, TypedTextReachesTheFocusedObject) {
  auto field = TextField::create();
  field->type = TextFieldType::INPUT;
  Lib::current()->addChild(field);
  // Typed text goes to the object with the focus, so without this call the field would stay empty.
  stage->setFocus(field);
  SDL_Event e;
  SDL_zero(e);
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(host->window());
  std::strcpy(e.text.text, "W\xC3\xA4");
  push(e);
  // Overwrites the first text in the same event. The result below holds both parts, so typed text
  // is appended and does not replace what was there.
  std::strcpy(e.text.text, "be");
  push(e);
  // The literal is split because b and e are hex digits: written in one piece, \xA4be would be
  // read as a single escape.
  EXPECT_EQ(field->text, "W\xC3\xA4" "be");
}

TEST_F(SdlWindowTest, MouseButtons) {
  auto t = target();
  struct Case {
    Uint8 button;
    std::vector<std::string> events;
  } cases[] = {
      {SDL_BUTTON_LEFT, {"mouseDown", "mouseUp", "click"}},
      {SDL_BUTTON_RIGHT, {"rightMouseDown", "rightMouseUp", "rightClick"}},
      {SDL_BUTTON_MIDDLE, {"middleMouseDown", "middleMouseUp", "middleClick"}},
      {SDL_BUTTON_X1, {}},
  };
  record(t, {"mouseDown", "mouseUp", "click", "rightMouseDown", "rightMouseUp", "rightClick", "middleMouseDown",
             "middleMouseUp", "middleClick"});
  for (const Case& c : cases) {
    seen.clear();
    pushButton(c.button, true, 50, 50);
    // The release is two pixels to the right and one down, still over the sprite, so the pair
    // counts as a click. The X1 button has no events at all, not even on the press.
    pushButton(c.button, false, 52, 51);
    EXPECT_EQ(seenTypes(), c.events) << int(c.button);
  }
}

TEST_F(SdlWindowTest, WheelNotches) {
  auto t = target();
  record(t, {"mouseWheel"});
  // The wheel events made here carry no position, so the pointer has to be moved over the sprite
  // first.
  pushMotion(50, 50);
  // Each whole step gives an event of its own: y = 2 arrives as two events with delta 1. Scrolling
  // sideways gives none.
  struct Case {
    float x, y;
    std::vector<int> deltas;
  } cases[] = {{0, 1, {1}}, {0, -1, {-1}}, {1, 0, {}}, {-2, 0, {}}, {0, 0, {}}, {0, 2, {1, 1}}};
  for (const Case& c : cases) {
    seen.clear();
    pushWheel(c.x, c.y);
    std::vector<int> got;
    for (auto& s : seen) got.push_back(s.delta);
    EXPECT_EQ(got, c.deltas) << c.x << "," << c.y;
  }
  seen.clear();
  // The half step is kept between events: the first 0.5 gives nothing, and the second completes
  // 1.0 and gives one event with delta 1.
  pushWheel(0, 0.5f);
  EXPECT_TRUE(seen.empty());
  pushWheel(0, 0.5f);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].delta, 1);
}

TEST_F(SdlWindowTest, PressReleasedOutsideTheWindowEndsWithMouseUp) {
  auto t = target();
  // Recorded on the stage and not on the sprite, because the release happens where the sprite is
  // not under the pointer.
  record(stage, {"mouseUp", "click"});
  pushButton(SDL_BUTTON_LEFT, true, 50, 50);
  EXPECT_TRUE(stage->mouseInput().buttonDown());
  // Negative coordinates lie left of and above the window. The button must still count as released
  // there, but no click may follow, since press and release did not meet on the same object.
  pushMotion(-30, -40);
  pushButton(SDL_BUTTON_LEFT, false, -30, -40);
  EXPECT_EQ(seenTypes(), std::vector<std::string>{"mouseUp"});
  EXPECT_FALSE(stage->mouseInput().buttonDown());
}

TEST_F(SdlWindowTest, FocusLossDuringAPressDeliversTheRelease) {
  auto t = target();
  record(t, {"mouseUp", "rightMouseUp"});
  pushButton(SDL_BUTTON_LEFT, true, 50, 50);
  pushButton(SDL_BUTTON_RIGHT, true, 50, 50);
  // The release might go to another window after this, so the host itself has to end the press of
  // both buttons.
  pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_EQ(seenTypes(), (std::vector<std::string>{"mouseUp", "rightMouseUp"}));
  EXPECT_FALSE(stage->mouseInput().buttonDown());
  // The late release from the system adds nothing.
  pushButton(SDL_BUTTON_LEFT, false, 50, 50);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(SdlWindowTest, StartupFailureBeforeTheHandlerEndsWith255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure comes from the ready callback while no handler is set. Title and message must then
  // appear on stderr, one below the other, and the process must end with 255.
  EXPECT_EXIT(
      {
        setenv("CI", "1", 1);  // no box: nobody would click it
        installStartupFailureBox();
        setFailureHandler(nullptr);
        Lib::create([] { throw std::runtime_error("Could not create cache directory"); }, WindowOptions{});
      },
      ::testing::ExitedWithCode(255), "Error\nCould not create cache directory");
}

TEST_F(SdlWindowTest, StartupFailureAfterTheHandlerReachesTheHandler) {
  std::vector<std::string> failures;
  // The handler stores the texts in a local vector by reference; TearDown removes it before
  // another test can fail into it.
  setFailureHandler([&](std::exception_ptr f, const CallStack&) { failures.push_back(failureText(f)); });
  Lib::create([] { throw std::runtime_error("Could not create cache directory"); }, WindowOptions{});
  // With a handler set, the failure of the ready callback ends there: Lib::create returns and the
  // process goes on.
  EXPECT_EQ(failures, std::vector<std::string>{"Could not create cache directory"});
  runOnMainThread([] { throw std::runtime_error("a job failed"); });
  // Queued behind the failing job, so run can return 0 only if the loop went on after that failure
  // and reached this one.
  runOnMainThread([] { Lib::close(); });
  EXPECT_EQ(Lib::run(), 0);
  EXPECT_EQ(failures.back(), "a job failed");
}

}  // namespace
}  // namespace nme::sdl
