#include "pnd/BitmapManager.h"

namespace pnd {

ImageCache& BitmapManager::instance() {
  // Kept for the whole run: the loader thread shares it and is never stopped.
  static const std::shared_ptr<ImageCache> cache = ImageCache::create();
  return *cache;
}

}  // namespace pnd
