// The batch detection job: one source, read from its file; the frame
// located, the cells found once in it, fresh label data answered.

#include "app/Corvane.h"
#include "app/NN.h"
#include "app/WorkingImage.h"
#include "pnd/NNPoints.h"

namespace corvane {

using pnd::Data;

std::shared_ptr<Data> Corvane::runAsyncJob(pnd::SourceInfo& source) {
  const nme::Rectangle frame = calcTray(nullptr, source);
  nme::Matrix toImage;
  const nme::BitmapDataRef working = fittedWorkingImage(source, frame, cellWidth, cellHeight, toImage, nullptr);
  std::vector<nme::PointRef> points;
  try {
    points = pnd::NNPoints::processImage(*NN::getCrvModel(), *working, &toImage);
  } catch (...) {
    working->dispose();
    throw;
  }
  working->dispose();

  auto data = std::make_shared<Data>();
  data->points = std::make_shared<pnd::PointList>(std::move(points));
  data->pointTypes = std::make_shared<pnd::IntList>(data->points->size(), 0);
  data->set_mainRect(std::make_shared<nme::Rectangle>(frame));
  data->status = Data::StatusUnverified;
  return data;
}

}  // namespace corvane
