#include "pnd/dataset/SourceQueues.h"

#include "pnd/BitmapManager.h"

namespace pnd {

SourceQueues SourceQueues::standard() {
  SourceQueues q;
  q.queueThumbnail = [](const CacheSourceRef& s) { BitmapManager::loadAsync(s); };
  q.dropThumbnail = [](const CacheSource* s) { BitmapManager::removeAsync(s); };
  q.queueLabels = [](const SourceRef&) {};
  q.dropLabels = [](const SourceInfo*) {};
  return q;
}

}  // namespace pnd
