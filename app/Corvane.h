// The brood-frame application: the framework's shell made a brood-cell
// counter.  Its constructor sets the framework's switches and the four label
// categories before the shell is built; `init()` builds the shell, sets up
// the networks (a second choice of the compute back end, the one in force),
// and copies the sample photograph into the storage folder on the first run.
//
// Detection (CorvaneDetect.cpp): the frame locator and the cell network on
// the open image, as undoable steps.  The batch job (CorvaneBatch.cpp): the
// same on one source, read from its file, answering fresh label data.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Rectangle.h"
#include "pnd/Project.h"
#include "pnd/SourceInfo.h"
#include "pnd/labels/Data.h"
#include "pnd/labels/LabelInfo.h"
#include "pnd/shell/PendryApp.h"

namespace corvane {

// The frame locator gave a frame that maps to less than one image pixel
// across (or to no number): nothing can be detected in it.  Given the
// photograph's name ("No frame found in <name>"), as the batch job does: its
// failure is one line among those of every image of the run.
class NoFrameFound : public std::runtime_error {
 public:
  explicit NoFrameFound(const std::string& name = "")
      : std::runtime_error(name.empty() ? "No frame found" : "No frame found in " + name) {}
};

class Corvane : public pnd::PendryApp {
 public:
  // Ids of the test markers' categories "Missing" and "Extra".
  static constexpr int MISSING = 2;
  static constexpr int EXTRA = 3;

  // The working sizes of the two networks.
  static constexpr int trayWidth = 512, trayHeight = 384;
  static constexpr int cellWidth = 1024, cellHeight = 512;
  // Fewer points than this on a circle's area: the portrait pass follows.
  static constexpr int retryBelow = 10;
  // The share of the photograph's width and height a frame is expected to
  // take: the batch job's shared decode is reduced no further than such a
  // frame allows.
  static constexpr double expectedFrameShare = 0.75;

  Corvane();
  void init() override;

  // The four categories, in order: "Brood Cell", "Good Match", "Missing",
  // "Extra".
  static std::shared_ptr<pnd::LabelInfoList> categories();
  // The framework's switches for this application (label-file extension,
  // catalog extension, no polygon menu, no selection tool, photographs as
  // stored).
  static void setSwitches();

  // Used by the detection tests.
  int totalTest = 0;
  int totalErr = 0;
  // Outcomes of "Test Model - Batch" whose label files could not be written.
  int unwrittenTests = 0;

  // ---- hooks
  bool showLabelView() override { return false; }
  // The count field: "0" with no image, else the count of the labels shown
  // (`shownCount`); then the shell is laid out and redrawn.  The layout
  // resizes the view, whose redrawn points call this again: that inner call
  // only sets the text.
  void updateCount() override;
  int shownCount() const;
  bool hasTextLabels() override { return false; }
  void createAppMenus(const std::shared_ptr<gm2d::MenuBar>& menuBar) override;
  bool hasProcessingRect() override { return true; }
  bool hasProcessingCircle() override { return true; }
  void onBatchStart() override;
  void runDetector() override;

  // The first-run sample: "Brood.jpg" copied into the storage folder once,
  // recorded in the settings object "init".  Failures are traced.
  void makeTestData();

  // ---- detection (CorvaneDetect.cpp)
  // The frame of the source's photograph in image pixels.  With a project,
  // drawn from its bitmap in memory.  Throws NoFrameFound for a frame under
  // one image pixel across.  Uses no state of the application (the
  // benchmarks call it alone).
  static nme::Rectangle calcTray(const pnd::ProjectRef& project, pnd::SourceInfo& source);
  // The same with the photograph (or a reduced copy of it) from the
  // provider, when it gives one; the seconds of the picture and of the
  // network with its rectangle search are added to the stages when given.
  struct JobStages;
  static nme::Rectangle locateFrame(pnd::SourceInfo& source, const std::function<nme::BitmapDataRef()>& provider,
                                    JobStages* stages = nullptr);
  // With an open image: the located frame becomes its processing rectangle
  // (one undo step "Set processing rect").
  void doTrayDetection();

  // ---- the batch job (CorvaneBatch.cpp)
  // Fresh label data for the source: the cells found in its located frame,
  // type 0, the frame as processing rectangle, status unverified.  Any
  // thread; uses no state of the application.
  static std::shared_ptr<pnd::Data> runAsyncJob(pnd::SourceInfo& source);
  // How the batch job reads the photograph.  Shared: decoded once for
  // both working images, reduced by the kit's scaled JPEG decode as far as
  // both allow when `scaled` (a frame too small for that reduction has the
  // photograph decoded again at the reduction it allows).  Not shared: each
  // working image read by the loader from the file.
  struct JobOptions {
    bool shared = true;
    bool scaled = true;
  };
  // Seconds in each step of one job, and the shared decode's reduction (0:
  // none); the benchmarks read them.
  struct JobStages {
    double decode = 0, trayPicture = 0, trayNetwork = 0, workingImage = 0, cellNetwork = 0, modelWait = 0;
    int denominator = 0;
    bool workingImageReread = false;
  };
  static std::shared_ptr<pnd::Data> runAsyncJob(pnd::SourceInfo& source, const JobOptions& options,
                                                JobStages* stages = nullptr);

  // ---- detection tests (CorvaneTests.cpp)
  // Compares the fresh result for the source with its hand labels: the
  // outcome is the hand labels with "extra" (type EXTRA) and "missing"
  // (type MISSING) markers as their only text points; traces the source's
  // line and the running error.  With save the outcome replaces the
  // source's labels and is written.  Null (traced) without hand labels.
  // For the open image the hand labels are the ones it shows.
  std::shared_ptr<pnd::Data> applyTest(pnd::SourceInfo& source, const std::shared_ptr<pnd::Data>& result, bool save);
  // "Test Model - Current Frame": the totals reset, then with an open
  // image its outcome as one undo step "Set data".
  void testPredictions();
  // "Test Model - Batch": the totals reset, then the batch job over every
  // source, each result compared (and its outcome written) on the main
  // thread as it comes.
  void batchTestPredictions();
  // Removes every text point of the sources the filter picks ("Selected",
  // "All"); the open image through its undo history.
  void clearTesting(const std::string& filter);

  // ---- the Process menu (CorvaneMenu.cpp)
  // The batch job in the shell's form.
  SourceJob detectionJob();
  // A batch run of the detection job over the sources `jobs` lists (none:
  // the shell's default list), each result stored by `apply` (none: the
  // runner's own), with the worker limit of the back end in force.  A new
  // run is refused, with the reason, when the frame locator cannot be
  // built; a running one is shown.  `onFinish` runs when the run ends.
  void startDetectionBatch(SourceListProvider jobs, ApplyBatch apply, pnd::BatchProcess::Finish onFinish = nullptr);

 private:
  std::function<nme::BitmapDataRef()> openImageProvider() const;
  bool countingNow_ = false;
};

}  // namespace corvane
