#include "pnd/dataset/DataScanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "platform/nme/Thread.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd {

using corvane::io::trace;

std::function<void()> DataScanner::onUpdate;
std::function<void(const SourceRef&)> DataScanner::beforeRead;

namespace {

struct State {
  std::mutex mutex;
  std::condition_variable changed;  // queue emptied, a read ended, the worker waits
  // Sources in the order queued.  A removal only notes the source in
  // `removed`: the next choice drops its first occurrence from the queue as
  // it walks it, so closing a tree of many queued sources costs a constant
  // per source instead of a walk and a shift of the queue each.
  std::vector<SourceRef> queue;
  std::unordered_map<const SourceInfo*, int> queuedCount;  // occurrences queued, not removed
  std::unordered_map<const SourceInfo*, int> removed;   // occurrences still to drop
  size_t live = 0;                                       // queued, not removed
  SourceRef reading;  // chosen, its hand-over not yet queued
  bool waiting = false;
  nme::ThreadRef processThread;
  std::atomic<bool> keepAlive{true};
  std::atomic<bool> dead{false};
};

State& state() {
  static State* s = new State();  // the worker outlives static destruction
  return *s;
}

void mainLoop();

// With the lock held: starts the worker once, else wakes it.
void pingMainLoop(State& s) {
  if (!s.processThread)
    s.processThread = nme::Thread::create(&mainLoop);
  else
    s.processThread->sendMessage(std::any());
}

// Counts one occurrence off a count map.
void countDown(std::unordered_map<const SourceInfo*, int>& counts, const SourceInfo* source) {
  auto it = counts.find(source);
  if (it != counts.end() && --it->second == 0) counts.erase(it);
}

void loadAsyncLocked(State& s, const SourceRef& source) {
  s.queue.push_back(source);
  try {
    ++s.queuedCount[source.get()];
  } catch (...) {
    s.queue.pop_back();  // queued as a whole or not at all
    throw;
  }
  ++s.live;
  pingMainLoop(s);
}

// With the lock held: whether a queue entry still waits (one of its source's
// occurrences is not removed).
bool waits(const State& s, const SourceRef& entry) { return s.queuedCount.contains(entry.get()); }

// With the lock held: drops the removed occurrences from the queue, each
// source's first ones first.
void dropRemoved(State& s) {
  size_t kept = 0;
  for (size_t i = 0; i < s.queue.size(); ++i) {
    if (auto r = s.removed.find(s.queue[i].get()); r != s.removed.end()) {
      if (--r->second == 0) s.removed.erase(r);
      s.queue[i] = nullptr;
      continue;
    }
    if (kept != i) s.queue[kept] = std::move(s.queue[i]);
    ++kept;
  }
  s.queue.resize(kept);
}

// With the lock held: the lowest priority value, the first queued on ties;
// taken off the queue.
SourceRef choose(State& s) {
  if (!s.removed.empty()) dropRemoved(s);
  auto best = s.queue.end();
  double bestPriority = 0;
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    const double p = (*it)->priority.load(std::memory_order_relaxed);
    if (best == s.queue.end() || p < bestPriority) {
      best = it;
      bestPriority = p;
    }
  }
  if (best == s.queue.end()) return nullptr;
  SourceRef chosen = std::move(*best);
  s.queue.erase(best);
  countDown(s.queuedCount, chosen.get());
  --s.live;
  return chosen;
}

// Reads one source's label file on the worker; answers its main-thread
// hand-over, or nothing when the source's status became known meanwhile
// (dropped unread).
std::function<void()> readOne(const SourceRef& source) {
  if (source->get_status() != Data::StatusUnknown) return nullptr;
  if (DataScanner::beforeRead) DataScanner::beforeRead(source);
  DataRef record = source->loadNewData();
  return [source, record] { source->setHeaderData(record); };
}

// With the lock held: queues the read's hand-over (if any) and the update
// together with ending the read.  An update that runs on the main thread
// then finds the read ended and its result applied before it; queued before
// `reading` was cleared, a listener asking `hasPending` could see the read
// still running and never be told again (a report waiting for good).  A read
// that failed or was dropped still sends the update: it may have been the
// last one a listener waits for.
void endReadLocked(State& s, std::function<void()> handOver) {
  nme::runOnMainThread([handOver = std::move(handOver)] {
    if (handOver) handOver();
    if (DataScanner::onUpdate) DataScanner::onUpdate();
  });
  s.reading = nullptr;
  s.changed.notify_all();
}

void mainLoop() {
  State& s = state();
  while (s.keepAlive.load()) {
    SourceRef choice;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      choice = choose(s);
      s.reading = choice;
      if (!choice) {
        s.waiting = true;
        s.changed.notify_all();
      }
    }
    if (!choice) {
      nme::Thread::readMessage(true);
      std::lock_guard<std::mutex> lock(s.mutex);
      s.waiting = false;
      continue;
    }
    // A failure reading one source hands it nothing; the loop goes on.
    std::function<void()> handOver;
    try {
      handOver = readOne(choice);
    } catch (const std::exception& e) {
      trace(std::string("Error:") + e.what());
    } catch (...) {
      trace("Error:unknown failure");
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    endReadLocked(s, std::move(handOver));
  }
  s.dead.store(true);
}

}  // namespace

void DataScanner::scan(const SourceRef& source) {
  if (!source) return;
  State& s = state();
  try {
    std::lock_guard<std::mutex> lock(s.mutex);
    loadAsyncLocked(s, source);
  } catch (...) {
    // Dropped: the source keeps its cached summary.
  }
}

void DataScanner::removeAsync(const SourceInfo* source) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.queuedCount.contains(source)) {
    countDown(s.queuedCount, source);
    ++s.removed[source];
    --s.live;
  }
  s.changed.notify_all();
}

bool DataScanner::hasPending(const Dataset* dataset) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto ofDataset = [dataset](const SourceRef& q) { return q && q->dataset().get() == dataset; };
  return ofDataset(s.reading) ||
         std::any_of(s.queue.begin(), s.queue.end(), [&](const SourceRef& q) { return waits(s, q) && ofDataset(q); });
}

size_t DataScanner::queued() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.live;
}

void DataScanner::resetForTests() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queue.clear();
    s.queuedCount.clear();
    s.removed.clear();
    s.live = 0;
  }
  waitUntilIdle(30);
  onUpdate = nullptr;
  beforeRead = nullptr;
}

bool DataScanner::waitUntilIdle(double timeoutSeconds) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&s] {
    return s.live == 0 && !s.reading && (s.waiting || !s.processThread);
  });
}

}  // namespace pnd
