/*
 * Runs functions on detached threads and passes messages through a queue in each Thread object:
 * sendMessage fills the queue of the handle it is called on, readMessage empties the calling
 * thread's own.
 */
#include "platform/nme/Thread.h"

#include <thread>

namespace nme {

namespace {
thread_local ThreadRef tCurrent;
}

ThreadRef Thread::create(std::function<void()> fn) {
  auto handle = std::make_shared<Thread>();
  std::thread([handle, fn = std::move(fn)]() mutable {
    // Set before fn runs, so current() inside it returns the handle given to the creator.
    tCurrent = handle;
    fn();
  }).detach();
  return handle;
}

ThreadRef Thread::current() {
  if (!tCurrent) tCurrent = std::make_shared<Thread>();
  return tCurrent;
}

void Thread::sendMessage(std::any message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
}

std::any Thread::readMessage(bool block) {
  ThreadRef self = current();
  std::unique_lock<std::mutex> lock(self->mutex_);
  if (block) self->ready_.wait(lock, [&] { return !self->queue_.empty(); });
  if (self->queue_.empty()) return {};
  std::any m = std::move(self->queue_.front());
  self->queue_.pop_front();
  return m;
}

size_t Thread::pendingMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace nme
