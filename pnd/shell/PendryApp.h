#pragma once
// The framework's main window: the toolkit's application frame with the
// labelling view in the centre, the dataset browser, the label list and the
// tool bar in the left slide bar, the status bar, and the open dataset and
// image.  The application class derives from it and adds its behaviour
// through the eight hooks.
//
// Built in two phases (platform/gm2d/TwoPhase.h): the constructor only
// stores its arguments; `init()` builds the window, asking the hooks and
// the factories (`createView`, `createSourceView`, ...), so an
// application's answers hold while it builds.  The application sets the
// class-wide switches before `gm2d::create`, and its own `init()` calls
// `PendryApp::init()` first.
//
// Parts of the shell live in files of their own: the tool bar
// (ShellToolbar.cpp), the progress dialog (ShellProgress.cpp), the failure
// dialog (ShellFailure.cpp), the menu bar (ShellMenus.cpp), batch runs
// (ShellBatch.cpp) and the compute back-end menu (ShellBackend.cpp).

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/gm2d/App.h"
#include "platform/gm2d/Button.h"
#include "platform/gm2d/MenuItem.h"
#include "platform/gm2d/MenuRadioGroup.h"
#include "platform/gm2d/Pane.h"
#include "platform/gm2d/Dialog.h"
#include "platform/gm2d/ProgressDialog.h"
#include "platform/gm2d/RadioGroup.h"
#include "platform/gm2d/ToolBar.h"
#include "platform/nme/Event.h"
#include "platform/nme/Failure.h"
#include "platform/nme/TextField.h"
#include "pnd/BatchProcess.h"
#include "pnd/DatasetExporter.h"
#include "pnd/IBatchSource.h"
#include "pnd/IPendryApp.h"
#include "pnd/Project.h"
#include "pnd/SourceInfo.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/DirectoryScanner.h"
#include "platform/nme/ByteArray.h"
#include "pnd/labels/LabelInfo.h"
#include "tessel/host/Accelerator.h"

namespace pnd {

class View;
class SourceView;
class LabelView;

class PendryApp : public gm2d::App, public IPendryApp {
 public:
  // ---- class-wide switches (set before the shell is built)
  static inline bool editable = true;
  static inline bool showPolyMenu = true;
  static inline bool showTraining = false;
  static inline bool showTrainingIcon = true;
  static inline bool depthInTile = false;
  static inline std::string datasetExtension = "pndd";
  // The image class the dataset export treats as the longest; none by default.
  static inline std::optional<std::string> longestImageClass;
  static inline int MinSlider = 20;   // skin units
  static inline int MaxSlider = 600;  // skin units
  // The one shell (set while it builds, cleared when it goes).
  static inline PendryApp* theApp = nullptr;

  // categories: null for none; gaps (null entries) allowed.
  explicit PendryApp(std::shared_ptr<LabelInfoList> categories, bool noTabBar, bool groupSource = false);
  ~PendryApp() override;

  void init() override;

  // ---- fields
  std::shared_ptr<LabelInfoList> labels;  // as given, gaps kept; null: none
  LabelInfoList idInfo;                   // by id, gaps filled with placeholders
  LabelInfoRef labelInfo;                 // the current category
  std::shared_ptr<View> view;
  std::shared_ptr<SourceView> srcView;
  std::shared_ptr<LabelView> labelView;
  nme::DisplayObjectRef navPane;
  std::shared_ptr<nme::TextField> countField;
  std::shared_ptr<gm2d::SlideBar> left;
  std::shared_ptr<gm2d::ToolBar> toolbar;
  std::shared_ptr<gm2d::RadioGroup> modeGroup;
  std::shared_ptr<gm2d::RadioGroup> toolGroup;
  gm2d::PaneRef centrePane;
  ProjectRef project;
  std::shared_ptr<Dataset> dataset;
  std::shared_ptr<gm2d::ProgressDialog> progress;
  std::optional<std::string> pendingLoad;
  bool groupSource = false;
  double loadTime = 0;
  std::vector<double> frameTimes;
  bool scanExportPending = false;
  gm2d::MenuItemRef undoMenu, redoMenu;
  std::string defaultLoadPath;
  std::optional<std::string> defaultReport;

  // ---- hooks, in their order
  virtual bool showLabelView();
  virtual void updateCount();
  virtual bool hasTextLabels();
  virtual void createAppMenus(const std::shared_ptr<gm2d::MenuBar>& menuBar);
  virtual bool hasProcessingRect();
  virtual bool hasProcessingCircle();
  virtual void onBatchStart();
  virtual void runDetector();

