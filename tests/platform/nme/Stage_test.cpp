// Frames of the stage on the headless host: when frames are drawn, which
// events they send, and failures of jobs and listeners.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FailureRecorder.h"
#include "platform/nme/HeadlessHost.h"
#include "platform/nme/Lib.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Shape.h"
#include "platform/nme/Sys.h"

namespace nme {
namespace {

using testing::FailureRecorder;

// Gives each test a headless host and the stage. A call of host.step() tells whether a frame was
// drawn; host.pump() runs posted jobs and returns how many there were.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    // The job queue lives outside the fixture. Jobs left by an earlier test would spoil the counts
    // that pump returns, and a job may post another, hence the loop until none ran.
    while (pollMainThreadJobs() > 0) {}
    Lib::create(nullptr);
    stage = Lib::stage();
  }
  // Counts "render", "enterFrame" on the stage and draws (frame count).
  void count() {
    handles.push_back(stage->addEventListener(Event::RENDER, [this](Event&) { ++renders; }));
    handles.push_back(stage->addEventListener(Event::ENTER_FRAME, [this](Event&) { ++enters; }));
  }
  // Declared first and so destroyed last, after the listener handles and the stage reference.
  HeadlessHost host{64, 48, 1};
  std::shared_ptr<Stage> stage;
  std::vector<ListenerHandle> handles;
  int renders = 0, enters = 0;
};

TEST_F(Frames, FirstFrameRendersUnaskedThenOnlyInvalidationsDraw) {
  count();
  EXPECT_TRUE(host.step());
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(enters, 1);
  EXPECT_FALSE(host.step());

  // 100 jobs that do not invalidate draw nothing at frame rate 0.
  int ran = 0;
  for (int i = 0; i < 100; ++i) runOnMainThread([&] { ++ran; });
  // Running jobs and drawing are separate steps: pump reports 100 jobs, yet the frame count stays
  // at 1.
  EXPECT_EQ(host.pump(), 100);
  EXPECT_EQ(ran, 100);
  EXPECT_FALSE(host.step());
  EXPECT_EQ(host.frameCount(), 1);

  // Three invalidations: one frame, one "render".
  stage->invalidate();
  stage->invalidate();
  stage->invalidate();
  EXPECT_TRUE(host.step());
  EXPECT_FALSE(host.step());
  EXPECT_EQ(renders, 2);
  EXPECT_EQ(enters, 2);
  EXPECT_EQ(host.frameCount(), 2);
}

TEST_F(Frames, ListenersOnTheDisplayListOnlyEachOnce) {
  auto on = Sprite::create();
  auto inner = Shape::create();
  on->addChild(inner);
  Lib::current()->addChild(on);
  auto off = Sprite::create();
  int onCalls = 0, innerCalls = 0, offCalls = 0, selfRemoving = 0;
  auto h1 = on->addEventListener(Event::RENDER, [&](Event& e) {
    EXPECT_EQ(e.target, on.get());
    ++onCalls;
  });
  auto h2 = inner->addEventListener(Event::RENDER, [&](Event&) { ++innerCalls; });
  auto h3 = off->addEventListener(Event::RENDER, [&](Event&) { ++offCalls; });
  // A listener that removes itself runs once (the start-up catalog's way).
  ListenerHandle self;
  // The listener captures the handle by reference, because the handle gets its value only when
  // addEventListener returns.
  self = stage->addEventListener(Event::RENDER, [&](Event&) {
    ++selfRemoving;
    self.remove();
  });
  // The first frame comes unasked, the second from the invalidation, so a listener on the display
  // list is called twice.
  host.step();
  stage->invalidate();
  host.step();
  EXPECT_EQ(onCalls, 2);
  EXPECT_EQ(innerCalls, 2);  // no bubbling: the container does not hear it twice
  EXPECT_EQ(offCalls, 0);
  EXPECT_EQ(selfRemoving, 1);
}

// A request made while "render" is being sent must outlast that frame and cause the next one. The
// flag drops after the first call; otherwise each frame would ask for another.
TEST_F(Frames, InvalidateDuringRenderGivesOneMoreFrame) {
  count();
  bool again = true;
  auto h = stage->addEventListener(Event::RENDER, [&](Event&) {
    if (again) stage->invalidate();
    again = false;
  });
  EXPECT_TRUE(host.step());
  EXPECT_TRUE(host.step());
  EXPECT_FALSE(host.step());
  EXPECT_EQ(renders, 2);
}

TEST_F(Frames, ResizeDrawsAFrameWithoutRender) {
  count();
  host.step();
  int resizes = 0;
  auto h = stage->addEventListener(Event::RESIZE, [&](Event&) { ++resizes; });
  // The event is sent within the call, before any frame. The frame that follows sends "enterFrame"
  // but no "render", as nothing was invalidated.
  host.resize(80, 30);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(stage->stageWidth(), 80);
  EXPECT_TRUE(host.step());
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(enters, 2);
  EXPECT_EQ(host.pixels()->width(), 80);
  EXPECT_EQ(host.pixels()->height(), 30);
}

TEST_F(Frames, InvalidateFromAWorkerIsPostedToTheMainThread) {
  // Uses up the unasked first frame, so the last step can draw only because of the worker's
  // request.
  host.step();
  std::thread([s = stage] { s->invalidate(); }).join();
  EXPECT_FALSE(stage->invalidated());
  EXPECT_EQ(host.pump(), 1);
  EXPECT_TRUE(host.step());
}

TEST_F(Frames, PositiveFrameRateDrawsWhenTheIntervalPassed) {
  // Static, so that the clock lambda can read it without a capture. Set again on the next line
  // because a static keeps its value if the test is repeated.
  static double now;
  now = 0;
  Timer::setClock([] { return now; });
  stage->frameRate = 10;
  host.step();
  // Rate 10 means an interval of 0.1: at 0.05 it is too early for a frame, at 0.11 one is due.
  now = 0.05;
  EXPECT_FALSE(host.step());
  now = 0.11;
  EXPECT_TRUE(host.step());
  Timer::setClock(nullptr);
}

TEST_F(Frames, FailingJobsAndListenersReachTheHandlerAndTheLoopGoesOn) {
  FailureRecorder rec;
  int after = 0;
  runOnMainThread([] { throw std::runtime_error("job broke"); });
  runOnMainThread([&] { ++after; });
  auto h1 = stage->addEventListener(Event::RENDER, [](Event&) { throw std::runtime_error("render broke"); });
  auto h2 = stage->addEventListener(Event::RENDER, [&](Event&) { ++after; });
  // A job that throws still counts, and the one after it still runs. The same holds for listeners,
  // so each part adds one to the counter.
  EXPECT_EQ(host.pump(), 2);
  EXPECT_TRUE(host.step());
  EXPECT_EQ(after, 2);
  EXPECT_EQ(rec.handled, (std::vector<std::string>{"job broke", "render broke"}));
  EXPECT_TRUE(rec.startup.empty());
  EXPECT_TRUE(host.pixels());
}

TEST_F(Frames, WithoutAHandlerAJobFailureGoesToTheStartupHook) {
  // With false there is no handler in place, so the failure must arrive in the start-up list
  // instead.
  FailureRecorder rec(false);
  runOnMainThread([] { throw std::runtime_error("too early"); });
  host.pump();
  EXPECT_EQ(rec.startup, (std::vector<std::string>{"too early"}));
}

}  // namespace
}  // namespace nme
