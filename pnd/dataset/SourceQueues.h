#pragma once
// The background queues a source joins and leaves: the image cache's
// thumbnail queue and the background label loader.  Both are safe from any
// thread.  Process-wide; tests install recording stand-ins.

#include <functional>

#include "pnd/CacheSource.h"
#include "pnd/dataset/ItemInfo.h"

namespace pnd {

struct SourceQueues {
  // The image cache: queue a source for its thumbnail and size / take it off.
  std::function<void(const CacheSourceRef&)> queueThumbnail;
  std::function<void(const CacheSource*)> dropThumbnail;
  // The background label loader: queue a source whose status is unknown /
  // take it off.
  std::function<void(const SourceRef&)> queueLabels;
  std::function<void(const SourceInfo*)> dropLabels;

  // The image cache's queue and the background label loader (DataScanner).
  static SourceQueues standard();
};

}  // namespace pnd
