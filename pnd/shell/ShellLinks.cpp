#include "pnd/shell/ShellLinks.h"

#include "pnd/BitmapManager.h"
#include "pnd/Thumbnail.h"
#include "pnd/dataset/SourceInfo.h"

namespace pnd {

std::string ShellLinks::imageCacheFolder() { return BitmapManager::getDefaultCacheDir(); }

// The shell's factory answers opaque black bitmaps of the size it fixed when
// it was built.  Sources keep a `Thumbnail` of that size instead, which makes
// the same black pixels only once a tile shows it: one bitmap per source
// made up front would cost 8 KB each before anything is on screen.
void ShellLinks::installThumbFactory(ThumbFactory factory) {
  nme::BitmapDataRef sample = factory ? factory() : nullptr;
  if (!sample) {
    SourceInfo::thumbFactory = nullptr;
    return;
  }
  const int width = sample->width(), height = sample->height();
  SourceInfo::thumbFactory = [width, height] { return Thumbnail::create(width, height); };
}

void ShellLinks::installCacheUpdate(Callback update) { BitmapManager::onUpdate() = std::move(update); }

}  // namespace pnd
