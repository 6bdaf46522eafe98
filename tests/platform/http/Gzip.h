#pragma once
// A text compressed in the gzip format, as a server sends a compressed body.

#include <string>

namespace corvane::testing {

std::string gzipped(const std::string& text);

}  // namespace corvane::testing
