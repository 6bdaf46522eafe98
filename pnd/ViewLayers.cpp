// The label layers of the view: points as tiles of one marker sheet, text
// points as tiles with their texts, and the processing rectangle and circle.
//
// Label types come from files, so a type is never trusted as an index: a
// point type outside the categories shows category 0, a text point of such a
// type is left out, and where the radius sheet lacks the selected and
// outside tiles the point's own category tile stands in.
#include <cmath>
#include <string>

#include "platform/gm2d/TextLabel.h"
#include "platform/io/Trace.h"
#include "platform/nme/Render.h"
#include "pnd/View.h"

namespace pnd {

namespace {

constexpr uint32_t kSelectedFill = 0xFFFF00, kOutsideFill = 0x808080;
constexpr uint32_t kOutlineGreen = 0x00FF00, kOutlineWhite = 0xFFFFFF;

int colourOf(const LabelInfoRef& info) { return info ? info->colour : 0; }
LabelShape shapeOf(const LabelInfoRef& info) { return info ? info->shape : LabelShape::CircleLabel; }

}  // namespace

bool View::rebuildMarker() {
  if (showRadius) {
    if (!project) return false;
    const Data& data = *project->data;
    if (radiusForm_ && data.scale0 == lastScale0 && data.scale1 == lastScale1) return false;
    if (buildRadiusSheet(data.scale0, data.scale1)) return true;
  }
  buildMarkerSheet();
  return true;
}

// The radius sheet of sizes s0 and s1; false, leaving everything as it was,
// when the sizes give no usable sheet.
bool View::buildRadiusSheet(double s0, double s1) {
  const double n = double(idTable.size());
  const double side = std::trunc(std::max(2 * s0 + 7, 2 * s1 + 7));
  if (!std::isfinite(s0) || !std::isfinite(s1) || !(side >= 1) || n < 1 || side * n > nme::kMaxSurfaceSide) {
    corvane::io::trace("View.rebuildMarker: no radius markers for sizes " + std::to_string(s0) + " and " +
                       std::to_string(s1) + "; markers shown instead");
    return false;
  }
  const int S = int(side);
  const double h = S * 0.5;
  lastScale0 = s0;
  lastScale1 = s1;
  auto sheetBitmap = nme::BitmapData::create(S * int(n), S, true, 0);
  tilesheet = nme::Tilesheet::create(sheetBitmap);
  radiusForm_ = true;
  nme::Graphics& scratch = pointDisplay->graphics;
  for (size_t k = 0; k < idTable.size(); ++k) {
    const double cx = h + double(k) * S;
    scratch.clear();
    scratch.lineStyle(3, 0x000000);
    scratch.drawCircle(cx, h, s0);
    scratch.drawCircle(cx, h, s1);
    scratch.lineStyle(2, uint32_t(colourOf(idTable[k])));
    scratch.drawCircle(cx, h, s0);
    scratch.drawCircle(cx, h, s1);
    sheetBitmap->draw(*pointDisplay);
    tilesheet->addTileRect(nme::Rectangle(double(k) * S, 0, S, S), nme::Point(h, h));
  }
  scratch.clear();
  return true;
}

// Categories 0 .. n-1, then the selected text point (n) and the point
// outside the processing circle (n + 1).
void View::buildMarkerSheet() {
  lastScale0 = lastScale1 = -1;
  radiusForm_ = false;
  const int M = markerSize, n = int(idTable.size());
  auto sheetBitmap = nme::BitmapData::create((n + 2) * (M + 3), M + 2, true, 0);
  tilesheet = nme::Tilesheet::create(sheetBitmap);
  nme::Graphics& scratch = pointDisplay->graphics;
  const double c = M / 2.0 + 1;
  auto addTile = [&](int k, double outline, uint32_t fill, LabelShape shape) {
    const double x0 = double((M + 3) * k);
    scratch.clear();
    scratch.lineStyle(outline, 0x000000);
    scratch.beginFill(fill, 1);
    if (shape == LabelShape::SquareLabel)
      scratch.drawRect(x0 + 1, 1, M, M);
    else
      scratch.drawCircle(x0 + c, c, shape == LabelShape::SmallCircleLabel ? M / 4.0 : M / 2.0);
    scratch.endFill();
    sheetBitmap->draw(*pointDisplay);
    tilesheet->addTileRect(nme::Rectangle(x0, 0, M + 2, M + 2), nme::Point(c, c));
  };
  for (int k = 0; k < n; ++k) addTile(k, 1, uint32_t(colourOf(idTable[size_t(k)])), shapeOf(idTable[size_t(k)]));
  addTile(n, 2, kSelectedFill, LabelShape::CircleLabel);
  addTile(n + 1, 1, kOutsideFill, LabelShape::CircleLabel);
  scratch.clear();
}

// A type outside the categories shows category 0; without categories a
// point has no tile (-1, which the kit skips).
double View::categoryTile(int type) const {
  const int n = int(idTable.size());
  if (n == 0) return -1;
  return type >= 0 && type < n ? type : 0;
}

// Every layer redraw asks the stage for the frame that shows it: the window
// has no frame rate, so nothing else would draw the change.
void View::rebuildPoints() {
  pointDisplay->graphics.clear();
  invalidate();
  if (project && project->data->points) {
    const Data& data = *project->data;
    const PointList& points = *data.points;
    const IntList empty;
    const IntList& types = data.pointTypes ? *data.pointTypes : empty;
    const CircleRef circle = data.get_mainCircle();
    const double outside = radiusForm_ ? -1 : double(idTable.size() + 1);
    std::vector<double> tiles;
    tiles.reserve(points.size() * 3);
    for (size_t i = 0; i < points.size(); ++i) {
      if (!points[i]) continue;
      const nme::Point& p = *points[i];
      double id = categoryTile(i < types.size() ? types[i] : 0);
      if (outside >= 0 && circle && !circle->contains(p)) id = outside;
      tiles.insert(tiles.end(), {p.x, p.y, id});
    }
    pointDisplay->graphics.drawTiles(tilesheet, tiles, true, radiusForm_ ? 0 : nme::TILE_FIXED_SIZE);
  }
  pendryApp.onPointsChange();
  rebuildInstanceMap();
}

void View::rebuildTextPoints() {
  textPointDisplay->graphics.clear();
  textPointDisplay->removeChildren();
  invalidate();
  if (project && project->image && bitmap->get_bitmapData() && project->data->textPoints) {
    const int n = int(idTable.size());
    const double scale = trans->scale;
    std::vector<double> tiles;
    const TextPointList& textPoints = *project->data->textPoints;
    for (size_t i = 0; i < textPoints.size(); ++i) {
      if (!textPoints[i]) continue;
      const TextPoint& tp = *textPoints[i];
      if (tp.type < 0 || tp.type >= n) continue;
      const double x = tp.x, y = invertY ? imageHeight - tp.y : tp.y;
      if (showText) {
        gm2d::Attribs attribs;
        attribs.fontSize = 14;
        attribs.textFormat = nme::TextFormat(std::nullopt, std::nullopt, uint32_t(colourOf(idTable[size_t(tp.type)])));
        auto label = gm2d::TextLabel::create(tp.text.value_or(""), attribs);
        label->name = "TextLabel";
        label->mouseEnabled = false;
        label->mouseChildren = false;
        label->x = x * scale;
        label->y = y * scale;
        textPointDisplay->addChild(label);
      }
      const bool selected = i < textSelection.size() && textSelection[i];
      const double id = selected && !radiusForm_ ? n : tp.type;
      tiles.insert(tiles.end(), {std::trunc(x * scale), std::trunc(y * scale), id});
    }
    if (!tiles.empty()) textPointDisplay->graphics.drawTiles(tilesheet, tiles, true, nme::TILE_MOUSE_ENABLE);
  }
  pendryApp.onPointsChange();
}

// Outlines: a white line inside a green border three times as wide; handles
// keep half a marker of screen radius at every zoom.
void View::rebuildRect() {
  nme::Graphics& g = rectDisplay->graphics;
  g.clear();
  invalidate();
  if (!project) return;
  const double h = 0.5 * markerSize / trans->scale, w = 0.33 * h;
  auto outline = [&](auto drawShape) {
    g.lineStyle(3 * w, kOutlineGreen);
    drawShape();
    g.lineStyle(w, kOutlineWhite);
    drawShape();
  };
  auto handle = [&](double x, double y) { g.drawCircle(x, y, h); };
  auto handles = [&](auto drawHandles) {
    g.lineStyle(0, kOutlineGreen);
    g.beginFill(kOutlineWhite, 1);
    drawHandles();
    g.endFill();
  };

  std::optional<nme::Rectangle> rect;
  if (auto stored = project->get_processRect()) rect = *stored;
  if (mouseMode.kind == MouseMode::mmDigitizeRect && downTrans && digiInfo) rect = getDigitizeRect();
  if (rect) {
    const nme::Rectangle r = *rect;
    outline([&] { g.drawRect(r.x, r.y, r.width, r.height); });
    handles([&] {
      handle(r.x, r.y);
      handle(r.x + r.width, r.y);
      handle(r.x + r.width, r.y + r.height);
      handle(r.x, r.y + r.height);
    });
  }

  std::optional<Circle> circle;
  if (auto stored = project->get_processCircle()) circle = *stored;
  if (mouseMode.kind == MouseMode::mmDigitizeCircle && downTrans && digiCursor && digiInfo)
    circle = Circle(digiCursor->x, digiCursor->y, downTrans->x, downTrans->y);
  if (circle && circle->rad() > 0) {
    const Circle c = *circle;
    g.endFill();
    outline([&] { g.drawCircle(c.centreX(), c.centreY(), c.rad()); });
    handles([&] {
      handle(c.x0, c.y0);
      handle(c.x1, c.y1);
    });
  }
}

void View::setShowRadius(bool on) {
  showRadius = on;
  rebuildMarker();
  rebuildPoints();
}

void View::setShowText(bool on) {
  if (on == showText) return;
  showText = on;
  rebuildTextPoints();
}

void View::setSmooth(bool on) {
  smoothing = on;
  bitmap->set_smoothing(on);
  invalidate();
}

}  // namespace pnd
