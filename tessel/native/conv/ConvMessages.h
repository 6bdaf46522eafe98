// printf-style failure texts of the convolutions.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace tessel {

// The text formatted into at most 1024 bytes.
inline std::string convFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string convFormat(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

}  // namespace tessel
