/*
 * Gives exporter tests real images on disk, label data they can edit in memory, and a way to wait
 * for a run. makeSources comes first, since addPoly, addText and data work on the sources it
 * builds. pumpUntil runs main-thread jobs until the test's condition holds, after which the
 * written files and collected trace lines can be checked. The statics of SourceInfo and Dataset
 * are reset before and after a test, so state kept there does not pass to the next.
 */
#pragma once
// Sources over images made in a temporary folder, label data set in memory
// (the exporters read it through `loadData`), runs waited for with a
// bounded pump of the main-thread queue, and written files read back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/MainThread.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "pnd/labels/Data.h"
#include "pnd/support/DatasetFolder.h"
#include "tests/platform/gm2d/FrameFixture.h"

namespace pnd::exporttest {

inline PolygonRef polygon(std::vector<std::pair<double, double>> points) {
  auto p = std::make_shared<Polygon>();
  for (auto [x, y] : points) p->push_back(nme::Point::make(x, y));
  return p;
}

class ExportTest : public gm2d::testing::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    SourceInfo::resetStatics();
    Dataset::resetStatics();
    // The sink captures this, so the earlier one is kept and put back in TearDown, before the
    // fixture is gone.
    savedSink_ = corvane::io::setTraceSink([this](const std::string& line) { traces.push_back(line); });
  }
  void TearDown() override {
    corvane::io::setTraceSink(savedSink_);
    FrameTest::TearDown();
    SourceInfo::resetStatics();
    Dataset::resetStatics();
  }

  // Sources over images of the given sizes (a gradient, so crops can be
  // told apart), each with label data in memory.
  void makeSources(std::vector<pndtest::SourceSpec> specs, const std::string& format = "jpg") {
    // A second call in one test replaces folder, out and sources, but leaves the collected traces
    // in place.
    folder = std::make_unique<pndtest::DatasetFolder>(specs, pndtest::DatasetOptions{.labelExt = ".pndi",
                                                                                     .imageFormat = format});
    out = folder->folder() + "/out";
    std::filesystem::create_directory(out);
    sources.clear();
    for (size_t i = 0; i < specs.size(); ++i) {
      auto image = nme::BitmapData::create(specs[i].width, specs[i].height, false, 0xFF000000);
      // Red is x * 3 and blue y * 3, both cut to eight bits, so the ramp starts over at 86: 258
      // becomes 2.
      for (int y = 0; y < specs[i].height; ++y)
        for (int x = 0; x < specs[i].width; ++x) image->setPixel32(x, y, 0xFF000000u | uint32_t((x * 3) & 0xFF) << 16 | uint32_t((y * 3) & 0xFF));
      image->save(folder->images[i], format == "png" ? "png" : "jpg", 1.0);
      sources.push_back(SourceInfo::create({.imageName = folder->images[i], .dataPath = folder->labelFiles[i]}));
      ASSERT_TRUE(sources.back()->loadData());
    }
  }
  DataRef data(size_t i) { return sources.at(i)->loadData(); }
  void addPoly(size_t i, int type, std::vector<std::pair<double, double>> points) {
    DataRef d = data(i);
    if (!d->polys) d->polys = std::make_shared<PolyList>();
    if (!d->polyTypes) d->polyTypes = std::make_shared<IntList>();
    // polys and polyTypes run in parallel: both grow here, so that a polygon and its type share an
    // index.
    d->polys->push_back(polygon(std::move(points)));
    d->polyTypes->push_back(type);
  }
  void addText(size_t i, double x, double y, const std::string& text) {
    DataRef d = data(i);
    if (!d->textPoints) d->textPoints = std::make_shared<TextPointList>();
    d->textPoints->push_back(TextPoint::make(x, y, text));
  }

  // Runs main-thread jobs until `done` holds (bounded), then the rest.
  void pumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      host->pump();
      nme::waitForMainThreadJobs(0.02);
    }
    // On a timeout ASSERT_TRUE leaves just this helper; the test body goes on with the failure
    // recorded.
    ASSERT_TRUE(done());
    nme::pollMainThreadJobs();
  }

  static std::string readText(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so absence has to be checked with
    // exists.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static nme::BitmapDataRef readImage(const std::string& path) {
    auto b = nme::BitmapData::load(path);
    EXPECT_TRUE(b) << path;
    return b;
  }
  // The files of a folder (names only), sorted.
  static std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    // Subfolders are listed too, hence "masks" among expected names; the iterator's order is
    // unspecified, so the names are sorted.
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool traced(const std::string& text) const {
    for (auto& l : traces)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<pndtest::DatasetFolder> folder;
  std::string out;
  std::vector<SourceInfoRef> sources;
  std::vector<std::string> traces;

 private:
  corvane::io::TraceSink savedSink_;
};

}  // namespace pnd::exporttest
