#pragma once
// Training material cut out of labelled images, written by one worker
// thread per export into one folder.
//
// Modes, by the mode text: "from/to" (the categories "From" and "To"),
// "from/to/edge/block/core" (those and "Edge", "Block", "On Core", "Big
// From", "Big To"), or the name of one category (single-class mode).
//  - from/to modes: with `doSubs`, the axis-aligned box of every qualifying
//    polygon that has a nearest text label becomes "img<n>.jpg", and
//    "strings.json" maps n to that label's text; with `doLabels`, each
//    source with such polygons gets a mask set in "masks/": the image fitted
//    into 1024 × 768 ("img<m>.jpg"), a class mask ("tag<m>.png", one colour
//    per class) and a direction mask ("xdir<m>.png", grey from the first to
//    the last vertex).
//  - single-class mode: every polygon of the class becomes a patch turned to
//    its narrowest orientation, "img<n>.jpg"; "strings.json" is "{}".
// Patch numbers run through the whole export from 0.
//
// Threads: construction, `cancel`, `getPercent` and both reports on the
// main thread (the reports through the main-thread queue); everything else
// on the export's worker, which keeps the exporter alive while it runs.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/nme/BitmapData.h"
#include "pnd/ExportOutput.h"
#include "pnd/SourceInfo.h"
#include "pnd/geom/Polygon.h"
#include "pnd/labels/LabelInfo.h"

namespace nme {
class Shape;
}

namespace pnd {

class SubrectangleExporter : public ExportProgress, public std::enable_shared_from_this<SubrectangleExporter> {
 public:
  static constexpr int kClassSlots = 7;
  // "From", "To", "Edge", "Block", "On Core", "Big From", "Big To".
  static const std::array<std::string, kClassSlots> classNames;
  // The class masks' colours by class position (0xRRGGBB).
  static inline std::array<uint32_t, kClassSlots> labColour = {0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF,
                                                               0xFFFF00, 0x00FFFF, 0xFFFFFF};

  struct Args {
    std::vector<SourceInfoRef> sources;
    bool invertY = false;  // label y measured upwards from the image's bottom
    LabelInfoList labels;  // the label categories (nulls allowed)
    std::string mode;
    std::string dir;  // the output folder
    OnProgress onProgress;
    OnDone onDone;
    bool doSubs = false;
    bool doLabels = false;
  };

  // Resolves the mode's classes (failing "Could not find from/to classes",
  // "Could not find edge/block/core classes" or "Invalid class name"),
  // makes the masks folder in the from/to modes and, when there are
  // sources, starts the worker.
  static std::shared_ptr<SubrectangleExporter> create(Args args);

  // ---- patch geometry (any thread)
  // mean x, mean y (image row), length, width, angle (radians, whole degrees)
  // of the orientation at which the polygon is narrowest.
  using Orientation = std::array<double, 5>;
  static Orientation findAngle(const Polygon& points, int height, bool invertY);
  // The polygon's axis-aligned box (far edges exclusive) copied out of the
  // image, zero outside it; none when the box is empty.
  static nme::BitmapDataRef getPatch(const nme::BitmapData& image, const Polygon& points, bool invertY);
  // The oriented box drawn upright (smoothed), its long side along x; none
  // below one pixel either way.
  static nme::BitmapDataRef getRotatedPatch(const nme::BitmapData& image, const Orientation& info);

  int outputId = 0;
  int maskId = 0;
  std::string maskDir;
  // Patch number → the text of the label nearest to its polygon.
  std::map<int, std::string> textMap;

 private:
  explicit SubrectangleExporter(Args args);
  void run();
  void exportFromTo(const SourceInfoRef& source);
  void exportSubrects(const SourceInfoRef& source);
  std::string stringsJson() const;
  // Writes a patch; the first one of the run first takes away the
  // "strings.json" an earlier export left in the folder, whose texts would
  // otherwise name this run's patches should the run fail.
  void writePatch(const nme::BitmapData& patch, int number);

  Args args_;
  bool fromTo_ = false, full_ = false;
  std::array<LabelInfoRef, kClassSlots> slots_{};
  LabelInfoRef single_;
  std::shared_ptr<nme::Shape> tmpShape_;
};

}  // namespace pnd
