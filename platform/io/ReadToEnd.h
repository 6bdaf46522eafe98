#pragma once
// The rest of an open file descriptor's bytes, read to its end (interrupted
// reads retried).

#include <string>

namespace corvane::io {

// Appends what is left of `fd` to `out`.  False, with errno telling why,
// when a read fails; `out` then holds what came before.
bool readToEnd(int fd, std::string& out);

// The steps of reading a regular file whole.
enum class FileReadStep { Open, Kind, Read };

// Reads the regular file at `path` whole into `out`.  Opened without
// waiting, so a pipe or device put where a file belongs is refused at once
// instead of holding the caller (EISDIR for a folder, EINVAL for anything
// else that is no regular file).  Answers 0, or the errno of the step that
// failed, that step in `failed`.
int readRegularFile(const std::string& path, std::string& out, FileReadStep& failed);

}  // namespace corvane::io
