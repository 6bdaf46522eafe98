// The batch detection job: one source, its photograph decoded once (reduced
// as far as both working images allow); the frame located, the cells found
// once in it, fresh label data answered.

#include <algorithm>

#include "app/Corvane.h"
#include "app/NN.h"
#include "app/StageClock.h"
#include "app/WorkingImage.h"
#include "pnd/NNPoints.h"
#include "pnd/NNUtils.h"

namespace corvane {

using pnd::Data;

namespace {

// Disposes a bitmap of the job's own when the job ends, however it ends.
struct DisposeAtEnd {
  nme::BitmapDataRef bitmap;
  ~DisposeAtEnd() {
    if (bitmap) bitmap->dispose();
  }
};

}  // namespace

std::shared_ptr<Data> Corvane::runAsyncJob(pnd::SourceInfo& source) { return runAsyncJob(source, JobOptions{}); }

// The scale of the cell network's picture of a frame of w x h image pixels.
static double cellScale(double w, double h) { return std::max(Corvane::cellWidth / w, Corvane::cellHeight / h); }
// The scale the cell network's picture of a located frame asks, the frame
// lying on its side there when it stands (`cellWorkingImage`).
static double frameCellScale(const nme::Rectangle& frame) {
  return liesOnItsSide(frame) ? cellScale(frame.height, frame.width) : cellScale(frame.width, frame.height);
}

std::shared_ptr<Data> Corvane::runAsyncJob(pnd::SourceInfo& source, const JobOptions& options, JobStages* stages) {
  const double waitedBefore = pnd::NNUtils::waitedForModels();
  StageClock clock(stages);
  // Reduced as far as the frame locator's picture of the whole photograph
  // and the cell network's picture of a frame three quarters of it across
  // allow: frames fill most of a hive-frame photograph.
  auto finest = [](int w, int h) {
    return std::max(std::min(double(trayWidth) / w, double(trayHeight) / h),
                    cellScale(expectedFrameShare * w, expectedFrameShare * h));
  };
  SharedPhoto photo;
  if (options.shared) photo = decodeSharedPhoto(source, finest, options.scaled);
  DisposeAtEnd photoAtEnd{photo.bitmap};
  clock.lap(&JobStages::decode);
  if (stages) stages->denominator = photo.bitmap ? photo.denominator : 0;
  auto provide = [](const nme::BitmapDataRef& bitmap) -> std::function<nme::BitmapDataRef()> {
    if (!bitmap) return nullptr;
    return [bitmap] { return bitmap; };
  };

  // The runner traces only the failure's text, so the text names the photograph.
  nme::Rectangle frame;
  try {
    frame = locateFrame(source, provide(photo.bitmap), stages);
  } catch (const NoFrameFound&) {
    throw NoFrameFound(source.getName());
  }

  // A frame too small for the reduction: the photograph decoded again, at
  // the reduction that frame allows.
  StageClock cells(stages);
  const double frameScale = frameCellScale(frame);
  const bool reread = photo.bitmap && photo.denominator > decodeDenominator(frameScale);
  if (reread) {
    photo.bitmap->dispose();
    photo = decodeSharedPhoto(source, [frameScale](int, int) { return frameScale; }, options.scaled);
    photoAtEnd.bitmap = photo.bitmap;
    cells.lap(&JobStages::decode);
  }
  if (stages) stages->workingImageReread = reread;
  nme::Matrix toImage;
  const DisposeAtEnd working{
      cellWorkingImage(source, frame, cellWidth, cellHeight, toImage, provide(photo.bitmap))};
  cells.lap(&JobStages::workingImage);
  std::vector<nme::PointRef> points = pnd::NNPoints::processImage(*NN::getCrvModel(), *working.bitmap, &toImage);
  cells.lap(&JobStages::cellNetwork);
  if (stages) stages->modelWait += pnd::NNUtils::waitedForModels() - waitedBefore;

  auto data = std::make_shared<Data>();
  data->points = std::make_shared<pnd::PointList>(std::move(points));
  data->pointTypes = std::make_shared<pnd::IntList>(data->points->size(), 0);
  data->set_mainRect(std::make_shared<nme::Rectangle>(frame));
  data->status = Data::StatusUnverified;
  return data;
}

}  // namespace corvane
