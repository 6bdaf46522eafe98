#pragma once
// A test shell whose menu-reached operations record their arguments, over
// a view that records the view operations, and the answers a test gives to
// the shell's predicates.  Used by the menu, batch and back-end tests.

#include <string>
#include <vector>

#include "tests/pnd/shell/ShellFixture.h"

namespace pnd::testing {

class SpyView : public RecordingView {
 public:
  using RecordingView::RecordingView;
  void onDeleteByLabel() override { note("view.onDeleteByLabel"); }
  void selectNextPolygon(int direction) override { note("view.selectNextPolygon(" + std::to_string(direction) + ")"); }
  void selectAllBut(const std::string& name) override { note("view.selectAllBut(" + name + ")"); }
  void rollPolygon() override { note("view.rollPolygon"); }
  void setSolidPoly(bool on) override { note(std::string("view.setSolidPoly(") + (on ? "true" : "false") + ")"); }
  void setShowUp(bool on) override { note(std::string("view.setShowUp(") + (on ? "true" : "false") + ")"); }
  void setShowInstanceMap(bool on) override {
    note(std::string("view.setShowInstanceMap(") + (on ? "true" : "false") + ")");
  }
};

// What the spy shell answers beyond TestShell's answers.
struct SpyAnswers {
  bool hasPointRadius = false;
  bool imageClasses = false;  // getImageClasses answers a list
  bool appMenu = false;       // createAppMenus adds a "Process" menu
};

class SpyShell : public TestShell {
 public:
  static inline SpyAnswers spy;
  using TestShell::TestShell;

  static std::string flag(bool b) { return b ? "true" : "false"; }

  std::shared_ptr<View> createView(const LabelInfoList& categories) override {
    note("createView");
    return View::create<SpyView>(*this, categories);
  }
  void createAppMenus(const std::shared_ptr<gm2d::MenuBar>& bar) override {
    note("createAppMenus");
    if (!spy.appMenu) return;
    auto process = gm2d::MenuItem::create("Process");
    addMenu(process, "Run Detector", "lightning.png", act(&PendryApp::doDetection));
    bar->add(process);
  }
  bool hasPointRadius() override { return spy.hasPointRadius; }
  std::optional<std::vector<std::string>> getImageClasses() override {
    if (!spy.imageClasses) return std::nullopt;
    return std::vector<std::string>{"Open", "Capped"};
  }
  void onSaveNext(int status) override { note("onSaveNext(" + std::to_string(status) + ")"); }
  void onSourceStatus(int status) override { note("onSourceStatus(" + std::to_string(status) + ")"); }
  void onSourceUse(int use) override { note("onSourceUse(" + std::to_string(use) + ")"); }
  void onBackupDataset(bool withImages) override { note("onBackupDataset(" + flag(withImages) + ")"); }
  void onExportSubrects(bool doSubs, bool doLabels) override {
    note("onExportSubrects(" + flag(doSubs) + "," + flag(doLabels) + ")");
  }
  void onClearTesting(const std::string& filter) override { note("onClearTesting(" + filter + ")"); }
  void setSmooth(bool on) override {
    note("setSmooth(" + flag(on) + ")");
    TestShell::setSmooth(on);
  }
  void onBatchStart() override { note("onBatchStart"); }
  void onBatchComplete() override {
    note("onBatchComplete");
    TestShell::onBatchComplete();
  }
};

// The shell tests with the spy shell, built with or without grouping.
class SpyShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    SpyShell::spy = {};
  }
  void TearDown() override {
    ShellTest::TearDown();
    SpyShell::spy = {};
  }
  std::shared_ptr<SpyShell> buildSpy(std::shared_ptr<LabelInfoList> cats, bool groupSource = false) {
    auto built = gm2d::create<SpyShell>(cats, true, groupSource);
    shell = built;
    return built;
  }
  std::shared_ptr<SpyView> spyView() const { return std::static_pointer_cast<SpyView>(shell->view); }
  // The calls recorded since `from`.
  static std::vector<std::string> callsSince(size_t from) {
    return std::vector<std::string>(calls().begin() + long(std::min(from, calls().size())), calls().end());
  }
};

}  // namespace pnd::testing
