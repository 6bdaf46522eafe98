#pragma once
// The shell with a dataset of real sources for the commands over many
// images: progress values and the batch seam recorded, runs waited for with
// a bounded pump of the main queue, label files read back as stored.

#include <atomic>
#include <chrono>
#include <set>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gm2d/DialogTesting.h"
#include "platform/gm2d/PanelMemory.h"
#include "platform/io/ReplaceFile.h"
#include "platform/nme/MainThread.h"
#include "pnd/browser/SourceView.h"
#include "tests/pnd/shell/ImageShellFixture.h"

namespace pnd::testing {

class CommandShell : public TestShell {
 public:
  using TestShell::TestShell;
  std::vector<int> progressValues;
  bool batchRunning = false;
  int batchShown = 0;
  void setProgress(int value) override {
    progressValues.push_back(value);
    PendryApp::setProgress(value);
  }
  void checkReport() override { PendryApp::checkReport(); }
  // batchRunning stands for a run; otherwise the shell's own answer.
  bool showRunningBatch() override {
    if (!batchRunning) return PendryApp::showRunningBatch();
    ++batchShown;
    return true;
  }
};

class CommandShellTest : public ImageShellTest {
 protected:
  void SetUp() override {
    ImageShellTest::SetUp();
    gm2d::setPanelMemory(nullptr);
  }
  void TearDown() override {
    finishRuns();
    gm2d::setPanelMemory(nullptr);
    corvane::io::testing::setReplaceHook(nullptr);
    ImageShellTest::TearDown();
  }

  std::shared_ptr<CommandShell> buildCommandShell(std::vector<std::string> names = {"a"}) {
    shell = gm2d::create<CommandShell>(categories(std::move(names)), true);
    return commandShell();
  }
  std::shared_ptr<CommandShell> commandShell() const { return std::static_pointer_cast<CommandShell>(shell); }

  // n sources "s0"..., the first `withFiles` of them with label files.
  void makeSources(int n, int withFiles = 0) {
    std::vector<pndtest::SourceSpec> specs;
    for (int i = 0; i < n; ++i) specs.push_back({.name = "s" + std::to_string(i), .labelFile = i < withFiles});
    folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi"});
    if (!shell) buildCommandShell();
    dataset = Dataset::create(std::nullopt, folder->images, false);
    shell->dataset = dataset;
    shell->srcView->setDataset(dataset);
    host->step();
  }
  void selectAll() {
    std::set<int> ids;
    for (auto& s : dataset->getSourceList()) ids.insert(s->id());
    shell->srcView->setSelection(ids);
  }
  // Clicks the source's tile in the browser through the stage; with Ctrl
  // held the tile joins or leaves the multiple selection.
  void clickTile(int i, nme::KeyModifiers mods = {}) {
    host->step();
    for (const auto& [row, tile] : shell->srcView->active()) {
      SourceTile* t = tile->asSourceTile();
      if (!t || t->source() != source(i)) continue;
      const nme::Point p = t->localToGlobal(nme::Point(20, 20));
      host->mouse("mouseDown", p.x, p.y, mods);
      host->mouse("mouseUp", p.x, p.y, mods);
      return;
    }
    ADD_FAILURE() << "no tile shows s" << i;
  }
  void ctrlClickTiles(const std::vector<int>& indices) {
    for (int i : indices) clickTile(i, {.ctrl = true});
  }
  void select(std::vector<int> indices) {
    std::set<int> ids;
    for (int i : indices) ids.insert(source(i)->id());
    shell->srcView->setSelection(ids);
  }

  // Runs main-thread jobs until `done` holds (bounded).
  // Waits for the running command's hand-back (it closes the progress dialog).
  void waitForRun() {
    pumpUntil([&] { return !shell->progress; });
    nme::pollMainThreadJobs();
  }
  void finishRuns() {
    if (shell && shell->progress) waitForRun();
  }

  // A polygon of that category, and a text point, added to source i's labels.
  void addPoly(int i, int type, const std::vector<std::pair<double, double>>& points) {
    DataRef d = source(i)->loadData();
    if (!d->polys) d->polys = std::make_shared<PolyList>();
    if (!d->polyTypes) d->polyTypes = std::make_shared<IntList>();
    auto poly = std::make_shared<Polygon>();
    for (auto [x, y] : points) poly->push_back(nme::Point::make(x, y));
    d->polys->push_back(poly);
    d->polyTypes->push_back(type);
  }
  void addText(int i, double x, double y, const std::string& text) {
    DataRef d = source(i)->loadData();
    if (!d->textPoints) d->textPoints = std::make_shared<TextPointList>();
    d->textPoints->push_back(TextPoint::make(x, y, text));
  }

  // The label file as stored; none when there is no file.
  DataRef stored(int i) const {
    if (!labelFileWritten(i)) return nullptr;
    return Data::fromJson(source(i)->getDataPath());
  }
  size_t catalogWrites() const { return dataset->catalogRequests.size(); }
};

// A shell test with the Train menu shown; the view's y direction, which
// its exports follow, goes back to down after each test.
class TrainingShellTest : public CommandShellTest {
 protected:
  void SetUp() override {
    CommandShellTest::SetUp();
    PendryApp::showTraining = true;
  }
  void TearDown() override {
    CommandShellTest::TearDown();
    PendryApp::showTraining = false;
    View::invertY = false;
  }
};

// Blocks a worker inside an operation until the test lets it go.
struct Gate {
  std::atomic<bool> entered{false}, open{false};
  void pass() {
    entered = true;
    for (int i = 0; i < 5000 && !open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool waitEntered() {
    for (int i = 0; i < 5000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return entered.load();
  }
};

}  // namespace pnd::testing
