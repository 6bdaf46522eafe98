// Folders that only this user can write: for cached files that another
// program later reads or runs (compiled kernel programs).
#pragma once

#include <string>

namespace pnd {

// True when the path names an existing folder (symbolic links followed).
bool isFolder(const std::string& path);

// Makes sure `path` is a folder of this user that nobody else can write:
// creates it owner-only (0700) when it is missing.  Throws std::runtime_error
// naming the folder when it cannot be created, or when what is there is not
// a folder (a symbolic link counts as not a folder), belongs to another user
// or is writable by group or others.  The parent must exist.
void makePrivateFolder(const std::string& path);

}  // namespace pnd
