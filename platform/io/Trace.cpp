/*
 * Builds the prefixed line before locking, then passes it to the sink or standard output under one
 * mutex, which keeps the lines of several threads apart and guards the sink's replacement.
 */
#include "platform/io/Trace.h"

#include <cstdio>
#include <mutex>

namespace corvane::io {

namespace {
std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: workers may still trace while the process ends.
TraceSink& currentSink() {
  static TraceSink& sink = *new TraceSink;
  return sink;
}
}  // namespace

std::string tracePrefix(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return std::string(file) + ":" + std::to_string(where.line()) + ": ";
}

void trace(std::string_view message, std::source_location where) {
  std::string line = tracePrefix(where);
  line += message;
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    // The sink runs with the mutex held, so it must not call trace or setTraceSink; it gets the
    // line without a line end.
    currentSink()(line);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

TraceSink setTraceSink(TraceSink sink) {
  std::lock_guard lock(sinkMutex());
  TraceSink old = std::move(currentSink());
  currentSink() = std::move(sink);
  return old;
}

}  // namespace corvane::io
