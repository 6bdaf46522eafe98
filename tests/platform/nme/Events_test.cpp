/*
 * Exercises event dispatch: registration through handles, call order, removal, bubbling through
 * display objects and the path of an exception out of a listener. A listener lives only as long as
 * the handle from addEventListener unless it is detached, so the tests keep handles in locals they
 * may never read; dropping one would silently unregister its listener. Listeners write into locals
 * captured by reference, and the checks read these once dispatchEvent has returned. The failure
 * tests create a FailureRecorder first, since the failure handler and start-up hook are global
 * state, which its destructor clears.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/EventDispatcher.h"
#include "platform/nme/Failure.h"
#include "FailureRecorder.h"

namespace nme {
namespace {

using testing::FailureRecorder;

TEST(Events, StandaloneDispatcherCallsListenersInOrder) {
  EventDispatcher d;
  std::vector<int> order;
  auto h1 = d.addEventListener("ping", [&](Event& e) {
    // These checks count only if the listener runs, which the comparison of order below proves.
    EXPECT_EQ(e.target, &d);
    EXPECT_EQ(e.currentTarget, &d);
    order.push_back(1);
  });
  auto h2 = d.addEventListener("ping", [&](Event&) { order.push_back(2); });
  // Listens for another type: a 9 in order would show that the dispatch ignored the type.
  auto other = d.addEventListener("pong", [&](Event&) { order.push_back(9); });
  Event e("ping");
  d.dispatchEvent(e);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(d.hasEventListener("pong"));
  EXPECT_FALSE(d.hasEventListener("none"));
}

TEST(Events, DestroyedHandleRemovesItsListener) {
  EventDispatcher d;
  int calls = 0;
  {
    // The handle dies at the closing brace, before the event exists, so calls must stay 0.
    auto h = d.addEventListener("ping", [&](Event&) { ++calls; });
    EXPECT_TRUE(h.active());
  }
  Event e("ping");
  d.dispatchEvent(e);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(d.hasEventListener("ping"));
  // A detached listener stays for the dispatcher's life.
  d.addEventListener("ping", [&](Event&) { ++calls; }).detach();
  d.dispatchEvent(e);
  EXPECT_EQ(calls, 1);
}

TEST(Events, HandleOutlivingTheDispatcherIsHarmless) {
  // Declared outside the block so that the dispatcher dies first and the handle is left without
  // one.
  ListenerHandle h;
  {
    EventDispatcher d;
    h = d.addEventListener("ping", [](Event&) {});
  }
  EXPECT_FALSE(h.active());
  // There is nothing to compare here: the call must simply do nothing when the dispatcher is gone.
  h.remove();
}

// A listener's owner holds its handle; when the owner dies the listener goes.
TEST(Events, ListenerOfADeadOwnerIsNeverCalled) {
  struct Owner {
    ListenerHandle h;
    int* calls;
  };
  EventDispatcher d;
  int calls = 0;
  auto owner = std::make_unique<Owner>();
  owner->calls = &calls;
  // The lambda keeps a raw pointer to the owner. That works only because the handle is a member of
  // the same object: destroying the owner unregisters the listener before the pointer could be
  // used again.
  owner->h = d.addEventListener("ping", [o = owner.get()](Event&) { ++*o->calls; });
  Event e("ping");
  d.dispatchEvent(e);
  owner.reset();
  d.dispatchEvent(e);
  EXPECT_EQ(calls, 1);
}

TEST(Events, RemovalsDuringADispatch) {
  EventDispatcher d;
  std::vector<std::string> ran;
  // Declared before the listeners, which capture them by reference. The handle for "later" must
  // also live out here, since a local inside the lambda would unregister the new listener on
  // return.
  ListenerHandle self, second, later;
  self = d.addEventListener("ping", [&](Event&) {
    ran.push_back("self");
    // The statements after this one still use the lambda's captures, so the running function has
    // to stay alive although its listener is already removed.
    self.remove();   // removes itself while running
    second.remove(); // and a listener after it
    later = d.addEventListener("ping", [&](Event&) { ran.push_back("later"); });
  });
  second = d.addEventListener("ping", [&](Event&) { ran.push_back("second"); });
  Event e("ping");
  d.dispatchEvent(e);
  // "second" was removed before its turn, and "later", added during the dispatch, has to wait for
  // the next one.
  EXPECT_EQ(ran, (std::vector<std::string>{"self"}));
  d.dispatchEvent(e);
  EXPECT_EQ(ran, (std::vector<std::string>{"self", "later"}));
}

TEST(Events, BubblingFollowsAncestorsAndStops) {
  auto root = Sprite::create(), mid = Sprite::create(), leaf = Sprite::create();
  root->addChild(mid);
  mid->addChild(leaf);
  std::vector<std::string> seen;
  auto rec = [&](const char* who) {
    return [&seen, who](Event& e) {
      // "@" marks the target phase and "^" any other, so one string shows both who ran and in
      // which phase.
      seen.push_back(std::string(who) + (e.eventPhase == Event::Phase::AtTarget ? "@" : "^"));
    };
  };
  auto h1 = leaf->addEventListener("click", rec("leaf"));
  auto h2 = mid->addEventListener("click", rec("mid"));
  auto h3 = root->addEventListener("click", rec("root"));

  Event bubbling("click", true);
  leaf->dispatchEvent(bubbling);
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf@", "mid^", "root^"}));
  EXPECT_EQ(bubbling.target, leaf.get());

  seen.clear();
  Event flat("click", false);
  leaf->dispatchEvent(flat);
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf@"}));

  seen.clear();
  // Stops the climb to root but not the other listeners on mid, so "mid2", registered after it,
  // still runs.
  auto stop = mid->addEventListener("click", [](Event& e) { e.stopPropagation(); });
  auto after = mid->addEventListener("click", rec("mid2"));
  leaf->dispatchEvent(bubbling);  // the same event again
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf@", "mid^", "mid2^"}));

  seen.clear();
  // Once h2 and after are removed, this listener stands ahead of "mid3" on the same object, so
  // both "mid3" and root are skipped. With stopPropagation "mid3" would still run, as "mid2" did
  // above.
  stop = mid->addEventListener("click", [](Event& e) { e.stopImmediatePropagation(); });
  h2.remove();
  after.remove();
  auto h4 = mid->addEventListener("click", rec("mid3"));
  leaf->dispatchEvent(bubbling);
  EXPECT_EQ(seen, (std::vector<std::string>{"leaf@"}));
}

TEST(Events, TargetRemovedDuringItsOwnDispatchStaysValid) {
  auto root = Sprite::create();
  auto leaf = Sprite::create();
  root->addChild(leaf);
  // Watches the leaf's lifetime without extending it.
  std::weak_ptr<DisplayObject> weakLeaf = leaf;
  int rootCalls = 0;
  auto h1 = leaf->addEventListener("gone", [&](Event& e) {
    root->removeChildren();  // drops the last reference but the dispatch's
    // If the leaf had died here, lock() would give null and differ from currentTarget.
    EXPECT_EQ(e.currentTarget, static_cast<EventDispatcher*>(weakLeaf.lock().get()));
  });
  auto h2 = root->addEventListener("gone", [&](Event&) { ++rootCalls; });
  {
    Event e("gone", true);
    // The raw pointer allows the call after leaf.reset(), when root's child list holds the only
    // remaining reference.
    DisplayObject* raw = leaf.get();
    leaf.reset();
    raw->dispatchEvent(e);
  }
  EXPECT_EQ(rootCalls, 1);  // the path was fixed when the dispatch began
  EXPECT_TRUE(weakLeaf.expired());
}

// An exception with both a text, through what(), and a call stack, through the CarriesCallStack
// base, so that a handler can receive the two together.
struct StackFailure : std::runtime_error, CarriesCallStack {
  CallStack stack;
  explicit StackFailure(CallStack s) : std::runtime_error("with stack"), stack(std::move(s)) {}
  const CallStack& callStack() const override { return stack; }
};

TEST(Events, ThrowingListenerReachesTheHandlerAndTheNextStillRuns) {
  FailureRecorder rec;
  EventDispatcher d;
  int next = 0;
  auto h1 = d.addEventListener("ping", [](Event&) { throw std::runtime_error("listener broke"); });
  auto h2 = d.addEventListener("ping", [](Event&) {
    StackItem m;
    m.kind = StackItem::Kind::Method;
    m.className = "View";
    m.method = "onClick";
    throw StackFailure({m});
  });
  auto h3 = d.addEventListener("ping", [&](Event&) { ++next; });
  Event e("ping");
  d.dispatchEvent(e);
  EXPECT_EQ(next, 1);
  // Must hold before the lines below index rec.stacks: the recorder adds one stack for each text,
  // so two texts mean two stacks. The plain runtime_error carries none and leaves an empty entry.
  ASSERT_EQ(rec.handled, (std::vector<std::string>{"listener broke", "with stack"}));
  EXPECT_TRUE(rec.stacks[0].empty());
  ASSERT_EQ(rec.stacks[1].size(), 1u);
  EXPECT_EQ(rec.stacks[1][0].method, "onClick");
  EXPECT_TRUE(rec.startup.empty());
}

TEST(Events, WithoutAHandlerTheStartupHookTakesTheFailure) {
  // With false no failure handler is installed, only the start-up hook.
  FailureRecorder rec(false);
  EXPECT_FALSE(hasFailureHandler());
  EventDispatcher d;
  // Throws a bare string, not a std::exception; its content must still arrive as the failure text.
  auto h = d.addEventListener("ping", [](Event&) { throw std::string("early"); });
  Event e("ping");
  d.dispatchEvent(e);
  EXPECT_EQ(rec.startup, (std::vector<std::string>{"early"}));
}

TEST(Events, AFailingHandlerFallsBackToTheStartupHook) {
  FailureRecorder rec(false);
  // Needs no cleanup here, because rec's destructor clears the handler whoever set it.
  setFailureHandler([](std::exception_ptr, const CallStack&) { throw std::runtime_error("handler broke"); });
  // The 42 goes to the handler, which throws in turn; the hook then reports the handler's failure.
  EXPECT_FALSE(runGuarded([] { throw 42; }));
  EXPECT_EQ(rec.startup, (std::vector<std::string>{"handler broke"}));
  EXPECT_EQ(failureText(nullptr), "Unknown failure");
  EXPECT_TRUE(runGuarded([] {}));
}

TEST(Events, MouseAndKeyboardEventsCarryTheirFields) {
  auto s = Sprite::create();
  MouseEvent m(MouseEvent::MOUSE_WHEEL);
  m.delta = 3;
  m.shiftKey = true;
  m.stageX = 12;
  int delta = 0;
  auto h = s->addEventListener(MouseEvent::MOUSE_WHEEL, [&](Event& e) {
    // A wrong dynamic type would make the cast throw and leave delta at 0, failing the check after
    // the dispatch.
    auto& me = dynamic_cast<MouseEvent&>(e);
    delta = me.delta;
    EXPECT_TRUE(me.shiftKey);
    EXPECT_EQ(me.stageX, 12);
  });
  EXPECT_TRUE(m.bubbles);
  s->dispatchEvent(m);
  EXPECT_EQ(delta, 3);
  KeyboardEvent k(KeyboardEvent::KEY_DOWN);
  k.keyCode = Keyboard::V;
  EXPECT_EQ(k.keyCode, 86);
  EXPECT_EQ(Keyboard::ESCAPE, 27);
}

}  // namespace
}  // namespace nme
