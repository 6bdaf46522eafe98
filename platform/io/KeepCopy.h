#pragma once
// A copy of a file kept beside it before something replaces the file while
// nothing could read it (a damaged label file, a catalog that is no JSON):
// "<path>.bak", or ".bak1", ".bak2" ... when an earlier copy is there, never
// over one.  Written through replaceFile.

#include <string>

namespace corvane::io {

// How many names a copy may take: ".bak" and ".bak1" to ".bak<n - 1>".
inline constexpr int keptCopyNames = 1000;

// Copies the file at `path` under the next free name and answers that name.
// A file that cannot be read, a copy that cannot be written, and a path
// whose every copy name is taken raise FileError (ReplaceFile.h); nothing
// is left behind then.
std::string keepCopy(const std::string& path);
// As keepCopy, but when a copy already there holds the file's very bytes,
// answers that copy's name and writes nothing: a file kept before each of
// several replacements that all failed is kept once.
std::string keepCopyOnce(const std::string& path);

}  // namespace corvane::io
