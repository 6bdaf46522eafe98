#pragma once
// Training material from a list of sources, written by one worker thread
// per export into one folder.
//
// Dataset export (no class list): every source's image fitted into the
// export box, and a target record per source: masks, boxes and line
// segments of the chosen label categories (DatasetTargets.cpp).  Class
// export (a class list): every source whose image class is in the list,
// its image fitted into a folder named after the class, and a class
// record.  A run that is neither cancelled nor failed ends with the summary
// `dir`/`outputName`.json.
//
// Names: an image is "<source name>_<16 hex digits><ext>", the digits from
// the MD5 of the export size and the image path, so a second export into the
// same folder writes only what changed (an existing file is never
// rewritten).  Source names, class names and the output name become parts
// of paths only when they hold no "/", "\" or "..": a source or class with
// another name is skipped with a trace, an output name fails the export.
//
// Threads: construction, `cancel`, `getPercent` and both reports on the
// main thread (the reports through the main-thread queue); everything else
// on the export's worker, which keeps the exporter alive while it runs.

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "platform/nme/BitmapData.h"
#include "pnd/ExportOutput.h"
#include "pnd/SourceInfo.h"
#include "pnd/labels/LabelInfo.h"

namespace nme {
class Shape;
}

namespace pnd {

class DatasetExporter : public ExportProgress, public std::enable_shared_from_this<DatasetExporter> {
 public:
  struct Args {
    std::vector<SourceInfoRef> sources;
    bool invertY = false;  // label y measured upwards from the image's bottom
    std::string dir;
    std::string outputName;
    LabelInfoList labels;  // dataset export: indexed by category id, nulls for the others
    std::string filter;    // "Good" and "Verified" narrow the list; anything else keeps it
    int expWidth = 0, expHeight = 0;
    int procWidth = 0, procHeight = 0;
    OnProgress onProgress;
    OnDone onComplete;
    bool hires = false;  // keep the images as they are (nothing written, targets in image pixels)
    std::optional<std::vector<std::string>> classes;  // the class export's class list
  };

  // Filters the sources and, when any remain, starts the worker.
  static std::shared_ptr<DatasetExporter> create(Args args);

  std::string dir;
  std::string outputName;
  int expWidth = 0, expHeight = 0;
  int procWidth = 0, procHeight = 0;

  // The first 16 hex digits of the MD5 of the text's bytes, then the suffix.
  static std::string makeNamePart(const std::string& text, const std::string& suffix);
  std::string makeName(const std::string& text, const std::string& suffix) const;

  // Exports one source and answers its record (worker).
  hostrt::Dyn exportSource(const SourceInfoRef& source);

  // The target record of one source (DatasetTargets.cpp): writes its masks.
  struct TargetInput {
    const Data& data;
    int ew, eh;  // export size
    int w, h;    // image size
    std::string sourceName;
    std::string imageName;
  };
  hostrt::Dyn makeTargets(const TargetInput& in);

 private:
  explicit DatasetExporter(Args args);
  void run();
  hostrt::Dyn summary(const hostrt::Dyn& records) const;

  // The name of a mask with polygons, and whether its file already holds
  // what this run would draw (with the original format a source's other
  // mask categories share its first category's file, as before).  A digest name changes with the polygons, so
  // a file present is current.  With the original format the name is the
  // source's alone, so only a file this run wrote is (an earlier run's may
  // hold polygons since changed); and a source whose name an earlier source
  // of this run took (photographs of two folders, "IMG_0001") gets the
  // digest name, which would otherwise name that source's mask, and so does
  // a source whose N + ".png" is a photograph of the export (isSourceImage).
  struct MaskFile {
    std::string name;
    bool current;
  };
  MaskFile polygonMask(const TargetInput& in, const std::string& digestName);
  // True when the path is the image file of one of the sources handed to
  // the exporter (before any filter): with the original format the images
  // are not copied, so the export folder may be the photographs' own, and a
  // mask named after its source (N + ".png") would replace a PNG photograph.
  bool isSourceImage(const std::string& path);

  // The sources' image paths as given, and made canonical on first need (worker).
  std::vector<std::string> imagePaths_;
  std::optional<std::set<std::filesystem::path>> canonicalImages_;

  Args args_;
  std::shared_ptr<nme::Shape> shape_;  // the worker's drawing surface for mask polygons
  // Original format: mask name → the image whose mask this run wrote under it (worker).
  std::map<std::string, std::string> sourceNamedMasks_;
};

}  // namespace pnd
