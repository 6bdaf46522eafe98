#include "tessel/native/core/WorkerPool.h"

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/native/Processor.h"
#include "tessel/native/boundary/Host.h"

namespace tessel {

namespace {

// The pools made so far, newest first; they are never destroyed.
std::atomic<WorkerPool*> gPools{nullptr};

// The decimal integer at the start of `s` (leading blanks and a sign
// allowed), saturated to the 32-bit range; 0 when there is none.
int64_t leadingInteger(const char* s) {
  while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT32_MAX) v = int64_t{INT32_MAX} + 1;  // stays out of range
  }
  return negative ? -v : v;
}

// The pools whose index 0 this thread is running as their caller,
// innermost first.
struct CallerShare {
  const WorkerPool* pool;
  const CallerShare* outer;
};
thread_local const CallerShare* tCallerShares = nullptr;

bool startDetached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

int32_t workerCountFor(int32_t processors, const char* envValue) {
  int32_t count;
  if (envValue && *envValue) {
    const int64_t v = leadingInteger(envValue);
    count = (v >= 1 && v <= processors) ? static_cast<int32_t>(v) : processors;
  } else {
    count = processors <= 1 ? 1 : processors <= 4 ? 2 : 4;
  }
  return count < 1 ? 1 : count;
}

int32_t idealProcessorFor(int32_t index, int32_t count, int32_t processors) {
  if (count > 4 || processors < 8) return -1;
  return processors == 8 ? 2 * index : 2 * index + 2;
}

WorkerPool* WorkerPool::create(int32_t count, const ThreadStarter& start, CallerRole role) {
  auto* pool = new WorkerPool(count < 1 ? 1 : count, role);
  pool->madeBefore_ = gPools.load(std::memory_order_relaxed);
  while (!gPools.compare_exchange_weak(pool->madeBefore_, pool, std::memory_order_acq_rel)) {
  }
  if (pool->count_ == 1) return pool;
  const int32_t callerShares = role == CallerRole::runsIndexZero ? 1 : 0;
  const int32_t threads = pool->count_ - callerShares;
  for (int32_t i = 0; i < threads; ++i) {
    pool->wake_.emplace_back(0);
    pool->workerIds_.emplace_back();
  }
  int32_t started = 0;
  for (int32_t i = 0; i < threads; ++i) {
    auto body = [pool, i] { pool->workerLoop(i); };
    if (!(start ? start(body) : startDetached(body))) break;
    ++started;
  }
  // Threads 0 .. started-1 run; with fewer than two workers (a lone
  // started thread of a waiting caller just waits for ever) all is inline.
  pool->count_ = started + callerShares >= 2 ? started + callerShares : 1;
  return pool;
}

WorkerPool& WorkerPool::global() {
  static auto* lazy = new LazyWorkerPool([] {
    return create(workerCountFor(platform::logicalProcessorCount(), std::getenv("TESSEL_NUM_THREADS")), {},
                  CallerRole::runsIndexZero);
  });
  return lazy->get();
}

void WorkerPool::awaitAwake(std::binary_semaphore& signal) {
  const auto until = std::chrono::steady_clock::now() + kAwakeAfterTask;
  for (uint32_t i = 1;; ++i) {
    if (signal.try_acquire()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  signal.acquire();
}

void WorkerPool::keepFailure() {
  if (!failed_.exchange(true, std::memory_order_acq_rel)) failure_ = std::current_exception();
}

void WorkerPool::workerLoop(int32_t slot) {
  workerIds_[static_cast<size_t>(slot)].store(std::this_thread::get_id(), std::memory_order_release);
  const int32_t index = indexOfThread(slot);
  for (;;) {
    awaitAwake(wake_[static_cast<size_t>(slot)]);
    try {
      task_(index, context_);
    } catch (...) {
      keepFailure();
    }
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.release();
  }
}

void WorkerPool::runCallerShare(WorkerTask task, void* context) {
  const CallerShare share{this, tCallerShares};
  tCallerShares = &share;
  try {
    task(0, context);
  } catch (...) {
    keepFailure();
  }
  tCallerShares = share.outer;
}

bool WorkerPool::isInsideTask() const {
  for (const CallerShare* share = tCallerShares; share; share = share->outer)
    if (share->pool == this) return true;
  const std::thread::id me = std::this_thread::get_id();
  for (const auto& id : workerIds_)
    if (id.load(std::memory_order_acquire) == me) return true;
  return false;
}

void WorkerPool::runInline(WorkerTask task, void* context) const {
  // Like a dispatch to the threads: a failing index does not skip the
  // later ones, and the first failure is thrown once all have run.
  std::exception_ptr first;
  for (int32_t i = 0; i < count_; ++i) {
    try {
      task(i, context);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void WorkerPool::run(WorkerTask task, void* context) {
  if (count_ <= 1 || isInsideTask()) {
    runInline(task, context);
    return;
  }
  std::lock_guard<std::mutex> hold(dispatch_);
  task_ = task;
  context_ = context;
  failed_.store(false, std::memory_order_relaxed);
  failure_ = nullptr;
  pending_.store(count_, std::memory_order_relaxed);
  // Each release orders the writes above before that thread's wake (only
  // the started threads: their slots come first).
  const int32_t threads = role_ == CallerRole::runsIndexZero ? count_ - 1 : count_;
  for (int32_t i = 0; i < threads; ++i) wake_[static_cast<size_t>(i)].release();
  if (role_ == CallerRole::runsIndexZero) {
    runCallerShare(task, context);
    // The last index to end hands the dispatch back: the caller itself, or
    // the thread that releases done_.
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) != 1) awaitAwake(done_);
  } else {
    done_.acquire();
  }
  task_ = nullptr;
  context_ = nullptr;
  if (std::exception_ptr f = std::exchange(failure_, nullptr)) std::rethrow_exception(f);
}

}  // namespace tessel

extern "C" {

TESSEL_EXPORT int32_t tsxGetWorkerCount(void) { return tessel::WorkerPool::global().workerCount(); }

TESSEL_EXPORT void tsxRunWorkerTask(tessel::WorkerTask task, void* context) {
  tessel::WorkerPool::global().run(task, context);
}

}  // extern "C"
