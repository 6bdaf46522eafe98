/*
 * Builds one row of the tree and keeps it in step with its group. Construction hooks the tile to
 * the group, lays out the parts and ends in onUpdate; later a change of the group, a click and
 * setGroup all lead back there. The hook captures the raw tile pointer, so it must be released
 * before the tile dies, at the latest in the destructor.
 */
#include "pnd/browser/GroupTile.h"

#include <algorithm>
#include <string>

#include "platform/gm2d/GridLayout.h"
#include "platform/gm2d/Skin.h"
#include "platform/nme/Point.h"

namespace pnd {

namespace {
// The kit's folder icon, shared by every group tile.
const nme::BitmapDataRef& folderIcon() {
  // Drawn once, at the skin scale of the first call; a later change of scale keeps this bitmap.
  static nme::BitmapDataRef icon = gm2d::Folder::toBitmap(gm2d::Skin::getSkin().dpiScale());
  return icon;
}
int nextGroupTileId = 0;
}  // namespace

std::shared_ptr<GroupTile> GroupTile::create(const GroupRef& group, OnClick onClick) {
  auto tile = std::shared_ptr<GroupTile>(new GroupTile(std::move(onClick)));
  tile->construct(group);
  return tile;
}

GroupTile::~GroupTile() { detach(); }

void GroupTile::construct(const GroupRef& group) {
  name = "groupTile:" + std::to_string(nextGroupTileId++);
  attach(group);

  auto row = gm2d::HorizontalLayout({0, 0, 0, 1});
  // Taken over before onUpdate runs, so followIndent sees no difference and the first refresh
  // needs no second layout.
  indent = group->indent();
  spacer = makeSpacer(indent);
  row->add(spacer);
  gm2d::Attribs bold;
  bold.bold = true;
  plus = gm2d::TextLabel::create("[+]", bold);
  addChild(plus);
  row->add(plus->getLayout());
  icon = nme::Bitmap::create(folderIcon());
  addChild(icon);
  row->add(gm2d::DisplayLayout::create(icon));
  label = gm2d::TextLabel::create(group->getTitle().value_or(""), bold);
  addChild(label);
  label->getLayout()->stretch();
  row->add(label->getLayout());
  row->stretch();
  setItemLayout(row);
  getLayout()->setMinSize(tileWidth(), tileHeight());
  build();

  onUpdate();
  clickListener_ = addEventListener(nme::MouseEvent::CLICK, [this](nme::Event& e) {
    if (auto* m = dynamic_cast<nme::MouseEvent*>(&e)) onClick(*m);
  });
}

void GroupTile::onClick(nme::MouseEvent& e) {
  if (onClick_ && groupInfo) {
    // Judged against where the expander text and the folder icon are shown,
    // so the kit's padding and spacing after the indentation move the
    // bounds with them: all of the icon opens the group, none of it selects.
    const double x = globalToLocal(nme::Point(e.stageX, e.stageY)).x;
    const double plusEnd = plus->x + plus->widgetWidth();
    // The maximum ensures that past the icon implies past the expander. With the expander ending
    // at 44 and the icon at 62, x = 50 reports true, false.
    const double iconEnd = std::max(plusEnd, icon->x + gm2d::displaySize(*icon).width);
    // The callback may detach the tile, which resets groupInfo; the copy keeps the reference it
    // was given valid.
    auto keep = groupInfo;
    onClick_(e, keep, x > plusEnd, x > iconEnd);
  }
  onUpdate();
}

void GroupTile::attach(const GroupRef& group) {
  groupInfo = group;
  if (groupInfo) groupInfo->setWatcher(this, [this] { onGroupChange(); });
}

void GroupTile::detach() {
  if (groupInfo) groupInfo->removeWatcher(this);
  groupInfo.reset();
}

void GroupTile::setGroup(const GroupRef& group) {
  // Unhooks the old group first, so its changes no longer reach this tile.
  detach();
  attach(group);
  onUpdate();
}

void GroupTile::onRemoved() { detach(); }

void GroupTile::onUpdate() {
  if (!groupInfo) return;
  label->setText(groupInfo->getTitle().value_or(""));
  plus->setText(groupInfo->get_isExpanded() ? "[-]" : "[+]");
  followIndent(groupInfo->indent());
}

}  // namespace pnd
