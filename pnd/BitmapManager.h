// The process-wide image cache: full images of the sources around the open
// image, thumbnails filled by one loader thread in the browser's priority
// order, and the default cache folder.  Static members over one instance of
// `ImageCache` made on first use with the real platform; see ImageCache.h for
// the rules of each operation.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pnd/ImageCache.h"

namespace pnd {

class BitmapManager {
 public:
  BitmapManager() = delete;

  // The one instance (made on first use; its loader is never stopped).
  static ImageCache& instance();

  // Called on the main thread after each thumbnail hand-over (the shell's redraw request).
  static std::function<void()>& onUpdate() { return instance().onUpdate; }

  static std::string getDefaultCacheDir() { return instance().getDefaultCacheDir(); }
  static void preload(const std::vector<CacheSourceRef>* sources) { instance().preload(sources); }
  static nme::BitmapDataRef loadImageSync(CacheSource& source) { return instance().loadImageSync(source); }
  static void release(const std::string& imagePath, nme::BitmapDataRef& bitmap) {
    instance().release(imagePath, bitmap);
  }
  static nme::BitmapDataRef load(CacheSource& source) { return instance().load(source); }
  static void pause() { instance().pause(); }
  static void resume() { instance().resume(); }
  static void loadAsync(CacheSourceRef source) { instance().loadAsync(std::move(source)); }
  static void removeAsync(const CacheSource* source) { instance().removeAsync(source); }
  static void pingMainLoop(std::string_view reason) { instance().pingMainLoop(reason); }
};

}  // namespace pnd
