#pragma once
// The skin: one scale for the whole user interface, the colours of the look,
// the attribute sets of the style classes, and the painting of a widget's
// background.
//
// The scale is read once, at the first `getSkin()`: the environment variable
// CORVANE_SKIN_SCALE when it holds a number >= 0.25, else 1 (the window layer
// passes the display's scale through `setScale` before the first use).
// `toPixels` truncates, so sizes fixed at first use (tiles) never grow by a
// rounding.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gm2d/Attribs.h"
#include "platform/nme/BitmapData.h"
#include "platform/nme/Graphics.h"

namespace gm2d {

class Skin {
 public:
  // The current skin.
  static Skin& getSkin();

  double scale() const { return scale_; }
  // The display's scale and the user-interface scale: both the skin scale.
  double dpiScale() const { return scale_; }
  double uiScale() const { return scale_; }
  // n skin units in whole pixels: trunc(n × scale).
  int toPixels(double n) const;
  // Replaces the scale (the window layer before first use; tests).
  void setScale(double scale);

  // Colours of the look.
  uint32_t lightColour = 0xF0F0F0;
  uint32_t panelColour = 0xE4E4E4;
  uint32_t highlightColour = 0x3C7FD8;
  uint32_t textColour = 0x000000;
  uint32_t buttonColour = 0xDCDCDC;
  uint32_t buttonLineColour = 0x808080;
  uint32_t titleColour = 0x4A5A78;
  uint32_t titleTextColour = 0xFFFFFF;
  double fontSize = 12;  // skin units

  // Attribute sets by style class; later additions merge over earlier ones.
  void addAttribs(const std::string& styleClass, const Attribs& attribs);
  // The defaults merged with every class of the lineage, in order.
  Attribs attribsFor(const std::vector<std::string>& lineage) const;
  // Forgets the added class sets (tests).
  void resetAttribs();

  // Paints a w × h background (fill, shape and line of `a`) into g.
  void renderBackground(nme::Graphics& g, const Attribs& a, double w, double h) const;
  // The colour and alpha a fill paints with; alpha 0 for FillNone.
  std::pair<uint32_t, double> fillColour(const Fill& f) const;

  // Icons by name, drawn toPixels(size) square: a registered maker, else a
  // vector drawing (a text asset of that name, or with ".svg", holding SVG)
  // centred with its aspect kept, else the image asset of that name (or with
  // ".png") scaled with smoothing.  Missing icons give a transparent square;
  // a drawing that cannot be read gives one too, with a trace line.
  using IconMaker = std::function<nme::BitmapDataRef(int pixels)>;
  void registerIcon(const std::string& name, IconMaker maker);
  nme::BitmapDataRef createBitmapData(const std::string& name, double size) const;
  // A new bitmap `factor` times the size of bmp (at least 1 by 1), smoothed.
  static nme::BitmapDataRef scaleBitmap(const nme::BitmapData& bmp, double factor);

 private:
  Skin();
  double scale_ = 1;
  std::map<std::string, Attribs> classes_;
  std::map<std::string, IconMaker> icons_;
};

// The kit's folder icon, drawn in code.
struct Folder {
  // 16 skin units square at the given scale.
  static nme::BitmapDataRef toBitmap(double scale);
};

}  // namespace gm2d
