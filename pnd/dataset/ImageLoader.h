#pragma once
// The dataset's image loader: what `Dataset.loadImage` hands each request to.
// `Dataset::imageLoaderFactory` makes each dataset's: the local loader with
// its image cache (RemoteHandler.h) unless a test puts another in its place;
// without one a dataset loads nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/nme/BitmapData.h"
#include "platform/nme/Matrix.h"
#include "pnd/ScaleMode.h"
#include "pnd/dataset/Borehole.h"

namespace pnd {

class SourceInfo;

class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  // The source's image fitted to width × height by the mode (0 × 0: the full
  // image); the matrix, when given, is set to map the result to the image.
  // `fullImage`, when given, answers the full image the caller already holds.
  virtual nme::BitmapDataRef loadImage(SourceInfo& source, int width, int height, ScaleMode mode,
                                       nme::Matrix* matrix,
                                       const std::function<nme::BitmapDataRef()>& fullImage) = 0;
};

using ImageLoaderRef = std::shared_ptr<ImageLoader>;

// Makes a dataset's loader from its base folder, cache folder name and
// borehole downloader.
using ImageLoaderFactory = std::function<ImageLoaderRef(const std::string& baseDir,
                                                        const std::optional<std::string>& cacheDir,
                                                        const DownloaderRef& downloader)>;

}  // namespace pnd
