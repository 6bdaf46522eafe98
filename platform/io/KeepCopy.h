#pragma once
// A copy of a file kept beside it before something replaces the file while
// nothing could read it (a damaged label file, a catalog that is no JSON):
// "<path>.bak", or ".bak1", ".bak2" ... when an earlier copy is there, never
// over one.  Written through replaceFile.

#include <string>

namespace corvane::io {

// Copies the file at `path` under the next free name and answers that name.
// A file that cannot be read or a copy that cannot be written raises
// FileError (ReplaceFile.h); nothing is left behind then.
std::string keepCopy(const std::string& path);

}  // namespace corvane::io
