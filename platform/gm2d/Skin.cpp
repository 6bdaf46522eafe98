/*
 * Holds the scale, the style-class sets and the icon makers that widgets draw on for sizes and
 * looks. Sizes go through toPixels, so a new scale shows only in values computed after it.
 * attribsFor merges class sets over plain defaults, and renderBackground paints the fill and line
 * that result. Icons come from a registered maker, a vector drawing or an image, tried in that
 * order at the pixel size toPixels gives.
 */
#include "platform/gm2d/Skin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/nme/Assets.h"
#include "platform/nme/Matrix.h"
#include "platform/nme/Shape.h"
#include "platform/nme/SvgDrawing.h"
#include "platform/io/Trace.h"

namespace gm2d {

namespace {
// The whole text must be a number from 0.25 to 16. Anything else gives 1 and is not pulled to the
// nearest limit: both "1.5x" and "20" end as 1.
double scaleFromEnvironment() {
  const char* text = std::getenv("CORVANE_SKIN_SCALE");
  if (!text || !*text) return 1;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (*end || !std::isfinite(v) || v < 0.25 || v > 16) return 1;
  return v;
}
}  // namespace

Skin::Skin() : scale_(scaleFromEnvironment()) { resetAttribs(); }

Skin& Skin::getSkin() {
  static Skin skin;
  return skin;
}

int Skin::toPixels(double n) const {
  // The small allowance keeps products such as 2.3 × 100 from falling just
  // below a whole number.
  double v = n * scale_;
  if (!std::isfinite(v)) return 0;
  // Truncation goes towards zero on both sides: at scale 1.5, 5 units are 7.5 and give 7, and -5
  // units give -7.
  v = std::trunc(v + (v >= 0 ? 1e-9 : -1e-9));
  // The clamp keeps the value within what an int can hold; converting a larger double would be
  // undefined.
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

void Skin::setScale(double scale) {
  // Zero, negative and non-finite scales leave the current one in place.
  if (std::isfinite(scale) && scale > 0) scale_ = scale;
}

void Skin::addAttribs(const std::string& styleClass, const Attribs& attribs) {
  auto it = classes_.find(styleClass);
  if (it == classes_.end())
    classes_.emplace(styleClass, attribs);
  else
    it->second = it->second.merged(attribs);
}

Attribs Skin::attribsFor(const std::vector<std::string>& lineage) const {
  Attribs a;
  // These defaults make sure the fields have a value even when no class of the lineage is known.
  a.fill = FillNone{};
  a.line = LineNone{};
  a.shape = ShapeNone;
  a.itemAlign = Align::Left;
  a.align = Align::Left;
  for (const auto& cls : lineage) {
    auto it = classes_.find(cls);
    // Classes merge in lineage order, so a later one goes over an earlier one; unknown names are
    // skipped.
    if (it != classes_.end()) a = a.merged(it->second);
  }
  return a;
}

void Skin::resetAttribs() {
  // Sets added through addAttribs go too, while registered icons stay.
  classes_.clear();
  Attribs button;
  button.padding = 4.0;
  button.itemAlign = Align::Centre;
  // The colour members are read at this moment. Changing buttonColour later reaches these sets
  // only through another resetAttribs().
  button.fill = FillSolid(buttonColour);
  button.line = LineSolid(1, buttonLineColour);
  button.shape = ShapeRect;
  button.stateDown().fill = FillSolid(0xB4B4B4);
  classes_["Button"] = button;
  Attribs input;
  input.padding = 2.0;
  input.fill = FillSolid(0xFFFFFF);
  input.line = LineSolid(1, buttonLineColour);
  input.shape = ShapeRect;
  classes_["TextInput"] = input;
  classes_["ProgressBar"] = input;
  Attribs dialog;
  dialog.fill = FillSolid(panelColour);
  dialog.line = LineSolid(1, 0x606060);
  dialog.shape = ShapeRect;
  classes_["Dialog"] = dialog;
  Attribs title;
  title.padding = 3.0;
  title.fill = FillSolid(titleColour);
  title.shape = ShapeRect;
  classes_["DialogTitle"] = title;
  Attribs panel;
  panel.padding = 8.0;
  classes_["Panel"] = panel;
  // Bitmap and tool buttons: their whole square takes clicks and shows the
  // fill of their state (none until a style sets one).
  Attribs bitmapButton;
  bitmapButton.shape = ShapeRect;
  classes_["BitmapButton"] = bitmapButton;
  classes_["ToolButton"] = bitmapButton;
}

std::pair<uint32_t, double> Skin::fillColour(const Fill& f) const {
  if (auto* s = std::get_if<FillSolid>(&f)) return {s->colour, s->alpha};
  // Looked up at painting time, so a changed lightColour shows at the next paint without touching
  // the class sets.
  if (std::holds_alternative<FillLight>(f)) return {lightColour, 1.0};
  return {0, 0.0};
}

void Skin::renderBackground(nme::Graphics& g, const Attribs& a, double w, double h) const {
  // A missing shape counts as a rectangle, unlike the ShapeNone that attribsFor starts from, so
  // attributes built by hand still paint.
  Shape shape = a.shape.value_or(ShapeRect);
  Fill fill = a.fill.value_or(Fill{FillNone{}});
  Line line = a.line.value_or(Line{LineNone{}});
  if (shape == ShapeNone || w <= 0 || h <= 0) return;
  if (!std::holds_alternative<FillNone>(fill)) {
    auto [colour, alpha] = fillColour(fill);
    // Without a line style the fill gets no outline of its own; the line is drawn separately
    // below.
    g.lineStyle();
    g.beginFill(colour, alpha);
    g.drawRect(0, 0, w, h);
    g.endFill();
  }
  double width = 0;
  uint32_t colour = 0;
  double alpha = 1;
  if (std::holds_alternative<LineHighlight>(line)) {
    width = 1, colour = highlightColour;
  } else if (auto* s = std::get_if<LineSolid>(&line)) {
    width = s->width, colour = s->colour, alpha = s->alpha;
  } else {
    return;
  }
  // Pixel-centred outline of `width` pixels.
  double half = width / 2;
  g.lineStyle(width, colour, alpha);
  if (shape == ShapeUnderlineRect) {
    g.moveTo(0, h - half);
    g.lineTo(w, h - half);
  } else {
    g.moveTo(half, half);
    g.lineTo(w - half, half);
    g.lineTo(w - half, h - half);
    g.lineTo(half, h - half);
    g.lineTo(half, half);
  }
  // Clears the line style so that what the caller draws next into g is not outlined.
  g.lineStyle();
}

void Skin::registerIcon(const std::string& name, IconMaker maker) { icons_[name] = std::move(maker); }

namespace {
// The name of a vector-drawing asset for an icon name: the name itself or
// with ".svg", when registered as text.
std::optional<std::string> drawingAsset(const std::string& name) {
  // The exact name wins over the one with ".svg". An asset of another kind does not match and is
  // left to the image lookup.
  for (const std::string& candidate : {name, name + ".svg"})
    if (nme::Assets::kind(candidate) == nme::AssetKind::Text) return candidate;
  return std::nullopt;
}

// Draws the drawing centred into the square, its aspect kept ("meet").
void drawInto(nme::BitmapData& out, const nme::SvgDrawing& drawing) {
  const double s = out.width();
  // Written as a negated test so that a NaN size is turned away as well as zero.
  if (!(drawing.width() > 0) || !(drawing.height() > 0)) return;
  // The smaller ratio fits both sides. A 48 by 24 drawing in a square of 24 gets k = 0.5, becomes
  // 24 by 12 and sits 6 pixels down.
  const double k = std::min(s / drawing.width(), s / drawing.height());
  nme::Matrix placement(k, 0, 0, k, (s - drawing.width() * k) / 2, (s - drawing.height() * k) / 2);
  auto shape = drawing.createShape(placement);
  out.draw(*shape, nullptr, nullptr, nullptr, nullptr, true);
}
}  // namespace

nme::BitmapDataRef Skin::createBitmapData(const std::string& name, double size) const {
  // At least one pixel, since a small size or scale can truncate to 0.
  int s = std::max(1, toPixels(size));
  auto it = icons_.find(name);
  if (it != icons_.end()) {
    // A maker that returns null is passed over, and the assets are tried instead.
    if (auto b = it->second(s)) return b;
  }
  auto out = nme::BitmapData::create(s, s, true, 0);
  if (auto asset = drawingAsset(name)) {
    // A damaged drawing shows like a missing icon: an empty square.
    try {
      drawInto(*out, *nme::SvgDrawing::fromAsset(*asset));
    } catch (const std::exception& e) {
      corvane::io::trace("Icon " + *asset + ": " + e.what());
    }
    return out;
  }
  std::shared_ptr<const nme::BitmapData> src = nme::Assets::getBitmapData(name);
  if (!src) src = nme::Assets::getBitmapData(name + ".png");
  if (src && src->width() > 0 && src->height() > 0) {
    // Each axis has its own factor so that the image fills the square: 64 by 32 drawn at 32 uses
    // 0.5 across and 1 down.
    nme::Matrix m(double(s) / src->width(), 0, 0, double(s) / src->height(), 0, 0);
    out->draw(*src, &m, nullptr, nullptr, nullptr, true);
  }
  return out;
}

nme::BitmapDataRef Skin::scaleBitmap(const nme::BitmapData& bmp, double factor) {
  // An unusable factor gives a copy at the original size.
  if (!std::isfinite(factor) || factor <= 0) factor = 1;
  // Sides stay within 1..16384 pixels.
  int w = int(std::clamp(std::round(bmp.width() * factor), 1.0, 16384.0));
  int h = int(std::clamp(std::round(bmp.height() * factor), 1.0, 16384.0));
  auto out = nme::BitmapData::create(w, h, true, 0);
  // The factors come from the rounded sides, not from `factor`, so the image fills the bitmap
  // exactly: 15 pixels at 0.5 round to 8, and the matrix uses 8/15. The max avoids dividing by
  // zero.
  nme::Matrix m(double(w) / std::max(1, bmp.width()), 0, 0, double(h) / std::max(1, bmp.height()), 0, 0);
  out->draw(bmp, &m, nullptr, nullptr, nullptr, true);
  return out;
}

nme::BitmapDataRef Folder::toBitmap(double scale) {
  // Truncates with the same small allowance as toPixels; a scale that is not finite gives 16
  // pixels.
  double side = std::isfinite(scale) ? std::trunc(16 * scale + 1e-9) : 16;
  int s = int(std::clamp(side, 1.0, 1024.0));
  auto out = nme::BitmapData::create(s, s, true, 0);
  auto shape = nme::Shape::create();
  auto& g = shape->graphics;
  // The outline is laid out on a 16 by 16 grid and u is one cell in pixels: at s = 24 it is 1.5,
  // so the point at 7.5 lands on 11.25.
  double u = s / 16.0;
  g.lineStyle(0, 0x8A6A1E);
  g.beginFill(0xE8C14A);
  g.moveTo(1 * u, 3 * u);
  g.lineTo(6 * u, 3 * u);
  g.lineTo(7.5 * u, 4.5 * u);
  g.lineTo(15 * u, 4.5 * u);
  g.lineTo(15 * u, 13.5 * u);
  g.lineTo(1 * u, 13.5 * u);
  g.lineTo(1 * u, 3 * u);
  g.endFill();
  out->draw(*shape);
  return out;
}

}  // namespace gm2d
