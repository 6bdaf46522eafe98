/*
 * Routes a source's thumbnail and label requests, and their withdrawal, to the image cache and the
 * label scanner.
 */
#include "pnd/dataset/SourceQueues.h"

#include "pnd/BitmapManager.h"
#include "pnd/dataset/DataScanner.h"

namespace pnd {

SourceQueues SourceQueues::standard() {
  SourceQueues q;
  // No hook captures anything, so the returned set keeps no source alive.
  q.queueThumbnail = [](const CacheSourceRef& s) { BitmapManager::loadAsync(s); };
  q.dropThumbnail = [](const CacheSource* s) { BitmapManager::removeAsync(s); };
  q.queueLabels = [](const SourceRef& s) { DataScanner::scan(s); };
  q.dropLabels = [](const SourceInfo* s) { DataScanner::removeAsync(s); };
  return q;
}

}  // namespace pnd
