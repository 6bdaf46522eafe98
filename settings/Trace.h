// Diagnostic lines of the settings store.  They go to standard output unless
// a sink is installed (tests install one to see them).
#pragma once

#include <functional>
#include <string_view>

namespace settings {

using TraceSink = std::function<void(std::string_view line)>;

void trace(std::string_view line);
// Installs a sink; an empty function restores standard output.  Returns the
// sink that was installed before.
TraceSink setTraceSink(TraceSink sink);

}  // namespace settings
