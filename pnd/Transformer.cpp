/*
 * Keeps groups of children aligned under one scale and offset. The setters store a value and push
 * it to the groups it concerns, and the add methods apply the stored values to a newcomer, so
 * children may be added before or after the view is set. Coordinate conversion goes through the
 * first plainly transformed child, which therefore has to exist by then.
 */
#include "pnd/Transformer.h"

#include <cmath>
#include <stdexcept>

#include "platform/io/Trace.h"

namespace pnd {

void Transformer::place(nme::DisplayObject& child, bool mirrored) const {
  child.x = x0;
  // A mirrored child has a negative scaleY and draws upward from the bottom edge: with y0 10 and
  // height 200, its local y 30 at scale 1 lands at 180.
  child.y = mirrored ? y1 : y0;
}

void Transformer::placeWhole(nme::DisplayObject& child) const {
  // Drops the fraction towards zero: 10.7 becomes 10 and -10.7 becomes -10.
  child.x = std::trunc(x0);
  child.y = std::trunc(y0);
}

void Transformer::scaleSeg(nme::DisplayObject& child) const {
  child.scaleX = scale * segScaleX;
  child.scaleY = scale * segScaleY;
}

// Leaves y1 alone, so when the scale changes the drawn height, setOffset must follow with the new
// height to keep mirrored children in place.
void Transformer::setScale(double s) {
  scale = s;
  for (auto& c : transformed) c->scaleX = c->scaleY = s;
  for (auto& c : segTransformed) scaleSeg(*c);
  for (auto& c : transformedInvert) {
    c->scaleX = s;
    c->scaleY = -s;
  }
}

void Transformer::setOffset(double x, double y, double height) {
  x0 = x;
  y0 = y;
  y1 = y + height;
  for (auto& c : transformed) place(*c, false);
  for (auto& c : segTransformed) place(*c, false);
  for (auto& c : transformedInvert) place(*c, true);
  for (auto& c : untransformed) placeWhole(*c);
}

void Transformer::setSegScale(double sx, double sy) {
  segScaleX = sx;
  segScaleY = sy;
  for (auto& c : segTransformed) scaleSeg(*c);
}

void Transformer::addTransformed(const nme::DisplayObjectRef& child) {
  addChild(child);
  transformed.push_back(child);
  child->scaleX = child->scaleY = scale;
  place(*child, false);
}

void Transformer::addSegTransformed(const nme::DisplayObjectRef& child) {
  addChild(child);
  segTransformed.push_back(child);
  scaleSeg(*child);
  place(*child, false);
}

void Transformer::addTransformedInvert(const nme::DisplayObjectRef& child) {
  addChild(child);
  transformedInvert.push_back(child);
  child->scaleX = scale;
  child->scaleY = -scale;
  place(*child, true);
}

void Transformer::addUntransformed(const nme::DisplayObjectRef& child) {
  addChild(child);
  untransformed.push_back(child);
  placeWhole(*child);
}

const nme::DisplayObject& Transformer::reference(const char* operation) const {
  if (transformed.empty()) throw std::logic_error(std::string("Transformer.") + operation + ": no image layer");
  return *transformed.front();
}

nme::Point Transformer::globalToProject(const nme::Point& p) const {
  return reference("globalToProject").globalToLocal(p);
}

nme::Point Transformer::globalToSegs(const nme::Point& p) const {
  nme::Point r = reference("globalToSegs").globalToLocal(p);
  // Segment children share the reference's origin but carry the extra factor, so it is divided
  // out: project x 100 at segScaleX 2 is segment x 50.
  r.x /= segScaleX;
  r.y /= segScaleY;
  return r;
}

nme::Point Transformer::projectToGlobal(const nme::Point& q) const {
  return reference("projectToGlobal").localToGlobal(q);
}

void Transformer::showOverlays(const nme::DisplayObjectRef& keep, bool show) {
  if (!show) {
    // A second hide would record the already hidden children as invisible, and show could not
    // bring them back.
    if (wasVisible) return;
    wasVisible.emplace();
    for (const auto& c : children()) {
      if (c == keep) continue;
      // States are saved by name, so restoring each child's own state relies on distinct names.
      if (wasVisible->contains(c->name)) {
        corvane::io::trace("Warning:duplicate visible for " + c->name);
        continue;
      }
      (*wasVisible)[c->name] = c->visible;
      c->visible = false;
    }
    return;
  }
  if (!wasVisible) {
    corvane::io::trace("Show without hide");
    return;
  }
  for (const auto& c : children()) {
    if (c == keep) continue;
    auto it = wasVisible->find(c->name);
    // A child added since the hide has no saved state and keeps its current visibility.
    if (it != wasVisible->end())
      c->visible = it->second;
    else
      corvane::io::trace("Warning:missing visible for " + c->name);
  }
  // An empty `wasVisible` means nothing is hidden, which lets the next hide save afresh.
  wasVisible.reset();
}

}  // namespace pnd
