/*
 * Passes each line to one process-wide sink, or writes it to standard output.
 */
#include "settings/Trace.h"

#include <cstdio>
#include <string>

namespace settings {
namespace {
TraceSink& sink() {
  // Built on first call, so tracing works during other files' static initialization.
  static TraceSink s;
  return s;
}
}  // namespace

void trace(std::string_view line) {
  if (sink()) {
    sink()(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

TraceSink setTraceSink(TraceSink s) {
  TraceSink old = std::move(sink());
  sink() = std::move(s);
  return old;
}

}  // namespace settings
