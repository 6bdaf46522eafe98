// The browser's tests: the headless stage at skin scale 1, a clean dataset
// model, a tree builder, and a fake image cache that records what the
// browser asks of it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "platform/nme/MainThread.h"
#include "pnd/Thumbnail.h"
#include "pnd/browser/SourceView.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/shell/PendryApp.h"
#include "support/ToolkitFixture.h"
#include "tests/platform/nme/FailureRecorder.h"

namespace browsertest {

// The fill of a selected source tile, and a row's height at skin scale 1.
inline constexpr uint32_t selectedFill = 0xFFFFFFE0u;
inline constexpr int rowHeight = 48;

// What the browser asked of the image cache.
struct FakeCache {
  std::vector<std::string> pings;
  std::vector<pnd::CacheSourceRef> requests;
  // Fills every request at once with a white image, as the cache's hand-over does.
  bool fillAtOnce = false;

  void attach(pnd::SourceView& view) {
    view.cache.ping = [this](std::string_view reason) { pings.emplace_back(reason); };
    view.cache.request = [this](const pnd::CacheSourceRef& s) {
      requests.push_back(s);
      if (fillAtOnce) handOver(*s, 0xFFFFFFFF);
    };
  }
  // The cache's hand-over: the loaded pixels into the thumbnail, then the watcher.
  static void handOver(pnd::CacheSource& s, uint32_t argb) {
    auto t = s.thumb();
    auto loaded = nme::BitmapData::create(t->width(), t->height(), false, argb);
    s.setThumb(loaded);
  }
};

// A tree of groups and sources, built in display order.
struct TreeBuilder {
  pnd::DatasetRef ds = pnd::Dataset::create(std::nullopt, std::nullopt, false);

  pnd::GroupRef group(const pnd::GroupRef& parent, const std::string& name, bool expanded = true) {
    const pnd::GroupRef& p = parent ? parent : ds->root;
    auto g = pnd::GroupInfo::create(ds, p, name);
    p->children.push_back(g);
    g->set_isExpanded(expanded);
    return g;
  }
  pnd::SourceRef source(const pnd::GroupRef& parent, const std::string& name, int status = 0, int count = 0) {
    const pnd::GroupRef& p = parent ? parent : ds->root;
    auto s = pnd::SourceInfo::create({.dataset = ds, .parent = p, .imageName = name + ".jpg"});
    s->defaultStatus = status;
    s->defaultCount = count;
    p->children.push_back(s);
    ds->flatSources.push_back(s);
    return s;
  }
};

class BrowserTest : public gm2d::testing::ToolkitTest {
 protected:
  BrowserTest() { hostWidth = 300, hostHeight = 600; }

  void SetUp() override {
    ToolkitTest::SetUp();
    nme::pollMainThreadJobs();
    pnd::ItemInfo::resetIdAlloc();
    pnd::SourceInfo::resetStatics();
    pnd::Dataset::resetStatics();
    auto& q = pnd::SourceInfo::queues();
    q.queueThumbnail = [](const pnd::CacheSourceRef&) {};
    q.dropThumbnail = [](const pnd::CacheSource*) {};
    q.queueLabels = [](const pnd::SourceRef&) {};
    q.dropLabels = [](const pnd::SourceInfo*) {};
  }
  void TearDown() override {
    if (view) view->setDataset(nullptr);
    view.reset();
    tree.reset();
    nme::pollMainThreadJobs();
    pnd::SourceInfo::resetStatics();
    pnd::Dataset::resetStatics();
    ToolkitTest::TearDown();
    EXPECT_TRUE(failures.handled.empty()) << failures.handled.front();
  }

  // Thumbnails of 52 by 40, as the shell makes them.
  static void withThumbnails() {
    pnd::SourceInfo::thumbFactory = [] { return pnd::Thumbnail::create(52, 40); };
  }

  // A browser of w by h on the stage, bound to the tree.
  void makeBrowser(double w = 300, double h = 600) {
    view = pnd::SourceView::create([this](const pnd::SourceInfoRef& s) { opened.push_back(s); });
    cache.attach(*view);
    stage->addChild(view);
    view->getLayout()->setRect(0, 0, w, h);
    view->setDataset(tree->ds);
  }

  // The row each active tile shows, by row.
  std::vector<int> activeRows() const {
    std::vector<int> rows;
    for (auto& [row, tile] : view->active()) rows.push_back(row);
    return rows;
  }
  // The rows painted with the selected fill in the next frame.
  std::set<int> highlightedRows() {
    host->step();
    std::set<int> rows;
    for (int r = 0; r < static_cast<int>(view->rows()->size()); ++r)
      if (host->pixels()->getPixel32(290, r * rowHeight + 24) == selectedFill) rows.insert(r);
    return rows;
  }
  // Every tile made so far sits in exactly one of the active map and the pools.
  void expectEachTileOnce() const {
    size_t total = view->active().size() + view->spareSource().size() + view->spareGroup().size();
    EXPECT_EQ(total, size_t(view->sourceTilesMade() + view->groupTilesMade()));
    std::set<const void*> seen;
    for (auto& [row, tile] : view->active()) EXPECT_TRUE(seen.insert(tile.get()).second);
    for (auto& t : view->spareSource()) EXPECT_TRUE(seen.insert(t.get()).second);
    for (auto& t : view->spareGroup()) EXPECT_TRUE(seen.insert(t.get()).second);
  }

  nme::testing::FailureRecorder failures;
  std::unique_ptr<TreeBuilder> tree = std::make_unique<TreeBuilder>();
  FakeCache cache;
  std::shared_ptr<pnd::SourceView> view;
  std::vector<pnd::SourceInfoRef> opened;
};

// A browser test that keeps the trace lines written during the case, with
// the helpers that read them and the names of source lists.
class TracedBrowserTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    savedSink_ = corvane::io::setTraceSink([this](const std::string& line) { traces.push_back(line); });
  }
  void TearDown() override {
    corvane::io::setTraceSink(savedSink_);
    BrowserTest::TearDown();
  }
  static std::vector<std::string> names(const std::vector<pnd::SourceInfoRef>& sources) {
    std::vector<std::string> out;
    for (auto& s : sources) out.push_back(s->name().value_or("?"));
    return out;
  }
  bool traced(const std::string& text) const {
    for (auto& line : traces)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> traces;

 private:
  corvane::io::TraceSink savedSink_;
};

}  // namespace browsertest