  // ---- IPendryApp
  void onPointsChange() override;
  void updateStatus() override;
  LabelInfoRef getLabeInfo() override;
  void setMode(const std::string& mode) override;
  std::shared_ptr<nme::Stage> getStage() override;
  void onSourceWritten(const std::shared_ptr<IBatchSource>& source) override;

  // ---- categories, status and view
  void setLabels(std::shared_ptr<LabelInfoList> categories);
  void setLabel(int index);
  // Traces the message, then shows it in the shell's status bar.
  static void setError(const std::string& message, std::source_location where = std::source_location::current());
  gm2d::Skin& createSkin() override;
  virtual std::shared_ptr<View> createView(const LabelInfoList& categories);
  virtual std::shared_ptr<SourceView> createSourceView();
  virtual std::shared_ptr<LabelView> createLabelView(const LabelInfoList& categories);
  virtual std::string getViewName();
  virtual std::string getTitle();
  bool goBack() override;
  LabelType getLabelType() const;
  void updateView(bool clearSelection = true);
  void onFirstRender(nme::Event& event);
  virtual void loadFromArg(const std::string& path);

  // ---- progress dialog (at most one)
  void createProgress(const std::string& title, std::function<void()> onCancel);
  virtual void setProgress(int value);
  void closeProgress();

  // ---- the handler of failures that escape callbacks
  void onUnhandledException(std::exception_ptr failure, const nme::CallStack& callStack);
  // Shows the report in the dialog "An Error Has Occurred".
  virtual void showFailureReport(const std::string& report);

  // ---- tool bar and mouse modes
  std::shared_ptr<gm2d::ToolBar> createToolbar();
  void addDigitizeTools(std::vector<std::shared_ptr<gm2d::Button>>& list);
  std::shared_ptr<gm2d::Button> createButton(const std::string& icon, const std::string& mode,
                                             gm2d::Button::Action action);
  std::shared_ptr<gm2d::Button> createButtonBmp(const nme::BitmapDataRef& bitmap, const std::string& mode,
                                                gm2d::Button::Action action);
  virtual void onMode(const std::string& mode);
  // The processing-circle tool's icon, 24 skin units square.
  static nme::BitmapDataRef processingCircleIcon();

  // ---- navigation pane and stepping through the dataset (ShellNavigation.cpp)
  virtual nme::DisplayObjectRef createNavPane();
  void onPrev();
  void onNext();
  void onNextMarked();
  void onNextSelected();
  // Saves the open image with the status, then opens the next one.
  virtual void onSaveNext(int status);

  // ---- the open image (ShellProject.cpp)
  virtual void loadSourceInfo(const SourceInfoRef& source);
  // Reads the image (bytes given: decoded from them), closes the open
  // project, asking when needed, then opens one on the source.  adopt: the
  // source's own dataset becomes the shell's.
  void doLoadProject(const SourceInfoRef& source, const nme::ByteArrayRef& bytes, bool adopt);
  // Closes the open project, asking first when it has unsaved edits, then
  // runs the continuation (never after Cancel, nor after a failed save).
  // Answers the question's dialog when it asks, else null.
  std::shared_ptr<gm2d::Dialog> tryCloseProject(std::function<void()> continuation, bool ask = true);
  // Whether closing the open project asks first: unsaved edits, or in a
  // COCO dataset (with `ask`) any unsaved change of its catalog.
  bool closeAsks(bool ask);
  virtual ProjectRef createProject(const SourceInfoRef& source, const nme::BitmapDataRef& image,
                                   std::function<void(bool)> onUpdate);
  virtual void onProjectSet(const ProjectRef& project);
  void setTitle(const SourceInfoRef& source);
  void discardChanges();
  void projectClose();
  void onSave();
  // Writes the open image's labels (`Project::save`); answers whether the
  // image now counts as saved.  A failure of its label file that the status
  // bar still shows is taken back once they are written after all.
  bool saveOpenImage(std::optional<int> status = std::nullopt);
  // Writes the open dataset's catalog when changed, the COCO form too; a
  // failed write shows "Could not save : " and the catalog's path in the
  // status bar.  Answers false for a failed write.
  bool saveChangedCatalog();
  virtual void onExit();
  void onLoad();
  void loadMultiImages(const std::vector<std::string>& paths);
  virtual void onUndo();
  virtual void onRedo();
  void onDeleteLast();
  virtual void onDelete();
  virtual void onUndoText();
  // The Edit menu's Undo and Redo follow the open project's history from
  // now on (at once, so a new project's empty history shows), or with no
  // project show their plain start texts again.
  void followUndoTexts();
  virtual void onLabelInfo(const LabelInfoRef& category);

