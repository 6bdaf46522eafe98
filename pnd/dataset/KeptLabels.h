#pragma once
// The label data of a COCO dataset's images, kept by image name while a
// rescan rebuilds the tree.  Such labels live only in the catalog: the new
// sources a scan makes would start empty, and the next save would write the
// catalog without them.  So `Dataset::clearFiles` keeps them here and the
// folder scan hands them to the new source of the same image.  Main thread.

#include <string>
#include <unordered_map>

#include "hostrt/Value.h"
#include "pnd/dataset/ItemInfo.h"
#include "pnd/labels/Data.h"

namespace pnd {

class KeptLabels {
 public:
  // Keeps the label data of every source below the group (read from its
  // records when it was dropped), with its annotation records.
  void keepFrom(const GroupRef& group);
  // Gives the source the labels kept under its image name, once.
  void giveTo(SourceInfo& source);
  bool empty() const { return byImage_.empty(); }
  void clear() { byImage_.clear(); }

 private:
  struct Kept {
    DataRef data;
    hostrt::Dyn records;
  };
  std::unordered_map<std::string, Kept> byImage_;
};

}  // namespace pnd
