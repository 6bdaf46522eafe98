#pragma once
// A row of the dataset browser: the common base of the source tile and the
// group tile.  It owns the shared row sizes and the two process-wide bitmap
// caches that the tiles and the shell's Source menu share: the status discs
// and the use icons.
//
// A tile shows one node of the dataset tree and keeps itself current through
// the node's one change hook (`ItemInfo::watcher`), installed with the tile
// as owner token: a tile removes the hook only while the node still holds its
// own, so releasing a stale tile never disconnects the tile that now shows
// the node.  Main thread only.

#include <memory>

#include "platform/gm2d/Layout.h"
#include "platform/gm2d/Widget.h"
#include "platform/nme/BitmapData.h"

namespace pnd {

class SourceTile;
class GroupTile;
class ItemTile;
using ItemTileRef = std::shared_ptr<ItemTile>;

class ItemTile : public gm2d::Widget {
 public:
  // The smallest width of a row and the height of every row: 300 and 48 skin
  // units, fixed at the first read by the skin scale then in force.
  static int tileWidth();
  static int tileHeight();

  // The status disc of a code: 1 to 4 each have their own; every other code
  // shares one empty grey ring.  One bitmap per disc for the whole run.
  static nme::BitmapDataRef getStatusBitmap(int status);
  // The use icon of a code 0 to 5 ("exclude", "random", "train",
  // "validation", "test", "unknown"); any other code shows "unknown".  One
  // bitmap per icon for the whole run.
  static nme::BitmapDataRef getUseBitmap(int use);

  // Lays the tile out at its current position, at least `tileWidth` wide.
  void setWidth(int width);

  // Refreshes the tile from its node.
  virtual void onUpdate() {}
  // The browser took the tile off its list: detaches it from its node.
  virtual void onRemoved() {}
  virtual SourceTile* asSourceTile() { return nullptr; }
  virtual GroupTile* asGroupTile() { return nullptr; }

  // How often the tile laid itself out again for a new indentation.
  int indentRelayouts() const { return indentRelayouts_; }

 protected:
  ItemTile();
  // An empty cell whose minimum width indents the content by half a row
  // height per level of the tree.
  static gm2d::LayoutRef makeSpacer(int indent);
  // Resizes the spacer and relayouts when the indentation changed.
  void followIndent(int indent);

  int indent = 0;
  gm2d::LayoutRef spacer;

 private:
  int indentRelayouts_ = 0;
};

}  // namespace pnd
