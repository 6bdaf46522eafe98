#pragma once
// The program's diagnostic trace: one line on standard output, prefixed with
// the caller's source file name and line ("Seg.cpp:120: Filter 40@2.1...").

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace corvane::io {

void trace(std::string_view message, std::source_location where = std::source_location::current());

// The prefix of a trace line: "<file name>:<line>: ".
std::string tracePrefix(const std::source_location& where);

// Where trace lines go (standard output when unset).  Answers the previous
// sink; tests capture lines with it.
using TraceSink = std::function<void(const std::string& line)>;
TraceSink setTraceSink(TraceSink sink);

}  // namespace corvane::io
