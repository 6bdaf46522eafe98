#include "pnd/browser/ItemTile.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/gm2d/Skin.h"
#include "platform/nme/Assets.h"
#include "platform/nme/Shape.h"

// The use icons carried in the program (generated with the library).
void registerBrowserIcons();

namespace pnd {

namespace {

gm2d::Attribs tileAttribs() {
  gm2d::Attribs a;
  a.shape = gm2d::ShapeUnderlineRect;
  a.line = gm2d::LineHighlight{};
  a.fill = gm2d::FillLight{};
  a.stateSelected().fill = gm2d::FillSolid(0xffffe0, 1.0);
  return a;
}

int fixedSize(int& stored, double units) {
  if (stored < 1) stored = gm2d::Skin::getSkin().toPixels(units);
  return stored;
}

struct DiscStyle {
  double lineUnits;  // 0: hairline
  uint32_t outline;
  std::optional<uint32_t> fill;
};

// Index 0 is the empty ring of every code outside 1 to 4.
constexpr int discCount = 5;
const std::array<DiscStyle, discCount> discStyles = {{
    {0, 0x808080, std::nullopt},
    {1, 0x808080, 0x808080},
    {1, 0x808080, 0xffaa00},
    {1, 0x000000, 0xaaffaa},
    {1, 0x000000, 0xffaaaa},
}};

nme::BitmapDataRef drawDisc(const DiscStyle& style) {
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  const int s = skin.toPixels(16);
  auto bitmap = nme::BitmapData::create(s, s, true, 0);
  auto shape = nme::Shape::create();
  nme::Graphics& g = shape->graphics;
  g.lineStyle(style.lineUnits > 0 ? skin.toPixels(style.lineUnits) : 0, style.outline);
  if (style.fill) g.beginFill(*style.fill);
  g.drawCircle(s / 2.0, s / 2.0, s * 0.45);
  bitmap->draw(*shape);
  return bitmap;
}

constexpr int useCount = 6;
constexpr int useUnknown = 5;
const std::array<const char*, useCount> useResourceNames = {"exclude",    "random", "train",
                                                            "validation", "test",   "unknown"};

}  // namespace

ItemTile::ItemTile() : gm2d::Widget({}, tileAttribs()) {}

int ItemTile::tileWidth() {
  static int stored = 0;
  return fixedSize(stored, 300);
}

int ItemTile::tileHeight() {
  static int stored = 0;
  return fixedSize(stored, 48);
}

// One disc per status code, kept for the run; a code outside 1 to 4 (0, or
// whatever a damaged or foreign label file carries) gets an empty ring of
// its own.
nme::BitmapDataRef ItemTile::getStatusBitmap(int status) {
  static std::map<int, nme::BitmapDataRef> discs;
  const int style = status >= 1 && status < discCount ? status : 0;
  auto& disc = discs[status];
  if (!disc) disc = drawDisc(discStyles[size_t(style)]);
  return disc;
}

nme::BitmapDataRef ItemTile::getUseBitmap(int use) {
  // The asset cache answers read-only bitmaps, while a display object shows
  // a writable one: one copy per icon, made once.
  static std::array<nme::BitmapDataRef, useCount> icons;
  const int index = use >= 0 && use < useCount ? use : useUnknown;
  auto& icon = icons[size_t(index)];
  if (!icon) {
    if (!nme::Assets::exists(useResourceNames[size_t(index)])) registerBrowserIcons();
    auto asset = nme::Assets::getBitmapData(useResourceNames[size_t(index)]);
    if (!asset)
      throw std::runtime_error(std::string("ItemTile.getUseBitmap - missing icon \"") +
                               useResourceNames[size_t(index)] + "\"");
    icon = nme::BitmapData::create(asset->width(), asset->height(), true, 0);
    icon->copyPixels(*asset, nme::Rectangle(0, 0, asset->width(), asset->height()), nme::Point(0, 0));
  }
  return icon;
}

void ItemTile::setWidth(int width) {
  getLayout()->setRect(x, y, std::max(tileWidth(), width), tileHeight());
}

gm2d::LayoutRef ItemTile::makeSpacer(int indent) {
  auto spacer = gm2d::Layout::create();
  spacer->setMinSize(tileHeight() * 0.5 * indent, 0);
  return spacer;
}

void ItemTile::followIndent(int newIndent) {
  if (newIndent == indent) return;
  indent = newIndent;
  spacer->setMinSize(tileHeight() * 0.5 * indent, 0);
  ++indentRelayouts_;
  relayout();
}

}  // namespace pnd
