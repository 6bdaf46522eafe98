#pragma once
// The browser's tile of one image source: indentation, thumbnail, status
// disc, the bold name above the count text, and at most one second-line
// variant chosen by the shell's switches (use icon, image class, depth).
//
// While it shows a source the tile pins the source's thumbnail and shows its
// pixels, so the browser's memory bound never drops a visible thumbnail;
// releasing or re-targeting the tile unpins it.

#include <functional>
#include <memory>

#include "platform/gm2d/TextLabel.h"
#include "platform/nme/Bitmap.h"
#include "platform/nme/Event.h"
#include "pnd/browser/ItemTile.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd {

class SourceTile : public ItemTile {
 public:
  using OnClick = std::function<void(nme::MouseEvent&, const SourceRef&)>;
  // source and onClick must not be null.
  static std::shared_ptr<SourceTile> create(const SourceRef& source, OnClick onClick);
  ~SourceTile() override;

  // Re-targets the tile (null: detaches it and leaves its contents).
  void setSource(const SourceRef& source);
  const SourceRef& source() const { return sourceInfo; }

  void onUpdate() override;
  void onRemoved() override;
  SourceTile* asSourceTile() override { return this; }

  // What the tile shows (tests and the browser read them).
  std::shared_ptr<gm2d::TextLabel> label, count, imageClass, depthText;
  std::shared_ptr<nme::Bitmap> bitmap, useBitmap, statusBitmap;

 private:
  SourceTile(const SourceRef& source, OnClick onClick);
  void construct();
  void attach(const SourceRef& source);
  void detach();
  // Pins the source's thumbnail and shows its pixels.
  void showThumb();

  SourceRef sourceInfo;
  ThumbnailRef pinned_;  // the thumbnail pinned while shown
  OnClick onClick_;
  nme::ListenerHandle clickListener_;
};

}  // namespace pnd
