#pragma once
// The shell on FrameFixture's headless 800 by 600 window, with recording
// stand-ins for the view, the browser, the label list and the class-wide
// links, and a test application whose hooks record when they are asked.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/TwoPhase.h"
#include "platform/io/Trace.h"
#include "platform/nme/Sys.h"
#include "pnd/View.h"
#include "pnd/browser/LabelView.h"
#include "pnd/browser/SourceView.h"
#include "pnd/shell/PendryApp.h"
#include "pnd/shell/ShellLinks.h"
#include "tests/platform/gm2d/FrameFixture.h"

namespace pnd::testing {

// Every recorded call, in order, shared by the stand-ins and the shell.
inline std::vector<std::string>& calls() {
  // A local static in an inline function is a single object for the whole program, so every source
  // file that includes this header appends to the same log. It outlives a test, which is why SetUp
  // clears it.
  static std::vector<std::string> log;
  return log;
}
inline void note(const std::string& what) { calls().push_back(what); }

class RecordingView : public View {
 public:
  using View::View;
  // Clearing and rebuilding are counted here and left out of the shared log, so they do not
  // disturb comparisons of call order.
  int clearCount = 0, rebuildCount = 0;
  // Holds null projects too, and an entry is added before the base class runs. A project refused
  // through failOpen is not recorded.
  std::vector<ProjectRef> projects;
  void setSize(int w, int h) override {
    note("view.setSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
    View::setSize(w, h);
  }
  void setMode(const std::string& mode) override {
    note("view.setMode(" + mode + ")");
    View::setMode(mode);
  }
  void setLabelInfo(const LabelInfoList& categories) override {
    note("view.setLabelInfo");
    View::setLabelInfo(categories);
  }
  bool clearSelection(bool redraw) override {
    ++clearCount;
    return View::clearSelection(redraw);
  }
  // The base class is not called, so a rebuild is counted without being carried out.
  void rebuild() override { ++rebuildCount; }
  bool failOpen = false;  // showing a project fails
  void setProject(const ProjectRef& project) override {
    // Null gets through even with failOpen set, so the view can still be emptied after a failed
    // open.
    if (failOpen && project) throw std::runtime_error("cannot show the image");
    projects.push_back(project);
    View::setProject(project);
  }
  // This hook and the next are noted without passing the call on to View.
  void onDelete() override { note("view.onDelete"); }
  void onLabelInfo(const LabelInfo& info) override { note("view.onLabelInfo(" + info.name + ")"); }
};

class RecordingLabelView : public LabelView {
 public:
  RecordingLabelView(const LabelInfoList& categories, OnChoice onChoice) : LabelView(categories, std::move(onChoice)) {}
  void setLabelInfo(const LabelInfoList& categories) override {
    note("labelView.setLabelInfo");
    LabelView::setLabelInfo(categories);
  }
  void setMode(const std::string& mode) override {
    note("labelView.setMode(" + mode + ")");
    LabelView::setMode(mode);
  }
  // Opens the base class's own list to tests by reference, so it shows what the label view holds
  // at that moment.
  const LabelInfoList& given() const { return categories_; }
};

// The hooks' answers a test application gives.
struct Answers {
  bool showLabelView = true;
  bool hasProcessingRect = false;
  bool hasProcessingCircle = false;
  std::optional<bool> hasTextLabels;  // none: the shell's own answer
};

class TestShell : public PendryApp {
 public:
  // Static, so that a test can choose the answers before build constructs the shell. SetUp puts
  // the defaults back for each test.
  static inline Answers answers;
  using PendryApp::PendryApp;

  // The cast is unchecked and holds because createView below makes a RecordingView. The label
  // view's cast relies on createLabelView in the same way, and a null pointer stays null.
  std::shared_ptr<RecordingView> recordingView() const { return std::static_pointer_cast<RecordingView>(view); }
  std::shared_ptr<RecordingLabelView> recordingLabels() const {
    return std::static_pointer_cast<RecordingLabelView>(labelView);
  }
  std::function<void(const std::string&)> onParse;  // parseDataset's behaviour

