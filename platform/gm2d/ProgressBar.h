#pragma once
// A bar showing value / max, clamped to 0..1 (NaN shows empty).

#include <memory>

#include <functional>

#include "platform/gm2d/Widget.h"
#include "platform/nme/Bitmap.h"

namespace gm2d {

class ProgressBar : public Widget {
 public:
  static std::shared_ptr<ProgressBar> create(double max = 100);
  void setValue(double value);
  double getValue() const { return value_; }
  // The shown fraction of the bar, 0..1.
  double fraction() const;
  void redraw() override;

 protected:
  explicit ProgressBar(double max) : Widget({"ProgressBar"}, {}), max_(max) {}
  Size itemBestSize() const override;

 private:
  double max_;
  double value_ = 0;
};

// A widget showing a bitmap made by a function of the skin.
class ImageWidget : public Widget {
 public:
  using Maker = std::function<nme::BitmapDataRef(const class Skin&)>;
  static std::shared_ptr<ImageWidget> create(Maker maker);
  const std::shared_ptr<nme::Bitmap>& bitmap() const { return bitmap_; }

 protected:
  ImageWidget() : Widget({"ImageWidget"}, {}) {}

 private:
  std::shared_ptr<nme::Bitmap> bitmap_;
};

}  // namespace gm2d
