#include "pnd/ImageTools.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/io/Trace.h"
#include "platform/nme/Matrix.h"

namespace pnd {

namespace {

// The columns [x0, x1) and rows [y0, y1) of an image.
struct Span {
  int x0, y0, x1, y1;
};

// v truncated toward zero and kept within [0, limit], or none when v is not
// a finite number.  Clipping before the conversion keeps an edge far beyond
// the integer range an edge of the image.
std::optional<int> clippedEdge(double v, int limit) {
  if (!std::isfinite(v)) return std::nullopt;
  return int(std::clamp(std::trunc(v), 0.0, double(std::max(limit, 0))));
}

// The area from (left, top) to (right, bottom), widened by the margins, its
// far edges rounded up (+ 0.99 before the margin is added, as the rounding
// of a sum depends on its order), clipped to a width x height image; none
// when it is empty or not a number.
std::optional<Span> clippedSpan(double left, double top, double right, double bottom, double marginX,
                                double marginY, int width, int height) {
  const auto x0 = clippedEdge(left - marginX, width), y0 = clippedEdge(top - marginY, height);
  const auto x1 = clippedEdge(right + 0.99 + marginX, width), y1 = clippedEdge(bottom + 0.99 + marginY, height);
  if (!x0 || !y0 || !x1 || !y1) return std::nullopt;
  const Span s{*x0, *y0, *x1, *y1};
  if (s.x0 >= s.x1 || s.y0 >= s.y1) return std::nullopt;
  return s;
}

// A new opaque width x height bitmap holding `source` drawn, smoothed,
// through a scale of sx by sy.
nme::BitmapDataRef scaledDraw(const nme::BitmapData& source, int width, int height, double sx, double sy) {
  auto target = nme::BitmapData::create(width, height, false, 0xFF000000);
  const nme::Matrix scale(sx, 0, 0, sy, 0, 0);
  target->draw(source, &scale, nullptr, nullptr, nullptr, true);
  return target;
}

}  // namespace

nme::BitmapDataRef ImageTools::rightSize(const nme::BitmapDataRef& bitmap, int width, int height) {
  if (!bitmap) throw std::invalid_argument("ImageTools.rightSize - no bitmap");
  if (width < 1 || height < 1)
    throw std::invalid_argument("ImageTools.rightSize - width and height must be at least 1, not " +
                                std::to_string(width) + "x" + std::to_string(height));
  nme::BitmapDataRef current = bitmap;
  // The intermediate image goes as soon as the next one exists; the
  // caller's bitmap is never disposed here.
  auto replace = [&](nme::BitmapDataRef next) {
    if (current != bitmap) current->dispose();
    current = std::move(next);
  };
  while (int64_t(current->width()) >= 2 * int64_t(width) && int64_t(current->height()) >= 2 * int64_t(height))
    replace(scaledDraw(*current, current->width() >> 1, current->height() >> 1, 0.5, 0.5));
  if (current->width() != width || current->height() != height)
    replace(scaledDraw(*current, width, height, double(width) / current->width(),
                       double(height) / current->height()));
  return current;
}

nme::BitmapDataRef ImageTools::getBitmapRect(const nme::BitmapData& bitmap, const nme::Rectangle& rect) {
  const auto span = clippedSpan(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, 0, 0, bitmap.width(),
                                bitmap.height());
  if (!span) {
    corvane::io::trace("Empty bitmap rect");
    return nullptr;
  }
  const int w = span->x1 - span->x0, h = span->y1 - span->y0;
  auto crop = nme::BitmapData::create(w, h, bitmap.transparent(), 0, bitmap.format());
  crop->copyPixels(bitmap, nme::Rectangle(span->x0, span->y0, w, h), nme::Point(0, 0));
  return crop;
}

tessel::Tensor ImageTools::getTensorRect(const tessel::Tensor& tensor, const nme::Rectangle& rect, double padX,
                                         double padY) {
  const double marginX = rect.width * padX, marginY = rect.width * padY;
  const auto span = clippedSpan(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height, marginX, marginY,
                                tensor.width(), tensor.height());
  if (!span) {
    corvane::io::trace("Empty tensor rect");
    return {};
  }
  // Rows and columns of the span; every further axis whole (an end of 0
  // is the axis' full extent).
  std::vector<int32_t> start(size_t(std::max(tensor.dimensions(), 2)), 0), end(start.size(), 0);
  start[0] = span->y0;
  start[1] = span->x0;
  end[0] = span->y1;
  end[1] = span->x1;
  return tensor.getSlice(tessel::intList(start), tessel::intList(end));
}

}  // namespace pnd
