#pragma once
// The label files the reader could not take, by path, for the whole
// process: the first save over such a file, from whichever record (the one
// read from it, a batch result, a replaced record), keeps a copy of it
// first.  A later read that takes the file whole, or the kept copy, forgets
// it.  Readers run on the label loader and the scan's worker: locked.

#include <string>

namespace pnd::damagedfiles {

void note(const std::string& path);
void forget(const std::string& path);
bool contains(const std::string& path);

}  // namespace pnd::damagedfiles