  // ---- labelling-time statistics (ShellStatistics.cpp)
  void checkProjectTime();
  static std::string fmtSeconds(double seconds);
  static std::string fmtEta(double seconds);

  // ---- operations the later parts of the shell build; for now they do
  // what the window's construction and the parts above need of them
  virtual void checkReport();

  // ---- the menu bar (ShellMenus.cpp)
  // Builds the whole bar once, while the shell builds: File, Edit, Source,
  // View, Train as the switches and predicates say, then the application's
  // menus (createAppMenus, last).
  virtual void addMenus();
  // The one way a menu item is made: `id` becomes the icon name; the icon is
  // drawn 16 skin units square only when that asset exists.  A null handler
  // gives an item without action.
  gm2d::MenuItemRef addMenu(const gm2d::MenuItemRef& menu, const std::string& text, const std::string& icon,
                            std::function<void()> handler, const std::string& shortcut = "");
  // An action on this shell, held weakly: it reaches the operation (and
  // through it `view` and `srcView`) as they are when the item is chosen.
  std::function<void()> act(std::function<void(PendryApp&)> op);
  virtual void addFileDatasetOptions(const gm2d::MenuItemRef& menu);
  virtual void addFileLoadOptions(const gm2d::MenuItemRef& menu);
  virtual void addFileExtraOptions(const gm2d::MenuItemRef& menu);
  virtual void addViewExtraOptions(const gm2d::MenuItemRef& menu);
  virtual void setSmooth(bool on);
  virtual void onHome();
  // Predicates that decide which items exist (read once, by addMenus).
  virtual bool hasMenuWidgets();
  virtual bool hasPointRadius();
  virtual bool hasPoints();
  virtual bool hasDifferentLabels();

  // ---- batch runs and detection (ShellBatch.cpp)
  // The shell's forms of a batch request: jobs and lists over the dataset's
  // sources (the runner sees them as IBatchSource).
  using SourceJob = std::function<DataRef(const SourceInfoRef& source)>;
  using SourceListProvider = std::function<std::vector<SourceInfoRef>()>;
  using ApplyBatch = std::function<void(const SourceInfoRef& source, const DataRef& data)>;
  // The one batch run, or null.  Set when a run is made; forgotten by its
  // own finish, or by a dataset change (which stops it first).
  std::shared_ptr<BatchProcess> batchProcess;
  // A run asked for while a scan walks the folder: started by the scan's
  // end while its wait dialog is still up (its Cancel drops the run).
  std::function<void()> batchAfterScan;
  // Starts a run, or, while one exists, shows its dialog and drops the
  // request; while a scan runs, keeps the request for the scan's end
  // behind the scan's wait dialog.  `onBatchStart` runs first in every
  // case.  Every result passes the
  // shell's guard before it is applied (see ShellBatch.cpp).
  void doBatchProcess(SourceJob sourceJob, SourceListProvider sourceFactory = nullptr,
                      BatchProcess::Finish onFinish = nullptr, ApplyBatch applyBatch = nullptr,
                      int maxThreads = 1);
  // The sources of status unknown or unprocessed, in flat order.
  virtual std::vector<SourceInfoRef> getBatchJobs();
  // 1 on the processor; the native pool's thread count with a back end.
  virtual int getMaxThreads();
  virtual void onBatchComplete();
  virtual void doDetection();
  // The detection export into `dir` over every source (`all`) or the
  // browser's selection (ShellDetectionExport.cpp; the menu reaches it
  // through onExportDetection).
  void exportDetection(const std::string& dir, bool all);

  // ---- the compute back-end menu (ShellBackend.cpp)
  // Where the device items get their lists and make their contexts.
  tessel::Accelerator::Source acceleratorSource = tessel::Accelerator::Source::library();
  std::shared_ptr<gm2d::MenuRadioGroup> acceleratorGroup;
  // Appends a separator and the group "CPU Mode", the OpenCL devices, the
  // CUDA devices; answers `menu`.
  gm2d::MenuItemRef createAcceleratorMenu(const gm2d::MenuItemRef& menu);
  void setOpencl(const hostrt::Dyn& platform, const hostrt::Dyn& device);
  void setCudnn(const hostrt::Dyn& device);

