// The detection tests: the detector's fresh result against the hand labels,
// each detection matched with the nearest unmatched hand point within 6
// working pixels, the disagreements marked as "extra" and "missing" text
// points, running totals traced.

#include <algorithm>
#include <cmath>

#include "app/Corvane.h"
#include "app/WorkingImage.h"
#include "platform/io/Trace.h"
#include "platform/nme/Number.h"

namespace corvane {

using pnd::Data;

namespace {

template <class List>
std::shared_ptr<List> copyOf(const std::shared_ptr<List>& list) {
  return list ? std::make_shared<List>(*list) : nullptr;
}

// The hand labels with lists of their own, so edits of one never reach the
// other (the open image's undo history keeps the hand labels).
std::shared_ptr<Data> copyLabels(const Data& hand) {
  auto out = std::make_shared<Data>(hand);
  out->rects = copyOf(hand.rects);
  out->points = copyOf(hand.points);
  out->pointTypes = copyOf(hand.pointTypes);
  out->polys = copyOf(hand.polys);
  out->polyTypes = copyOf(hand.polyTypes);
  out->circles = copyOf(hand.circles);
  return out;
}

}  // namespace

std::shared_ptr<Data> Corvane::applyTest(pnd::SourceInfo& source, const std::shared_ptr<Data>& result, bool save) {
  // The open image's hand labels are the ones it shows: after a test put
  // its outcome in their place ("Set data"), the source still holds the
  // set it loaded until the image is saved, and comparing with that would
  // put the corrections made since back to what they were.
  const bool shown = project && project->sourceInfo.get() == &source && project->data;
  const pnd::DataRef hand = shown ? project->data : source.loadData();
  // A label file the reader could not take whole gives only what it read:
  // the batch would write that fragment and its markers over the file.
  if (!hand || (save && hand->damagedFile)) {
    io::trace("No data for " + source.getName());
    return nullptr;
  }
  std::vector<nme::PointRef> remaining;
  if (hand->points) remaining = *hand->points;
  const int handCount = int(remaining.size());
  const pnd::PointList detected = result && result->points ? *result->points : pnd::PointList{};
  const nme::RectangleRef frame = result ? result->get_mainRect() : nullptr;
  // 6 pixels of the working image's 1024-pixel width.  A frame standing in
  // the pixels lies on its side there, its height along that width: its
  // width would give a radius of at most 3 working pixels (under one image
  // pixel for a narrow strip), and a photograph stored a quarter turn would
  // score correct detections as both extra and missing.
  const double across = frame ? (liesOnItsSide(*frame) ? frame->height : frame->width) : 0;
  const double radius = 6 * across / 1024;

  auto markers = std::make_shared<pnd::TextPointList>();
  int extra = 0, missing = 0;
  for (const nme::PointRef& p : detected) {
    if (!p) continue;
    auto best = remaining.end();
    double bestDistance = radius * radius;
    for (auto h = remaining.begin(); h != remaining.end(); ++h) {
      if (!*h) continue;
      const double dx = (*h)->x - p->x, dy = (*h)->y - p->y, d = dx * dx + dy * dy;
      if (d < bestDistance) best = h, bestDistance = d;
    }
    if (best != remaining.end()) {
      remaining.erase(best);
    } else {
      markers->push_back(std::make_shared<pnd::TextPoint>(p->x, p->y, "extra", EXTRA));
      ++extra;
    }
  }
  for (const nme::PointRef& h : remaining) {
    if (!h) continue;
    markers->push_back(std::make_shared<pnd::TextPoint>(h->x + 0.5, h->y + 0.5, "missing", MISSING));
    ++missing;
  }

  // The hand labels whole (use, scales, class, polygons, every rectangle
  // and circle), their text points exactly this test's markers.
  std::shared_ptr<Data> outcome = copyLabels(*hand);
  outcome->textPoints = markers;

  const int detectedCount = int(detected.size());
  totalTest += handCount;
  totalErr += std::abs(handCount - detectedCount);
  // The counts of the markers are the line's extra value, which a trace
  // line carries after a comma.
  io::trace(source.getName() + " was:" + std::to_string(handCount) + " -> now:" + std::to_string(detectedCount) + "," +
            " (extra:" + std::to_string(extra) + ", missing:" + std::to_string(missing) + ")");
  io::trace("err : " + nme::formatNumber(double(totalErr) / std::max(1, totalTest)));
  if (save) {
    source.setData(outcome, true);
    if (!source.saveData()) ++unwrittenTests;
  }
  return outcome;
}

void Corvane::testPredictions() {
  // The totals are shared with "Test Model - Batch": while a run goes on
  // they are its sums, so this photograph is counted on its own and the
  // run's sums are given back afterwards (also when the test fails).
  struct KeptTotals {
    Corvane& app;
    bool keep;
    int test = app.totalTest, err = app.totalErr;
    ~KeptTotals() {
      if (!keep) return;
      app.totalTest = test;
      app.totalErr = err;
    }
  } kept{*this, batchProcess != nullptr};
  totalTest = 0;
  totalErr = 0;
  const pnd::ProjectRef open = project;
  if (!open || !open->sourceInfo) return;
  // No frame in the photograph: said in the status bar, as the detector
  // says it for the open image, and its labels stay.
  std::shared_ptr<Data> fresh;
  try {
    fresh = runAsyncJob(*open->sourceInfo);
  } catch (const NoFrameFound&) {
    setError(NoFrameFound().what());
    return;
  }
  if (std::shared_ptr<Data> outcome = applyTest(*open->sourceInfo, fresh, false)) open->setData(outcome);
}

}  // namespace corvane
