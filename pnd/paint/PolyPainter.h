#pragma once
// The labelling view's paint brush: sweeps an octagonal brush along the
// pointer, merges every swept piece into one region (a Geom), shows the
// region as a translucent green shape and, on release, hands its outlines
// over as polygons (image coordinates).  Main thread only.
//
// A merge that fails mid-stroke is traced ("Paint merge failed: ...") and
// undone: the region before that piece is put back and the stroke goes on.

#include <memory>
#include <optional>
#include <vector>

#include "platform/nme/DisplayObject.h"
#include "platform/nme/Point.h"
#include "pnd/geom/Polygon.h"
#include "pnd/paint/Geom.h"

namespace pnd::paint {

class PolyPainter : public nme::Sprite {
 public:
  static std::shared_ptr<PolyPainter> create() { return std::shared_ptr<PolyPainter>(new PolyPainter()); }

  // Starts a stroke at pos with the brush radii: r1 along the axes, r2 the
  // diagonal offset.
  void onMouseDown(const nme::Point& pos, double r1, double r2);
  void onMouseMove(const nme::Point& pos);
  // The region's outlines, each closed by its first point again; none when
  // no stroke is held or the region has 2 new points or fewer.
  std::optional<std::vector<Polygon>> onMouseUp() const;
  // Drops the stroke and the drawing (r1, r2 and the last position stay).
  void clear();

  // State, read by tests.
  const Geom* geom() const { return geom_.get(); }  // in the brush frame (below)
  double r1() const { return r1_; }
  double r2() const { return r2_; }
  const nme::Point& last() const { return last_; }
  const std::optional<std::vector<int>>& lastCommands() const { return lastCommands_; }
  const std::vector<nme::Point>& brush() const { return brush_; }

  // The blob list of one piece from prev to pos (a single octagon when prev
  // is null or equal to pos): vertices, each followed by a null control.
  // A tiny move (front corners left out) is judged in the brush frame.
  // Without a brush (no stroke held) the list is empty.
  std::vector<nme::Point> blob(const nme::Point& pos, const nme::Point* prev) const;

 protected:
  PolyPainter() = default;

 private:
  // False when the merge failed (the region is then the one before).
  bool addBlob(const nme::Point& pos, const nme::Point* prev);
  void rebuild();

  std::unique_ptr<Geom> geom_;
  double r1_ = 0;
  double r2_ = 0;
  std::vector<nme::Point> brush_;
  nme::Point last_;
  std::optional<std::vector<int>> lastCommands_;

  // The engine's closeness thresholds are absolute (a join radius of 0.01),
  // made for a brush of radius 10.  The brush is 10 screen pixels at every
  // zoom, so in image coordinates it runs from hundreds of pixels to a
  // fraction of one, where moves of a screen pixel fall inside the join
  // radius and the region comes out wrong.  The region is therefore held in
  // the brush's own frame: image coordinates times a power of two that
  // brings r1 near 10 (exact both ways; 1 for r1 within a factor of the
  // square root of 2 of 10, where the frame is the image's).
  double frameScale_ = 1;
  nme::Point toFrame(const nme::Point& p) const;
  std::vector<nme::PointRef> regionPoints() const;  // getNewPoints in image coordinates
};

}  // namespace pnd::paint
