/*
 * Checks the request queue on its own, without a cache or a loader thread. Serving takes two
 * steps, choose and then take, which takeName joins into one call that answers a name, so the
 * tests can compare plain strings. The last test runs the queue beside a simple vector that
 * follows the same rule and compares the two as they change.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "FakeSource.h"
#include "pnd/ThumbnailRequests.h"

using cachetest::FakeRef;
using cachetest::FakeSource;
using cachetest::Journal;

namespace {

// The empty weak pointer gives the source no cache, so its lock check has nothing to test.
FakeRef plain(const std::string& name, double priority) {
  return std::make_shared<FakeSource>(name, std::make_shared<Journal>(), std::weak_ptr<pnd::ImageCache>(), priority);
}

// Answers "-" when no request is below the limit, so no source here may have that name. The cast
// holds because these tests queue only FakeSource objects.
std::string takeName(pnd::ThumbnailRequests& q, double limit) {
  auto chosen = q.choose(limit);
  if (!chosen) return "-";
  return static_cast<FakeSource&>(*q.take(*chosen)).name;
}

}  // namespace

TEST(ThumbnailRequests, LowestPriorityFirstEarliestOnTiesNeverAtOrAboveTheLimit) {
  struct Case {
    const char* what;
    std::vector<double> priorities;  // sources named by their position
    std::string served;              // names in the order served, until none qualifies
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"ties go to the earliest", {3, 1, 1, 60}, "1 2 0 "},
      {"the limit is strict", {50.0, 49.999, 1e8}, "1 "},
      {"not a number never qualifies", {nan, 7, nan}, "1 "},
      {"negative priorities come first", {0, -2, 0}, "1 0 2 "},
      {"nothing eligible", {50, 1e8, nan}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pnd::ThumbnailRequests q;
    std::vector<FakeRef> sources;
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      sources.push_back(plain(std::to_string(i), c.priorities[i]));
      q.add(sources.back());
    }
    std::string served;
    // Each turn removes one request, so the loop ends when nothing below 50 is left. For {3, 1, 1,
    // 60} it serves positions 1, 2 and 0, and position 3 stays queued.
    for (std::string n; (n = takeName(q, 50.0)) != "-";) served += n + " ";
    EXPECT_EQ(served, c.served);
  }
}

TEST(ThumbnailRequests, DuplicatesAreServedTwiceAndWithdrawnOneAtATime) {
  pnd::ThumbnailRequests q;
  FakeRef a = plain("a", 1), b = plain("b", 2);
  q.add(a);
  q.add(b);
  q.add(a);
  EXPECT_EQ(q.count(a.get()), 2u);
  EXPECT_TRUE(q.remove(a.get()));  // the first request of a
  EXPECT_EQ(q.count(a.get()), 1u);
  // The remaining request of a stands behind b in the queue, but its priority 1 beats b's 2.
  EXPECT_EQ(takeName(q, 50), "a");
  EXPECT_EQ(takeName(q, 50), "b");
  EXPECT_EQ(takeName(q, 50), "-");
  EXPECT_FALSE(q.remove(a.get()));
  EXPECT_EQ(q.size(), 0u);
}

// The index and the compaction against a plain list with the same rule, over
// random adds, withdrawals, takes and priority changes.
TEST(ThumbnailRequests, AgreesWithAPlainListOverRandomWork) {
  // The fixed seed repeats the same work in each run, so the step number in a failure message can
  // be reached again.
  std::mt19937 rng(49);
  std::vector<FakeRef> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(plain(std::to_string(i), 0));
  pnd::ThumbnailRequests q;
  std::vector<FakeSource*> reference;
  auto referenceTake = [&]() -> std::string {
    int chosen = -1;
    for (size_t i = 0; i < reference.size(); ++i) {
      double p = reference[i]->priority.load();
      // Only a strictly lower priority replaces the choice, which leaves ties with the earliest
      // entry.
      if (p < 50.0 && (chosen < 0 || reference[chosen]->priority.load() > p)) chosen = static_cast<int>(i);
    }
    if (chosen < 0) return "-";
    std::string name = reference[chosen]->name;
    reference.erase(reference.begin() + chosen);
    return name;
  };
  for (int step = 0; step < 20000; ++step) {
    FakeRef s = pool[rng() % pool.size()];
    // Phases of growth and of draining, so that withdrawn entries pile up
    // and the list compacts itself now and then.
    unsigned op = rng() % 5;
    // Steps 2500 to 4999 drain, as does every second block of 2500 after them: an add, 0 or 1, is
    // turned into a withdrawal or a take.
    if ((step / 2500) % 2 == 1 && op < 2) op = 2 + rng() % 2;
    switch (op) {
      case 0:
      case 1:
        q.add(s);
        reference.push_back(s.get());
        break;
      case 2: {
        // Finds the first entry of the source, since a withdrawal takes the earliest of several
        // duplicates.
        auto it = std::find(reference.begin(), reference.end(), s.get());
        bool had = it != reference.end();
        if (had) reference.erase(it);
        ASSERT_EQ(q.remove(s.get()), had) << "step " << step;
        break;
      }
      case 3:
        ASSERT_EQ(takeName(q, 50.0), referenceTake()) << "step " << step;
        break;
      default:
        s->priority.store(static_cast<double>(rng() % 80));  // some at or above the limit
        break;
    }
    ASSERT_EQ(q.size(), reference.size());
  }
  std::vector<FakeSource*> pending;
  for (auto& s : q.pending()) pending.push_back(static_cast<FakeSource*>(s.get()));
  // Compares the order as well as the content: compaction must keep the requests in the order they
  // were added.
  EXPECT_EQ(pending, reference);
}
