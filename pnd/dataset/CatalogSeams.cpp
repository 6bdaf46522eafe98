/*
 * Builds the default seams: only the cache hooks are set, so hasShell() is false.
 */
#include "pnd/dataset/CatalogSeams.h"

#include "pnd/BitmapManager.h"

namespace pnd {

CatalogSeams CatalogSeams::standard() {
  CatalogSeams s;
  s.pauseCache = [] { BitmapManager::pause(); };
  s.resumeCache = [] { BitmapManager::resume(); };
  return s;
}

}  // namespace pnd
