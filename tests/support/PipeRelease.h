#pragma once
// A named pipe for a reader that must never wait on it: the pipe is made at
// `path`, and should a reader still be stuck opening it after `seconds`, it
// is let go (the pipe is opened for writing and closed, so the reader sees
// an empty file) and `released()` answers true.  Without this a test of a
// reader that waits would hang instead of failing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class PipeRelease {
 public:
  PipeRelease(std::string path, double seconds) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0644) == 0;
    watcher_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
      while (!done_) {
        if (changed_.wait_until(lock, until) == std::cv_status::timeout) {
          // Keeps letting readers go until the test is done with the pipe.
          const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) {
            released_ = true;
            ::close(fd);
          }
          changed_.wait_for(lock, std::chrono::milliseconds(20));
        }
      }
    });
  }
  ~PipeRelease() { finish(); }
  PipeRelease(const PipeRelease&) = delete;
  PipeRelease& operator=(const PipeRelease&) = delete;

  bool made() const { return made_; }
  // Whether a reader had to be let go.
  bool released() const { return released_.load(); }
  // Stops watching (the destructor does it too).
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  const std::string path_;
  bool made_ = false;
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace testsupport
