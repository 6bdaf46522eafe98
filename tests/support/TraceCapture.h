#pragma once
// Collects the trace lines written while it lives, and puts the previous
// sink back when it goes.

#include <string>
#include <vector>

#include "platform/io/Trace.h"

namespace testsupport {

struct TraceCapture {
  std::vector<std::string> lines;
  corvane::io::TraceSink previous;
  TraceCapture() {
    previous = corvane::io::setTraceSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~TraceCapture() { corvane::io::setTraceSink(previous); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
};

}  // namespace testsupport
