// One 4000-pixel-wide photograph through the steps the batch job takes for
// a source (Corvane::runAsyncJob): the frame locator's 512 x 384 picture
// read through the source (decode included), the locator with its
// rectangle search, the fitted 1024 x 512 working image of the frame (read
// again), and the cell network with smoothing, maxima, mapping to image
// pixels and thinning; then all of them in one. A plain full decode of the
// file shows what reading the whole photograph costs.
//
// The photograph is made when the cases first run: the sample photograph
// scaled to 4000 pixels wide by the kit and written as JPEG beside the
// program, then read as a dataset of one image without an image cache, so
// every read decodes the file.
#include "bench/app/PhotoPath.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "app/NN.h"
#include "app/WorkingImage.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "pnd/NNPoints.h"
#include "pnd/ScaleMode.h"
#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/SourceInfo.h"
#include "tessel/host/Loader.h"

namespace corvanebench {
namespace {

using corvane::Corvane;
using corvane::NN;

constexpr int photoWidth = 4000;

struct PhotoSource {
  std::string path;
  pnd::DatasetRef dataset;
  pnd::SourceInfoRef source;
};

PhotoSource& photo() {
  static PhotoSource p = [] {
    std::string error;
    const nme::BitmapDataRef sample = nme::BitmapData::load(NETWORKS_BENCH_PHOTO, nullptr, &error);
    if (!sample) throw std::runtime_error("cannot read the sample photograph: " + error);
    const double s = double(photoWidth) / sample->width();
    const int height = int(std::lround(sample->height() * s));
    const nme::BitmapDataRef big = nme::BitmapData::create(photoWidth, height, false, 0xFF808080);
    const nme::Matrix scale(s, 0, 0, s, 0, 0);
    big->draw(*sample, &scale, nullptr, nullptr, nullptr, true);
    PhotoSource made;
    made.path = tessel::programFolder() + "photo4000.jpg";
    big->save(made.path, "jpg", 0.9);
    made.dataset = pnd::Dataset::create(std::nullopt, std::vector<std::string>{made.path}, false);
    made.source = made.dataset->getSourceList().at(0);
    return made;
  }();
  return p;
}

void BM_Decode(benchmark::State& state) {
  const std::string& path = photo().path;
  for (auto _ : state) {
    const nme::BitmapDataRef b = nme::BitmapData::load(path);
    if (!b) throw std::runtime_error("cannot decode " + path);
    b->dispose();
  }
}

void BM_TrayPicture(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  for (auto _ : state) {
    nme::Matrix toImage;
    const nme::BitmapDataRef tray =
        source.loadImage(Corvane::trayWidth, Corvane::trayHeight, pnd::ScaleMode::TopLeft, &toImage, nullptr);
    tray->dispose();
  }
}

void BM_TrayLocate(benchmark::State& state) {
  nme::Matrix toImage;
  const nme::BitmapDataRef tray =
      photo().source->loadImage(Corvane::trayWidth, Corvane::trayHeight, pnd::ScaleMode::TopLeft, &toImage, nullptr);
  nme::Rectangle r = NN::calcTray(*tray);
  for (auto _ : state) r = NN::calcTray(*tray);
  state.counters["rect_w"] = r.width;
}

void BM_WorkingImage(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  const nme::Rectangle frame = Corvane::calcTray(nullptr, source);
  for (auto _ : state) {
    nme::Matrix toImage;
    corvane::fittedWorkingImage(source, frame, Corvane::cellWidth, Corvane::cellHeight, toImage, nullptr)
        ->dispose();
  }
}

void BM_CellPoints(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  const nme::Rectangle frame = Corvane::calcTray(nullptr, source);
  nme::Matrix toImage;
  const nme::BitmapDataRef working =
      corvane::fittedWorkingImage(source, frame, Corvane::cellWidth, Corvane::cellHeight, toImage, nullptr);
  tessel::TqxModel& model = *NN::getCrvModel();
  size_t found = pnd::NNPoints::processImage(model, *working, &toImage).size();
  for (auto _ : state) found = pnd::NNPoints::processImage(model, *working, &toImage).size();
  state.counters["points"] = double(found);
}

void BM_Total(benchmark::State& state) {
  pnd::SourceInfo& source = *photo().source;
  size_t found = Corvane::runAsyncJob(source)->points->size();  // plans every buffer
  for (auto _ : state) found = Corvane::runAsyncJob(source)->points->size();
  state.counters["points"] = double(found);
}

}  // namespace

void addPhotoPathCases(const AddCase& add) {
  add("Photo4000.decode", BM_Decode);
  add("Photo4000.trayPicture/512x384", BM_TrayPicture);
  add("Photo4000.calcTray/512x384", BM_TrayLocate);
  add("Photo4000.workingImage/1024x512", BM_WorkingImage);
  add("Photo4000.cellPoints/1024x512", BM_CellPoints);
  add("Photo4000.total", BM_Total);
}

}  // namespace corvanebench