  // The comma operator logs the call first and then returns the right-hand value, which keeps such
  // hooks to one line.
  gm2d::Skin& createSkin() override { return note("createSkin"), PendryApp::createSkin(); }
  bool showLabelView() override { return note("showLabelView"), answers.showLabelView; }
  bool hasTextLabels() override {
    note("hasTextLabels");
    return answers.hasTextLabels ? *answers.hasTextLabels : PendryApp::hasTextLabels();
  }
  void createAppMenus(const std::shared_ptr<gm2d::MenuBar>&) override { note("createAppMenus"); }
  bool hasProcessingRect() override { return note("hasProcessingRect"), answers.hasProcessingRect; }
  bool hasProcessingCircle() override { return note("hasProcessingCircle"), answers.hasProcessingCircle; }
  std::shared_ptr<View> createView(const LabelInfoList& categories) override {
    note("createView");
    return View::create<RecordingView>(*this, categories);
  }
  std::shared_ptr<SourceView> createSourceView() override {
    note("createSourceView");
    return PendryApp::createSourceView();
  }
  std::shared_ptr<LabelView> createLabelView(const LabelInfoList& categories) override {
    note("createLabelView");
    // A choice in the label view comes back through this shell's onLabelInfo and is therefore
    // logged. The callback holds a plain this, so it must not run once the shell is gone.
    return LabelView::make<RecordingLabelView>(categories, [this](const LabelInfoRef& c) { onLabelInfo(c); });
  }
  nme::DisplayObjectRef createNavPane() override { return note("createNavPane"), PendryApp::createNavPane(); }
  std::string getTitle() override { return note("getTitle"), PendryApp::getTitle(); }
  void updateStatus() override {
    note("updateStatus");
    PendryApp::updateStatus();
  }
  void onLabelInfo(const LabelInfoRef& category) override {
    note("onLabelInfo(" + (category ? category->name : std::string("null")) + ")");
    PendryApp::onLabelInfo(category);
  }
  void onMode(const std::string& mode) override {
    note("onMode(" + mode + ")");
    PendryApp::onMode(mode);
  }
  bool realParse = false;  // parseDataset reads the catalog for real
  // With neither onParse nor realParse set, the call is logged and nothing is read. The log entry
  // is built before the grouper is moved away; a call without one reads like
  // "parseDataset(/a/b.crvs,false,null)".
  void parseDataset(const std::string& path, bool scan, GrouperRef grouper) override {
    note("parseDataset(" + path + "," + (scan ? "true" : "false") + "," + (grouper ? "grouper" : "null") + ")");
    if (onParse) onParse(path);
    if (realParse) PendryApp::parseDataset(path, scan, std::move(grouper));
  }
  bool realExit = false;  // onExit does the shell's own quitting too
  void onExit() override {
    note("onExit");
    if (realExit) PendryApp::onExit();
  }
  bool failDialog = false;  // showing the failure dialog fails
  void showFailureReport(const std::string& report) override {
    // Throws before the base class is reached, so no dialog is opened.
    if (failDialog) throw std::runtime_error("no dialog today");
    PendryApp::showFailureReport(report);
  }
  // Noted without running the shell's own check.
  void checkReport() override { note("checkReport"); }
};

class ShellTest : public gm2d::testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    calls().clear();
    TestShell::answers = {};
    PendryApp::editable = true;
    View::allowSelect = true;
    View::digitize = false;
    setArgs({});
    savedLinks_ = SavedLinks::take();
    ShellLinks::setKernelCacheDir = [](const std::string& folder) { note("setKernelCacheDir(" + folder + ")"); };
    ShellLinks::defaultCacheDir = [this] {
      note("defaultCacheDir");
      // Read at the time of the call, so a test can set cacheDirError after SetUp and before
      // build.
      if (!cacheDirError.empty()) throw std::runtime_error(cacheDirError);
      return std::string("/tmp/cache");
    };
    // This link and the two after it keep the function they are given, so a test can call it
    // itself in place of the cache or the loader.
    ShellLinks::setThumbFactory = [this](ShellLinks::ThumbFactory f) {
      note("setThumbFactory");
      thumbFactory = std::move(f);
    };
    ShellLinks::setCacheUpdate = [this](ShellLinks::Callback c) {
      note("setCacheUpdate");
      cacheUpdate = std::move(c);
    };
    ShellLinks::setLoaderUpdate = [this](ShellLinks::Callback c) {
      note("setLoaderUpdate");
      loaderUpdate = std::move(c);
    };
    // Every line goes into traces, but just the missing label warning also enters the call log,
    // where its place among the other calls can be checked. The previous sink is returned and kept
    // for TearDown.
    savedSink_ = corvane::io::setTraceSink([this](const std::string& line) {
      traces.push_back(line);
      if (line.find("Warning: missing label") != std::string::npos) note("trace: Warning: missing label");
    });
  }
  void TearDown() override {
    dropShell();
    corvane::io::setTraceSink(savedSink_);
    savedLinks_.putBack();
    setArgs({});
    nme::setFailureHandler(nullptr);
    PendryApp::editable = true;
    View::allowSelect = true;
    FrameTest::TearDown();
  }

