// Bringing an image to an exact size, and cutting a rectangle out of a
// bitmap or an image tensor.  Static only; any thread (one bitmap by one
// thread at a time).
//
// Both crops round the rectangle's near edges down and its far edges up
// (right + 0.99 and bottom + 0.99, truncated), clip to the image and answer
// none, with a trace line, when nothing is left.  Edges however far out
// are clipped the same way; a rectangle with an edge that is not a finite
// number (a damaged label file) answers none.
#pragma once

#include "platform/nme/BitmapData.h"
#include "platform/nme/Rectangle.h"
#include "tessel/host/Tensor.h"

namespace pnd {

class ImageTools {
 public:
  ImageTools() = delete;

  // The image at exactly width x height: halved with smoothed draws while
  // it is at least twice as wide and twice as high, then scaled once
  // (smoothed) when its size still differs.  Answers `bitmap` itself when
  // it already has the size, so the caller must not dispose both.  The
  // input is never disposed.  Fails for a width or height below 1.
  static nme::BitmapDataRef rightSize(const nme::BitmapDataRef& bitmap, int width, int height);

  // A new bitmap holding the rectangle's pixels, clipped to the image; null
  // after tracing "Empty bitmap rect" when nothing is left.
  static nme::BitmapDataRef getBitmapRect(const nme::BitmapData& bitmap, const nme::Rectangle& rect);

  // A new tensor (same element type, all channels) holding the rows and
  // columns of the rectangle widened by width x padX on the left and right
  // and width x padY on top and bottom (both margins follow the width),
  // clipped to the tensor [h, w] or [h, w, c]; an empty tensor after tracing
  // "Empty tensor rect" when nothing is left.
  static tessel::Tensor getTensorRect(const tessel::Tensor& tensor, const nme::Rectangle& rect, double padX = 0,
                                      double padY = 0);
};

}  // namespace pnd
