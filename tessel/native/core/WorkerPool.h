// The library's process-wide worker threads.  A dispatch runs a task once
// per worker index while the caller waits; the layers spread their rows
// over the workers with it.
//
// The pool is made on first use and lives until the process ends: its
// threads are never stopped or joined, so the pool object (and with it the
// semaphores the threads wait on) is never destroyed, not even by static
// destructors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

#include "tessel/native/boundary/Host.h"

namespace tessel {

using WorkerTask = void (*)(int32_t index, void* context);

// The worker count for `processors` logical processors and the value of
// TESSEL_NUM_THREADS (null when unset): 1 on one processor, 2 on two to
// four, 4 on five or more; a set, non-empty value whose leading decimal
// integer lies in 1 .. processors gives that many, any other the processor
// count; never below 1.
int32_t workerCountFor(int32_t processors, const char* envValue);

// The processor a worker would prefer (-1: no preference): with at most 4
// workers on 8 or more processors, 2i on exactly 8 and 2i + 2 above.  Only
// a hint; it is not applied on this platform.
int32_t idealProcessorFor(int32_t index, int32_t count, int32_t processors);

class WorkerPool {
 public:
  // Starts a thread running `body`; false when it cannot.
  using ThreadStarter = std::function<bool(std::function<void()> body)>;

  // What the thread that dispatches does while the task runs.
  enum class CallerRole {
    // Waits (blocking): the pool's `count` threads run every index.
    waits,
    // Runs index 0 itself and waits for the other indices, which count - 1
    // threads of the pool run.  No wake-up through the system on the
    // caller's side: it is running when the last index ends, and one
    // thread fewer competes for the processors (with two workers on two
    // cores: two threads, not three).
    runsIndexZero,
  };

  // A new pool of `count` workers (threads only when count > 1).  Threads
  // that cannot be started leave fewer workers: with fewer than two
  // workers running (the caller counting as one when it runs index 0) the
  // pool runs every task on the calling thread.  Never destroyed.
  static WorkerPool* create(int32_t count, const ThreadStarter& start = {}, CallerRole role = CallerRole::waits);

  // The process-wide pool, made on the first call (once, however many
  // threads ask at once) from the processor count and TESSEL_NUM_THREADS;
  // its caller runs index 0.
  static WorkerPool& global();

  int32_t workerCount() const { return count_; }

  // Runs task(i, context) once for every worker index i, all at the same
  // time, and returns when all have returned.  With one worker, or when
  // called from a task of this pool (on one of its threads, or in the
  // index 0 a caller runs), the indices run in order on the calling
  // thread.  Dispatches from several threads queue.  A failure thrown by a
  // task does not stop the others; the first one is thrown again here once
  // all have finished.
  void run(WorkerTask task, void* context);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  WorkerPool(int32_t count, CallerRole role) : count_(count), role_(role) {}
  ~WorkerPool() = default;
  // The index the pool's thread `slot` runs.
  int32_t indexOfThread(int32_t slot) const { return role_ == CallerRole::runsIndexZero ? slot + 1 : slot; }
  void workerLoop(int32_t slot);
  // Waits for `signal`: awake (polling it without blocking) for
  // kAwakeAfterTask, then asleep.  The layers of a network follow each
  // other within microseconds, so the next dispatch usually finds its
  // workers awake, and a caller running index 0 usually finds the others
  // done within microseconds of its own share: no wake-up through the
  // system, which on a loaded machine can leave a woken thread waiting
  // for its core while another process's time slice runs out.
  static void awaitAwake(std::binary_semaphore& signal);
  static constexpr std::chrono::microseconds kAwakeAfterTask{200};
  // True on one of this pool's threads, or in index 0 run by a caller: a
  // dispatch from a task there must not wait for the workers (it is one
  // of them).
  bool isInsideTask() const;
  // Every index in order on the calling thread.
  void runInline(WorkerTask task, void* context) const;
  // Index 0 on the calling thread, its failure kept like a worker's.
  void runCallerShare(WorkerTask task, void* context);
  void keepFailure();

  int32_t count_;
  CallerRole role_;
  std::deque<std::binary_semaphore> wake_;  // one per thread of the pool
  std::deque<std::atomic<std::thread::id>> workerIds_;
  std::binary_semaphore done_{0};
  std::atomic<int32_t> pending_{0};
  std::mutex dispatch_;
  WorkerTask task_ = nullptr;
  void* context_ = nullptr;
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  WorkerPool* madeBefore_ = nullptr;  // every pool stays reachable for the process's life
};

// Makes a pool once, on first use, from any number of threads.
class LazyWorkerPool {
 public:
  explicit LazyWorkerPool(std::function<WorkerPool*()> make) : make_(std::move(make)) {}
  WorkerPool& get() {
    std::call_once(once_, [this] { pool_ = make_(); });
    return *pool_;
  }

 private:
  std::function<WorkerPool*()> make_;
  std::once_flag once_;
  WorkerPool* pool_ = nullptr;
};

}  // namespace tessel

// The pool as plain exports of the library.
extern "C" {
// Makes the pool if needed and answers its worker count.
TESSEL_EXPORT int32_t tsxGetWorkerCount(void);
// Runs task(i, context) for every worker index i; returns when all have.
TESSEL_EXPORT void tsxRunWorkerTask(tessel::WorkerTask task, void* context);
}
