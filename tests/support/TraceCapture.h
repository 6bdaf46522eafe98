#pragma once
// Collects the trace lines written while it lives, and puts the previous
// sink back when it goes.  Lines may come from any thread (the trace calls
// its sink under its own lock); read them once the tracing threads are done.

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
  // The lines without their "File.cpp:12: " prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      const size_t colon = line.find(": ");
      out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
};

}  // namespace testsupport
