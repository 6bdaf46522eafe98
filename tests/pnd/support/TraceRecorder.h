// Records trace lines (from any thread) for one scope, then restores the
// previous sink.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/io/Trace.h"

namespace pndtest {

class TraceRecorder {
 public:
  TraceRecorder() {
    old_ = corvane::io::setTraceSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(m_);
      lines_.push_back(line);
    });
  }
  ~TraceRecorder() { corvane::io::setTraceSink(old_); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // The lines so far, each without its "File.cpp:12: " prefix.
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      const size_t colon = line.find(": ");
      out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
  corvane::io::TraceSink old_;
};

}  // namespace pndtest