  // The program name takes the first place, so one word gives a count of 2. Taking words by value
  // keeps the strings behind the pointers alive throughout the call.
  static void setArgs(std::vector<std::string> words) {
    std::vector<const char*> argv{"Corvane"};
    for (auto& w : words) argv.push_back(w.c_str());
    nme::Sys::setArgs(int(argv.size()), argv.data());
  }

  // Takes the shell off the window and lets it go.
  void dropShell() {
    gm2d::closeAllDialogs();
    gm2d::Screen::setCurrent(nullptr);
    // The parent holds a reference of its own, so resetting the member alone would leave the shell
    // on the window.
    if (shell && shell->parent()) shell->parent()->removeChild(shell);
    shell.reset();
  }

  // An empty name gives a null entry that still uses up an id: {"a", "", "c"} yields id 0, null
  // and id 2.
  static std::shared_ptr<LabelInfoList> categories(std::vector<std::string> names) {
    auto list = std::make_shared<LabelInfoList>();
    int id = 0;
    for (auto& n : names) {
      list->push_back(n.empty() ? nullptr : LabelInfo::make(n, LabelType::LabelPoint, 0x00FF00, id));
      ++id;
    }
    return list;
  }

  std::shared_ptr<TestShell> build(std::shared_ptr<LabelInfoList> cats) {
    shell = gm2d::create<TestShell>(cats, true);
    return shell;
  }

  // Matches text anywhere within a traced line, so part of a message is enough.
  bool traced(const std::string& text) const {
    for (auto& l : traces)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::shared_ptr<TestShell> shell;
  std::vector<std::string> traces;
  std::string cacheDirError;
  // These stay empty until the matching link is called.
  ShellLinks::ThumbFactory thumbFactory;
  ShellLinks::Callback cacheUpdate, loaderUpdate;

 private:
  // The links as the program has them, put back after each test.
  struct SavedLinks {
    decltype(ShellLinks::setKernelCacheDir) setKernelCacheDir;
    decltype(ShellLinks::defaultCacheDir) defaultCacheDir;
    decltype(ShellLinks::setThumbFactory) setThumbFactory;
    decltype(ShellLinks::setCacheUpdate) setCacheUpdate;
    decltype(ShellLinks::setLoaderUpdate) setLoaderUpdate;
    static SavedLinks take() {
      // The order must follow the member declarations above, since the values are assigned by
      // position.
      return {ShellLinks::setKernelCacheDir, ShellLinks::defaultCacheDir, ShellLinks::setThumbFactory,
              ShellLinks::setCacheUpdate, ShellLinks::setLoaderUpdate};
    }
    void putBack() const {
      ShellLinks::setKernelCacheDir = setKernelCacheDir;
      ShellLinks::defaultCacheDir = defaultCacheDir;
      ShellLinks::setThumbFactory = setThumbFactory;
      ShellLinks::setCacheUpdate = setCacheUpdate;
      ShellLinks::setLoaderUpdate = setLoaderUpdate;
    }
  };
  SavedLinks savedLinks_;
  corvane::io::TraceSink savedSink_;
};

}  // namespace pnd::testing
