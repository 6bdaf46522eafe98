/*
 * Builds and refreshes one browser row for an image source: a spacer, a thumbnail, a status
 * picture and a column of text. The parts are laid out once in construct; after that onUpdate
 * rewrites their contents, called by the source's watcher or by setSource. A tile can serve many
 * sources in turn: detach gives up the pin, the watcher and the reference together, and setSource
 * then binds the next source to the same display objects.
 */
#include "pnd/browser/SourceTile.h"

#include "platform/gm2d/GridLayout.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Stage.h"
#include "pnd/shell/PendryApp.h"

namespace pnd {

namespace {
const char* const initialCount = "  count:0";
const char* const initialDepth = "1000.0 ... 10000.0";

gm2d::LayoutRef stretched(const gm2d::LayoutRef& l) {
  l->stretch();
  return l;
}
}  // namespace

std::shared_ptr<SourceTile> SourceTile::create(const SourceRef& source, OnClick onClick) {
  auto tile = std::shared_ptr<SourceTile>(new SourceTile(source, std::move(onClick)));
  tile->construct();
  return tile;
}

SourceTile::SourceTile(const SourceRef& source, OnClick onClick) : onClick_(std::move(onClick)) {
  sourceInfo = source;
}

SourceTile::~SourceTile() { detach(); }

void SourceTile::construct() {
  const gm2d::Skin& skin = gm2d::Skin::getSkin();
  // The watcher is registered under this tile's address and captures a bare this, so detach must
  // remove it before the tile dies; the destructor sees to that.
  sourceInfo->setWatcher(this, [this] { onUpdate(); });

  auto row = gm2d::HorizontalLayout({0, 0, 0, 1});
  row->setSpacing(skin.toPixels(5), 0);
  indent = sourceInfo->indent();
  spacer = makeSpacer(indent);
  row->add(spacer);

  bitmap = nme::Bitmap::create(nullptr);
  // Needs the bitmap made just above, since it writes the pixels into it.
  showThumb();
  addChild(bitmap);
  row->add(gm2d::DisplayLayout::create(bitmap));
  statusBitmap = nme::Bitmap::create(getStatusBitmap(0));
  addChild(statusBitmap);
  row->add(gm2d::DisplayLayout::create(statusBitmap));

  auto column = gm2d::VerticalLayout();
  gm2d::Attribs bold;
  bold.bold = true;
  label = gm2d::TextLabel::create(sourceInfo->name().value_or(""), bold);
  addChild(label);
  column->add(stretched(label->getLayout()));
  count = gm2d::TextLabel::create(initialCount);
  addChild(count);

  // The second line: the first variant whose switches hold.
  auto secondLine = [&](double spacing, const nme::DisplayObjectRef& shown, const gm2d::LayoutRef& cell) {
    auto line = gm2d::HorizontalLayout({0, 1});
    line->setSpacing(skin.toPixels(spacing), 0);
    addChild(shown);
    line->add(cell);
    line->add(stretched(count->getLayout()));
    column->add(stretched(line));
  };
  if (PendryApp::showTraining && PendryApp::showTrainingIcon) {
    useBitmap = nme::Bitmap::create(getUseBitmap(0));
    useBitmap->scaleX = useBitmap->scaleY = skin.uiScale() * 0.25;
    useBitmap->alpha = 0.5;
    secondLine(10, useBitmap, gm2d::DisplayLayout::create(useBitmap));
  } else if (PendryApp::longestImageClass) {
    imageClass = gm2d::TextLabel::create(*PendryApp::longestImageClass);
    secondLine(10, imageClass, stretched(imageClass->getLayout()));
  } else if (PendryApp::depthInTile) {
    depthText = gm2d::TextLabel::create(initialDepth);
    secondLine(2, depthText, stretched(depthText->getLayout()));
  } else {
    column->add(stretched(count->getLayout()));
  }
  row->add(stretched(column));
  setItemLayout(stretched(row));
  getLayout()->setMinSize(tileWidth(), tileHeight());
  build();

  // Replaces the placeholder texts and the status and use pictures made for state 0 with the
  // source's real values.
  onUpdate();
  clickListener_ = addEventListener(nme::MouseEvent::CLICK, [this](nme::Event& e) {
    auto* m = dynamic_cast<nme::MouseEvent*>(&e);
    if (m && sourceInfo) {
      // A copy held for the call: the handler may re-target or release this tile, which resets
      // sourceInfo while the callback still uses its argument.
      auto keep = sourceInfo;
      onClick_(*m, keep);
    }
  });
}

void SourceTile::attach(const SourceRef& source) {
  sourceInfo = source;
  if (sourceInfo) sourceInfo->setWatcher(this, [this] { onUpdate(); });
}

// Can run twice without harm, as when a parked tile is destroyed: the pin and the source are null
// after the first pass.
void SourceTile::detach() {
  if (pinned_) pinned_->unpin();
  pinned_.reset();
  if (sourceInfo) sourceInfo->removeWatcher(this);
  // Forgotten even when another tile owns the hook now: a parked tile never
  // keeps a node alive after its dataset let it go.
  sourceInfo.reset();
}

void SourceTile::setSource(const SourceRef& source) {
  detach();
  attach(source);
  onUpdate();
}

void SourceTile::onRemoved() { detach(); }

void SourceTile::showThumb() {
  ThumbnailRef thumb = sourceInfo->thumb();
  // The pin is moved only when the thumbnail object changes, so repeated updates of one source
  // hold a single pin, and detach's single unpin balances it.
  if (thumb != pinned_) {
    if (pinned_) pinned_->unpin();
    pinned_ = thumb;
    if (pinned_) pinned_->pin();
  }
  bitmap->bitmapData = thumb ? thumb->pixels() : nullptr;
}

void SourceTile::onUpdate() {
  // A detached tile keeps its last contents until setSource gives it another source.
  if (!sourceInfo) return;
  showThumb();
  statusBitmap->bitmapData = getStatusBitmap(sourceInfo->get_status());
  if (useBitmap) useBitmap->bitmapData = getUseBitmap(sourceInfo->get_use());
  label->setText(sourceInfo->name().value_or(""));
  count->setText(sourceInfo->get_subtitle());
  if (imageClass) imageClass->setText(sourceInfo->getImageClass().value_or(""));
  if (depthText) depthText->setText(sourceInfo->getDepthText());
  followIndent(sourceInfo->indent());
  // New thumbnail pixels change no display object: ask for the frame.
  if (nme::Stage* s = stage()) s->invalidate();
}

}  // namespace pnd
