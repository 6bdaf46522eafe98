#pragma once
// Where the shell meets class-wide state of the parts of the framework built
// around it: the kernel-cache folder of the tensor library, the image
// cache's folder and update callback, the thumbnail factory of new sources
// and the background label loader's update callback.  Each link is a plain
// function the shell calls while it builds; an empty one is skipped.  The
// owning classes are installed here by default (ShellLinks.cpp), and tests
// record the calls.

#include <functional>
#include <string>
#include <utility>

#include "platform/nme/BitmapData.h"
#include "pnd/dataset/DataScanner.h"
#include "tessel/host/Model.h"

namespace pnd {

struct ShellLinks {
  using ThumbFactory = std::function<nme::BitmapDataRef()>;
  using Callback = std::function<void()>;

  // The links' owners: the image cache and the dataset model's sources.
  static std::string imageCacheFolder();
  static void installThumbFactory(ThumbFactory factory);
  static void installCacheUpdate(Callback update);

  // The native library's compiled-kernel cache folder (Model::setCacheDir).
  static inline std::function<void(const std::string& folder)> setKernelCacheDir = tessel::Model::setCacheDir;
  // The image cache's folder, created when missing (throws "Could not create
  // cache directory" when no candidate qualifies).
  static inline std::function<std::string()> defaultCacheDir = imageCacheFolder;
  // Installs the factory of new sources' thumbnail bitmaps: every source
  // made from then on gets a thumbnail of the factory's size and asks the
  // image cache to fill it.
  static inline std::function<void(ThumbFactory)> setThumbFactory = installThumbFactory;
  // Installs what the image cache calls after delivering a thumbnail or size.
  static inline std::function<void(Callback)> setCacheUpdate = installCacheUpdate;
  // Installs what the label loader calls after each batch of summaries (the
  // count report's wait ends there).
  static inline std::function<void(Callback)> setLoaderUpdate = [](Callback c) { DataScanner::onUpdate = std::move(c); };
};

}  // namespace pnd
