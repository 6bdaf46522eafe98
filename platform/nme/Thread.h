#pragma once
// Threads with a message queue each, the kit's recursive mutex and a
// blocking double-ended queue.
//
// Threads are never joined: a thread made by Thread::create runs until its
// function returns or the process ends.

#include <any>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nme {

class Thread;
using ThreadRef = std::shared_ptr<Thread>;

class Thread {
 public:
  // Starts fn on a new, detached thread and answers its handle.
  static ThreadRef create(std::function<void()> fn);
  // The calling thread's handle (made on first use for threads not started here).
  static ThreadRef current();

  // Queues a message for this thread; never blocks.
  void sendMessage(std::any message);
  // The calling thread's next message, oldest first.  With block, waits for
  // one; without, answers an empty value when none is queued.
  static std::any readMessage(bool block = true);

  // Messages queued and not read yet.
  size_t pendingMessages();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::any> queue_;
};

// The kit's mutex: recursive, so one thread may take it again.
class Mutex {
 public:
  void acquire() { m_.lock(); }
  bool tryAcquire() { return m_.try_lock(); }
  void release() { m_.unlock(); }
  // For std::lock_guard / std::unique_lock.
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// A double-ended queue shared between threads: add at the back, push at the
// front, pop from the front.
template <class T>
class Deque {
 public:
  void add(T v) {
    {
      std::lock_guard<std::mutex> lock(m_);
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
  }
  void push(T v) {
    {
      std::lock_guard<std::mutex> lock(m_);
      q_.push_front(std::move(v));
    }
    cv_.notify_one();
  }
  // The front value; with block waits for one, else none when empty.
  std::optional<T> pop(bool block) {
    std::unique_lock<std::mutex> lock(m_);
    if (block) cv_.wait(lock, [&] { return !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m_);
    return q_.size();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> q_;
};

}  // namespace nme
