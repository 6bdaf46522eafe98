#pragma once
// The dataset backup archive: for each source with a label file, in the
// dataset's order, its label record as compact JSON and, on request, its
// image, into one ZIP file.  The archive streams into a temporary beside the
// target and replaces the target only when complete, so a cancel, a failure
// or a crash leaves the target as it was.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pnd/SourceInfo.h"
#include "pnd/labels/Data.h"

namespace pnd::backup {

// The label record field by field: the 21 data fields in their declared
// order, every one present, absent values and numbers that are not finite
// as null; rectangles as height, width, x, y.
std::string recordJson(const Data& data);

// An entry name from a recorded path: "/" separators only, a drive letter
// and leading slashes dropped, ".." segments written "__"; other relative
// names (a leading "./" included) stay as they are.
std::string entryName(const std::string& recorded);

struct Request {
  std::vector<SourceInfoRef> sources;
  bool withImages = false;
  std::string target;
  // Label records already written as JSON (the open image's, taken on the
  // main thread while the view may edit it), by source.
  std::map<const SourceInfo*, std::string> records;
};

// What a written archive lacks although the dataset has it: the image
// names of photographs whose file could not be read (with images), and the
// label files the reader could not take, each under its entry's name.
struct LeftOut {
  std::vector<std::string> images, labelFiles;
  bool empty() const { return images.empty() && labelFiles.empty(); }
};

// Builds the archive.  keepGoing is read before each source; progress gets
// (i * 100 + 100) / n after source i.  Answers false when stopped (nothing
// written); a failure passes out, the target untouched.  With leftOut, what
// the archive lacks is added to it.  Any thread.
bool write(const Request& request, const std::atomic<bool>& keepGoing, const std::function<void(int)>& progress,
           LeftOut* leftOut = nullptr);

// The words the user reads for what a written backup lacks; empty when it
// lacks nothing.
std::string leftOutMessage(const LeftOut& leftOut);

}  // namespace pnd::backup