  // ---- training exports (ShellExports.cpp; the detection export in
  // ShellDetectionExport.cpp): a dialog each, then the exporter on its
  // worker behind the progress dialog
  virtual void onExportDetection();
  virtual void onExportSubrects(bool doSubs, bool doLabels);
  void exportSubrects(const std::string& mode, const std::string& dir, bool doSubs, bool doLabels);
  virtual void onExportDataset();
  virtual void onExportClasses();
  // The sources of a filter: the selection for "Selected", else all.
  std::vector<SourceInfoRef> exportSources(const std::string& filter);
  void startDatasetExport(DatasetExporter::Args args);

  // ---- datasets: open, scan and rescan (ShellDataset.cpp)
  std::shared_ptr<DirectoryScanner> scanner;  // the current scan; only its end is acted upon
  std::shared_ptr<gm2d::Dialog> scanDialog;   // the scanning dialog while shown
  void onOpenDataset();
  // Reads the catalog (parsed here, its tree built behind "Reading Dataset")
  // and continues in onParsed; a failure is traced and changes nothing.
  virtual void parseDataset(const std::string& path, bool scan, GrouperRef grouper);
  // `catalogWritten`: the catalog file's time when its text was read.
  void onParsed(bool ok, const DatasetRef& next, bool scan, GrouperRef grouper,
                std::optional<std::filesystem::file_time_type> catalogWritten);
  // The one way a dataset comes in: stops the scan, empties the browser,
  // drops the open image without saving, closes the old dataset, then shows
  // the new one (or, with `scan`, rescans its folder).
  virtual void setDataset(const DatasetRef& dataset, bool scan = false, GrouperRef grouper = nullptr);
  SourceInfoRef findFirstSourceInfo(const OptString& id);
  void onCreateDataset();
  void doScanOrRescan(const std::string& folder, GrouperRef grouper, bool forceNew = false);
  void doRescan(const DatasetRef& dataset, GrouperRef grouper);
  void onRescanDataset();
  void onScanFirst();
  void onScanProgress();
  void onScanFinished(const std::shared_ptr<DirectoryScanner>& finished);
  void clearList();
  // Stops a running batch and waits for it, and drops one waiting for a scan.
  void stopBatch();
  // Points the catalog reader's dialog members at this shell.
  void installCatalogSeams();

  // ---- commands over many sources (ShellSourceCommands.cpp).  A run works on
  // one worker behind the progress dialog: each source's labels are loaded,
  // changed and written; one hand-back on the main thread notifies the
  // sources and writes the catalog once.
  using SourceOperation = std::function<void(const SourceInfoRef&)>;
  using ProjectOperation = std::function<void(const ProjectRef&)>;
  // Chooses the sources by filter ("Selected" by default, "Unverified",
  // "All") and asks "Apply to N items?" when there are two or more.
  void applyToSource(SourceOperation perSource, ProjectOperation perOpenImage = nullptr,
                     const std::optional<std::string>& title = std::nullopt,
                     const std::optional<std::string>& which = std::nullopt);
  // Runs over the list; the open image goes to `perOpenImage` when given.
  void applyToSourceList(std::vector<SourceInfoRef> list, SourceOperation perSource,
                         ProjectOperation perOpenImage, const std::string& title);
  // The go-on flag of the multi-source run still working, when there is
  // one: a quit asked for meanwhile stops the run and waits for its
  // hand-back, which reports its end here after writing the catalog.
  std::weak_ptr<std::atomic<bool>> sourceRunGoing;
  void sourceRunEnded(const std::atomic<bool>* going);
  virtual void onSourceStatus(int status);
  virtual void onSourceUse(int use);
  // "N label files could not be written" under the title; nothing for 0.
  // The end of every run that writes many label files says so.
  static void showUnwrittenLabelFiles(const std::string& title, int count);

  // ---- polygon label commands (ShellPolygonCommands.cpp)
  void clearLabel(const std::string& filter, int category);
  void autoDirections(const std::string& filter, int category);
  virtual void onClearTesting(const std::string& filter);
  // The "Clear Label" and "Auto Directions" dialogs.
  virtual void onClearLabel();
  virtual void onAutoDirections();
  // From any thread: the polygons become one undo step of the open image
  // when it is that source's; otherwise they are dropped with a trace.
  void asyncAddPoly(const SourceInfoRef& source, PolyListRef polygons, int category, bool replace,
                    const std::string& stepName = "Set Polygons");
  // The category of test polygons and the type of test text labels; below 0: none.
  virtual int getTestPolyId();
  virtual int getTestTextId();

  // ---- image classes and select-by (ShellClasses.cpp)
  virtual std::optional<std::vector<std::string>> getImageClasses();
  virtual bool wantSelectyBy();
  // The "Select By" dialog; "Ok" hands its values to the browser.
  virtual void selectBy();
  // The class of the multiple selection (asked first) or of the open image.
  void setImageClass(const std::string& name);
  void applyClass(const std::vector<SourceInfoRef>& list, const std::string& name);

