#pragma once
// The browser's row of one group: indentation, the expander text ("[-]"
// expanded, "[+]" collapsed), the folder icon and the bold title.  A click
// reports whether it fell right of the expander text and right of the icon
// too, measured after the indentation.

#include <functional>
#include <memory>

#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Bitmap.h"
#include "platform/nme/Event.h"
#include "pnd/browser/ItemTile.h"
#include "pnd/dataset/GroupInfo.h"

namespace pnd {

class GroupTile : public ItemTile {
 public:
  using OnClick = std::function<void(nme::MouseEvent&, const GroupRef&, bool pastExpander, bool pastIcon)>;
  // group must not be null; onClick may be (the tile then only refreshes).
  static std::shared_ptr<GroupTile> create(const GroupRef& group, OnClick onClick);
  ~GroupTile() override;

  void setGroup(const GroupRef& group);
  const GroupRef& group() const { return groupInfo; }
  // The group's change hook.
  void onGroupChange() { onUpdate(); }

  void onUpdate() override;
  void onRemoved() override;
  GroupTile* asGroupTile() override { return this; }

  std::shared_ptr<gm2d::TextLabel> plus, label;
  std::shared_ptr<nme::Bitmap> icon;

 private:
  explicit GroupTile(OnClick onClick) : onClick_(std::move(onClick)) {}
  void construct(const GroupRef& group);
  void attach(const GroupRef& group);
  void detach();
  void onClick(nme::MouseEvent& e);

  GroupRef groupInfo;
  OnClick onClick_;
  nme::ListenerHandle clickListener_;
};

}  // namespace pnd
