#pragma once
// What a rescan keeps of the tree it rebuilds, by image name.
//
// The label data of a COCO dataset's images, kept by image name while a
// rescan rebuilds the tree.  Such labels live only in the catalog: the new
// sources a scan makes would start empty, and the next save would write the
// catalog without them.  So `Dataset::clearFiles` keeps them here and the
// folder scan hands them to the new source of the same image.  Main thread.

#include <memory>
#include <optional>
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
  // Adds what `earlier` kept for the images not kept here (a rescan over a
  // tree an earlier scan left unfinished keeps on what that tree lacks).
  void keepAlso(KeptLabels&& earlier);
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

// The status, image class and label file a native dataset had for each of
// its images, by image name, kept while a rescan rebuilds the tree.  A label
// file the reader could not take whole may say neither status nor class
// (`Data::statusUnread`); the rescan's source of that image then takes them
// from here, through its scan entry, instead of handing the reader's
// defaults to the catalog.  A label file that says them wins.  The label
// file stays the one the catalog named (in another folder, of another
// extension), where the hand labels are.  Made on the main thread by
// `Dataset::clearFiles`; the scan's worker only reads it.
class KeptSummaries {
 public:
  // The known status (not 0), the class and the label-file path of every
  // source below the group, and what `earlier` kept for the images the
  // group does not hold.
  static std::shared_ptr<const KeptSummaries> of(const GroupRef& group,
                                                 const std::shared_ptr<const KeptSummaries>& earlier = nullptr);
  // The scan entry of the image with the kept status and class in it (a
  // copy: `entry`, which may be null, is not changed); `entry` itself when
  // nothing is kept for the image.
  hostrt::Dyn entryFor(const std::string& imageName, const hostrt::Dyn& entry) const;
  // The label-file path the image had as stored (relative or absolute);
  // none when nothing is kept for it or it had no label file.
  std::optional<std::string> labelFileOf(const std::string& imageName) const;

 private:
  struct Summary {
    int status = 0;
    std::optional<std::string> imageClass;
    std::string dataPath;
  };
  std::unordered_map<std::string, Summary> byImage_;
};

}  // namespace pnd