  // ---- the count report (ShellReport.cpp)
  bool isReportReady();
  std::vector<std::vector<std::string>> getReport();
  // The CSV text of the rows under the header, lines joined by LF.
  static std::string reportText(const std::vector<std::vector<std::string>>& rows);
  void doExport();
  void doExportName(const std::optional<std::string>& path);
  // The save dialog of the report.
  void askReportPath();
  // Ends the report's wait (when its dialog is still up) and, when an
  // export waits, asks for the path.
  void finishReportWait();
  // Shows "<title> Is Scanning" in `scanDialog` (a rescan's wait, the
  // report's wait); `scanDialog` is cleared however it closes.
  void showScanDialog();
  // Shows the running batch's dialog and answers true while a batch runs.
  virtual bool showRunningBatch();
  // ---- dataset backup (ShellBackup.cpp)
  // Asks for the target ("No data are loaded" without sources), then backs up.
  virtual void onBackupDataset(bool withImages);
  // Writes the archive on a worker behind the progress dialog, whose Cancel
  // stops it before the next source; the target changes only when complete.
  void backupDataset(const std::optional<std::string>& filename, bool withImages);

  // ---- About and Properties (ShellAbout.cpp)
  virtual void onAbout();
  // An image widget with the logo, drawn at the skin's scale.
  std::shared_ptr<gm2d::Widget> createAboutIcon();
  virtual double getIconScale();
  virtual void onProperties();

 private:
  std::shared_ptr<PendryApp> self() { return std::static_pointer_cast<PendryApp>(ref()); }
  std::weak_ptr<PendryApp> weakSelf() { return self(); }
  void useKernelCache();
  void buildCentrePane();
  // The open step of doLoadProject, run now or from the close dialog.
  // `adopted`: the source's own dataset, which becomes the shell's (none:
  // the open dataset stays).
  void openProject(const SourceInfoRef& source, const nme::BitmapDataRef& image, const DatasetRef& adopted);
  // Runs an open step, tracing its failure and its stack.
  static void guardedOpen(const std::function<void()>& step);
  // Menu builders (ShellMenus.cpp).
  void addFileMenu(gm2d::MenuBar& bar);
  void addEditMenu(gm2d::MenuBar& bar);
  void addSourceMenu(gm2d::MenuBar& bar);
  void addViewMenu(gm2d::MenuBar& bar);
  void addTrainMenu(gm2d::MenuBar& bar);
  // The end of a run, bound to that run (ShellBatch.cpp).
  void endRun(const std::shared_ptr<BatchProcess>& run);
  // Whether a finished job's result may replace its source's labels.
  bool mayApplyBatchResult(const SourceInfoRef& source);
  // While the open dataset's own catalog is read again: the label files
  // batch results were stored in since the file was read.
  std::optional<std::vector<std::string>> storedWhileCatalogRead_;
  // The fresh dataset's sources among them, and those whose label file was
  // written after `catalogWritten`, take their summary from their label
  // files again.
  void takeLabelFilesTheCatalogIsBehind(const DatasetRef& fresh,
                                        std::optional<std::filesystem::file_time_type> catalogWritten);
  // The back-end item that holds the mark after the last good choice.
  std::weak_ptr<gm2d::MenuItem> acceleratorChoice_;

  std::shared_ptr<LabelInfoList> categories_;
  // Set while a tool switch has the label list bring back its category:
  // that category becomes current without relabelling the selection.
  bool followingTool_ = false;
  // The last failures of the open image's label file and of the catalog
  // shown in the status bar; taken back (the tool's hint shown again) when
  // the file is written after all and the status bar still shows them.
  std::string shownSaveFailure_, shownCatalogFailure_;
  void takeBackFailure(std::string& shown);
  // The unsaved-edits question of a quit request, while it shows.
  std::weak_ptr<gm2d::Dialog> exitQuestion_;
  // Writes a changed catalog and closes the window.  A batch run is
  // stopped first, and results it delivers afterwards are not stored
  // (`closing_`): the main loop's last turn still runs the jobs queued by
  // then, and a label file written there was ahead of the catalog for good.
  void quit();
  bool closing_ = false;
  // Quits, or while a multi-source run works stops it and quits at its end
  // (a second request quits at once).
  void quitAfterSourceRun();
  bool quitPending_ = false;
  std::string windowTitle_;
  nme::ListenerHandle firstRender_;
};

}  // namespace pnd
