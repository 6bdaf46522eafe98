// What the image cache needs of a dataset source: its load priority, its
// thumbnail, its status, its image path, loading its image and label data,
// and the two main-thread hand-overs.  The dataset's `SourceInfo` implements
// it; the cache reaches a source through nothing else.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/nme/BitmapData.h"
#include "pnd/ScaleMode.h"
#include "pnd/Thumbnail.h"

namespace pnd {

// A source's label data (defined with the dataset model).
class Data;
using DataRef = std::shared_ptr<Data>;

class CacheSource;
using CacheSourceRef = std::shared_ptr<CacheSource>;

class CacheSource {
 public:
  // The status that makes the cache's loader read the label file as well.
  static constexpr int StatusUnknown = 0;
  // Priority of a source the browser has not placed yet: never loaded.
  static constexpr double unplacedPriority = 1e8;

  virtual ~CacheSource() = default;

  // Load priority, lower first; written by the browser on the main thread,
  // read by the loader threads.
  std::atomic<double> priority{unplacedPriority};

  // The thumbnail, or null (none made, or the source was closed).  Any thread.
  ThumbnailRef thumb() const {
    std::lock_guard<std::mutex> lock(thumbMutex_);
    return thumb_;
  }
  void setThumbnail(ThumbnailRef thumb) {
    std::lock_guard<std::mutex> lock(thumbMutex_);
    thumb_ = std::move(thumb);
  }

  // The status code of the label data, else the one cached from the catalog;
  // read by the loader thread while the main thread may change it.
  virtual int get_status() const = 0;
  // The full path of the source image.
  virtual std::string getImagePath() const = 0;
  // The image fitted to width × height by the mode (0 × 0: the full image),
  // or null when none could be produced.  Any thread; may throw.
  virtual nme::BitmapDataRef loadImage(int width, int height, ScaleMode mode) = 0;
  // The label file read afresh, not attached.  Any thread; may throw.
  virtual DataRef loadNewData() = 0;
  // Main thread: takes the summary of freshly read label data (null: the
  // label file gave nothing, an unknown status becomes unprocessed).
  virtual void setHeaderData(const DataRef& data) = 0;
  // Main thread: copies a loaded thumbnail into the source's own (nothing
  // when it has none) and refreshes its tile.
  virtual void setThumb(const nme::BitmapDataRef& bitmap) = 0;

 private:
  mutable std::mutex thumbMutex_;
  ThumbnailRef thumb_;
};

}  // namespace pnd
