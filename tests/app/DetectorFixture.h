#pragma once
// The started application with the fixture networks in place of the
// shipped ones, so detections are exact: peaks.tsx as the cell network (a
// red pixel on black is a cell where it lies) and frame.tsx as the frame
// locator (green is "the frame").  Photographs are PNG files drawn here:
// black, a green frame area, red cell pixels.

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pnd/Project.h"
#include "pnd/browser/SourceView.h"
#include "tests/app/AppFixture.h"

namespace apptest {

struct Photo {
  std::string name;
  int width = 1200, height = 700;
  nme::Rectangle green;                          // empty: no frame
  std::vector<std::pair<int, int>> cells;       // red pixels
  uint32_t greenColour = 0xFF00FF00u;            // a fainter green: a map under the locator's level
  int cellSide = 1;                              // red squares of this side, centred on the cells
};

// Whether every expected cell has a found point within tolerance, and the
// counts agree.
inline ::testing::AssertionResult sameCells(const pnd::PointList& found, const std::vector<std::pair<int, int>>& cells,
                                     double tolerance) {
  if (found.size() != cells.size())
    return ::testing::AssertionFailure() << found.size() << " points for " << cells.size() << " cells";
  for (auto [x, y] : cells) {
    bool near = false;
    for (const auto& p : found) near = near || std::hypot(p->x - x, p->y - y) <= tolerance;
    if (!near) return ::testing::AssertionFailure() << "no point near (" << x << ", " << y << ")";
  }
  return ::testing::AssertionSuccess();
}

class DetectorTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    useFixtureNetworks();
  }

  static void useFixtureNetworks() {
    useNetworks(std::string(NN_TEST_DATA) + "/peaks.tsx", std::string(NN_TEST_DATA) + "/frame.tsx");
  }
  // The shipped networks, embedded in the program, in place of the fixtures.
  static void useShippedNetworks() { useNetworks(std::nullopt, std::nullopt); }
  // The network files the detector builds from next (none: the embedded ones).
  static void useNetworks(std::optional<std::string> cells, std::optional<std::string> frame) {
    corvane::NN::nnFilename = std::move(cells);
    corvane::NN::nnTrayName = std::move(frame);
    corvane::NN::crvModel.reset();
    corvane::NN::trayModel.reset();
    corvane::NN::currentAccelerator.reset();
  }

  // Writes the photographs into a new folder (`images`); answers their paths.
  std::vector<std::string> writePhotos(const std::vector<Photo>& photos) {
    images = std::make_unique<pndtest::TempFolder>();
    std::vector<std::string> paths;
    for (const Photo& p : photos) {
      auto b = nme::BitmapData::create(p.width, p.height, false, 0xFF000000u);
      if (p.green.width > 0) b->fillRect(p.green, p.greenColour);
      for (auto [x, y] : p.cells)
        b->fillRect(nme::Rectangle(x - p.cellSide / 2, y - p.cellSide / 2, p.cellSide, p.cellSide), 0xFFFF0000u);
      paths.push_back(images->path() + "/" + p.name + ".png");
      b->save(paths.back(), "png");
    }
    return paths;
  }

  // Writes the photographs and shows them as the application's dataset.
  void showPhotos(const std::vector<Photo>& photos) { showPaths(writePhotos(photos)); }

  // Copies photograph files into a folder of their own and shows them as
  // the application's dataset.
  void showFiles(const std::vector<std::string>& files) {
    images = std::make_unique<pndtest::TempFolder>();
    std::vector<std::string> paths;
    for (const std::string& f : files) {
      paths.push_back(images->path() + "/" + std::filesystem::path(f).filename().string());
      std::filesystem::copy_file(f, paths.back());
    }
    showPaths(paths);
  }

  void showPaths(const std::vector<std::string>& paths) {
    dataset = pnd::Dataset::create(std::nullopt, paths, false);
    app->dataset = dataset;
    app->srcView->setDataset(dataset);
  }
  pnd::SourceInfoRef source(int i) const { return dataset->getSourceList().at(size_t(i)); }
  // Opens the photograph as the open image.
  pnd::ProjectRef open(int i) {
    app->loadSourceInfo(source(i));
    return app->project;
  }

  // The points of the open image as (x, y), rounded.
  static std::vector<std::pair<int, int>> rounded(const pnd::PointList& points) {
    std::vector<std::pair<int, int>> out;
    for (const auto& p : points) out.emplace_back(int(std::lround(p->x)), int(std::lround(p->y)));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> undoNames(const pnd::Project& project) {
    std::vector<std::string> out;
    for (const auto& e : project.ado->edits) out.push_back(e.name);
    return out;
  }

  std::unique_ptr<pndtest::TempFolder> images;
  pnd::DatasetRef dataset;
};

}  // namespace apptest
