/*
 * Passes jobs from any thread to the main thread through one queue guarded by a mutex. Posting
 * appends a job, signals waiting threads and calls the wake hook; polling takes the whole queue
 * and runs it with the mutex released. The identity of the main thread is kept separately in an
 * atomic, and polling does not check it.
 */
#include "platform/nme/MainThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace nme {

namespace {
struct Queue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<Job> jobs;
  // Shared so that a post can copy it under the lock and call it afterwards, even if the hook is
  // replaced meanwhile.
  std::shared_ptr<std::function<void()>> wake;
};
Queue& queue() {
  static Queue* q = new Queue();  // lives past static destruction: workers may still post
  return *q;
}
std::atomic<std::thread::id>& mainThreadId() {
  static std::atomic<std::thread::id> id{std::this_thread::get_id()};
  return id;
}
// Static initialisation runs on the thread that starts the program.
[[maybe_unused]] const bool mainThreadNoted = (mainThreadId(), true);
}  // namespace

bool isMainThread() { return mainThreadId().load() == std::this_thread::get_id(); }
void setMainThread() { mainThreadId().store(std::this_thread::get_id()); }

void runOnMainThread(Job job) {
  Queue& q = queue();
  std::shared_ptr<std::function<void()>> wake;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.jobs.push_back(std::move(job));
    wake = q.wake;
  }
  q.posted.notify_all();
  // Called with the mutex released, so the hook may itself post or poll without deadlocking.
  if (wake && *wake) (*wake)();
}

int pollMainThreadJobs() {
  Queue& q = queue();
  std::deque<Job> batch;
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    batch.swap(q.jobs);
  }
  int ran = 0;
  while (!batch.empty()) {
    // The job leaves the batch before it runs, so one that throws is not queued again.
    Job job = std::move(batch.front());
    batch.pop_front();
    try {
      if (job) job();
    } catch (...) {
      // Keep the rest, ahead of anything posted meanwhile.
      std::lock_guard<std::mutex> lock(q.mutex);
      // Moves from the back of the batch to the front of the queue to keep the order: with C, D
      // left and E newly posted, D then C go in front, giving C, D, E.
      while (!batch.empty()) {
        q.jobs.push_front(std::move(batch.back()));
        batch.pop_back();
      }
      throw;
    }
    ++ran;
  }
  return ran;
}

size_t pendingMainThreadJobs() {
  Queue& q = queue();
  std::lock_guard<std::mutex> lock(q.mutex);
  return q.jobs.size();
}

void setMainThreadWakeHook(std::function<void()> hook) {
  Queue& q = queue();
  auto h = hook ? std::make_shared<std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> lock(q.mutex);
  q.wake = std::move(h);
}

bool waitForMainThreadJobs(double timeoutSeconds) {
  Queue& q = queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  // Checked under the lock before sleeping and after each wake-up, so an earlier post is not
  // missed and a spurious wake-up does not end the wait.
  auto ready = [&] { return !q.jobs.empty(); };
  if (timeoutSeconds < 0) {
    q.posted.wait(lock, ready);
    return true;
  }
  return q.posted.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), ready);
}

}  // namespace nme
