#include "pnd/dataset/DataScanner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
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
  std::vector<SourceRef> queue;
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

void loadAsyncLocked(State& s, const SourceRef& source) {
  s.queue.push_back(source);
  pingMainLoop(s);
}

// With the lock held: the lowest priority value, the first queued on ties;
// taken off the queue.
SourceRef choose(State& s) {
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
  auto it = std::find_if(s.queue.begin(), s.queue.end(), [source](const SourceRef& q) { return q.get() == source; });
  if (it != s.queue.end()) s.queue.erase(it);
  s.changed.notify_all();
}

bool DataScanner::hasPending(const Dataset* dataset) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto ofDataset = [dataset](const SourceRef& q) { return q && q->dataset().get() == dataset; };
  return ofDataset(s.reading) || std::any_of(s.queue.begin(), s.queue.end(), ofDataset);
}

size_t DataScanner::queued() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.queue.size();
}

void DataScanner::resetForTests() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.queue.clear();
  }
  waitUntilIdle(30);
  onUpdate = nullptr;
  beforeRead = nullptr;
}

bool DataScanner::waitUntilIdle(double timeoutSeconds) {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&s] {
    return s.queue.empty() && !s.reading && (s.waiting || !s.processThread);
  });
}

}  // namespace pnd
