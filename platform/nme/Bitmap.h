#pragma once
// Shows a bitmap at its own pixel size.  The data may be set later or changed
// in place (the renderer re-reads it).  Smoothing is bilinear.  An alpha-only
// bitmap shows white with its byte as alpha, so a colour transform tints it.

#include <memory>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/DisplayObject.h"

namespace nme {

struct PixelSnapping {
  static constexpr const char* NEVER = "never";
  static constexpr const char* AUTO = "auto";
  static constexpr const char* ALWAYS = "always";
};

class Bitmap : public DisplayObject {
 public:
  static std::shared_ptr<Bitmap> create(BitmapDataRef data = nullptr,
                                        std::string pixelSnapping = PixelSnapping::AUTO,
                                        bool smoothing = false) {
    return std::shared_ptr<Bitmap>(new Bitmap(std::move(data), std::move(pixelSnapping), smoothing));
  }

  BitmapDataRef bitmapData;
  std::string pixelSnapping;
  bool smoothing;

 protected:
  Bitmap(BitmapDataRef data, std::string snapping, bool smooth)
      : bitmapData(std::move(data)), pixelSnapping(std::move(snapping)), smoothing(smooth) {}
};

}  // namespace nme
