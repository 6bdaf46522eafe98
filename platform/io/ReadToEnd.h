#pragma once
// The rest of an open file descriptor's bytes, read to its end (interrupted
// reads retried).

#include <string>

namespace corvane::io {

// Appends what is left of `fd` to `out`.  False, with errno telling why,
// when a read fails; `out` then holds what came before.
bool readToEnd(int fd, std::string& out);

}  // namespace corvane::io
