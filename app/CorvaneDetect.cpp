// Brood-cell detection on the open image: the frame locator when no
// processing area is marked, then the cell network on the area's working
// image (a second, portrait pass for a circle that gave few points), the
// points stored as one undo step and the image marked unverified.

#include <algorithm>
#include <cmath>

#include "app/Corvane.h"
#include "app/NN.h"
#include "app/StageClock.h"
#include "app/WorkingImage.h"
#include "pnd/NNPoints.h"
#include "pnd/View.h"

namespace corvane {

using pnd::Data;

std::function<nme::BitmapDataRef()> Corvane::openImageProvider() const {
  pnd::ProjectRef open = project;
  return [open] { return open ? open->image : nme::BitmapDataRef(); };
}

nme::Rectangle Corvane::calcTray(const pnd::ProjectRef& project, pnd::SourceInfo& source) {
  return locateFrame(source, [project] { return project ? project->image : nullptr; });
}

nme::Rectangle Corvane::locateFrame(pnd::SourceInfo& source, const std::function<nme::BitmapDataRef()>& provider,
                                    JobStages* stages) {
  StageClock clock(stages);
  nme::Matrix toImage;
  nme::BitmapDataRef given;
  std::function<nme::BitmapDataRef()> held;
  if (provider) held = [&] { return given = provider(); };
  const nme::BitmapDataRef working = source.loadImage(trayWidth, trayHeight, pnd::ScaleMode::TopLeft, &toImage, held);
  if (!working) throw std::runtime_error("No working image for " + source.getName());
  clock.lap(&JobStages::trayPicture);
  nme::Rectangle r;
  try {
    r = NN::calcTray(*working);
  } catch (...) {
    if (working != given) working->dispose();
    throw;
  }
  clock.lap(&JobStages::trayNetwork);
  // The caller's own bitmap is handed back for a photograph of exactly the
  // working size: it stays.
  if (working != given) working->dispose();
  const nme::PointRef a = toImage.transformPoint(nme::Point(r.x, r.y));
  const nme::PointRef b = toImage.transformPoint(nme::Point(r.x + r.width, r.y + r.height));
  // The locator's input holds the photograph fitted at its top-left with a
  // black margin below or beside it; a map that is high (or flat) up to the
  // input's edge gives a rectangle reaching into that margin.  Nothing of
  // the photograph lies there, so the frame ends at the photograph's edges.
  const int photoWidth = source.srcWidth.load(), photoHeight = source.srcHeight.load();
  const double right = photoWidth > 0 ? std::min(b->x, double(photoWidth)) : b->x;
  const double bottom = photoHeight > 0 ? std::min(b->y, double(photoHeight)) : b->y;
  const double left = std::max(a->x, 0.0), top = std::max(a->y, 0.0);
  const nme::Rectangle frame(left, top, right - left, bottom - top);
  // Not finite, or under one image pixel across: nothing to search.
  if (!(std::isfinite(frame.x) && std::isfinite(frame.y) && frame.width >= 1 && frame.height >= 1 &&
        std::isfinite(frame.width) && std::isfinite(frame.height)))
    throw NoFrameFound();
  return frame;
}

void Corvane::doTrayDetection() {
  if (!project || !project->sourceInfo) return;
  try {
    const nme::Rectangle r = calcTray(project, *project->sourceInfo);
    project->setProcessRect(std::make_shared<nme::Rectangle>(r));
  } catch (const NoFrameFound& e) {
    setError(e.what());
  }
}

void Corvane::runDetector() {
  const pnd::ProjectRef open = project;
  if (!open || !open->sourceInfo) throw std::runtime_error("runDetector - no open image");
  pnd::SourceInfo& source = *open->sourceInfo;
  const int width = source.srcWidth.load(), height = source.srcHeight.load();
  // No size, no working image: fail before any network runs.
  if (width < 1 || height < 1) throw std::runtime_error("No working image for " + source.getName());
  if (!open->getProcessArea(width, height)) {
    doTrayDetection();
    if (!open->getProcessArea(width, height)) return;  // "No frame found" is in the status bar
  }
  // A label file written elsewhere may hold an area with nothing in it (no
  // width, turned inside out, a circle of no radius, numbers beyond the
  // range): the loader has no working image for it, which names neither the
  // area nor a way out while the photograph shows.
  if (const nme::RectangleRef area = open->getProcessArea(width, height); !hasPixels(*area))
    throw std::runtime_error(std::string("The processing ") + (open->get_processRect() ? "rectangle" : "circle") +
                             " of " + source.getName() +
                             " is empty: mark another (Select Tray Rectangle, Detect Tray)");
  const auto provider = openImageProvider();
  const std::shared_ptr<tessel::TqxModel> cells = NN::getCrvModel();

  // One pass: the area (portrait: standing, so lying on its side in the
  // working image) through the cell network, points in image pixels.
  auto pass = [&](bool portrait) {
    const nme::RectangleRef area = open->getProcessArea(width, height, portrait);
    nme::Matrix toImage;
    const nme::BitmapDataRef working = cellWorkingImage(source, *area, cellWidth, cellHeight, toImage, provider);
    std::vector<nme::PointRef> points;
    try {
      points = pnd::NNPoints::processImage(*cells, *working, &toImage);
    } catch (...) {
      working->dispose();
      throw;
    }
    working->dispose();
    return points;
  };

  std::vector<nme::PointRef> points = pass(false);
  if (int(points.size()) < retryBelow && !open->get_processRect() && open->get_processCircle()) {
    std::vector<nme::PointRef> portrait = pass(true);
    if (portrait.size() > points.size()) points = std::move(portrait);
  }

  // Unverified, on the labels the image shows (after a test put a set of
  // its own in place, "Set data", those are not the source's until the
  // image is saved) and on the source.  The status goes with the points'
  // step: a run undone leaves the image as it was saved (a good tag stays
  // good), instead of unverified in the browser, the report and the catalog
  // while its label file says otherwise.
  open->setDetectedPoints(std::make_shared<pnd::PointList>(std::move(points)), Data::StatusUnverified);
  if (view) view->rebuild();
}

}  // namespace corvane
