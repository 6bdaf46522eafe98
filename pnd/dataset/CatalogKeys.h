/*
 * Turns one list of names into a struct of integer field ids, which catalogKeys() fills on its
 * first call and shares afterwards.
 */
#pragma once
// The member names of a catalog file, looked up once.

#include "hostrt/Value.h"

namespace pnd {

// X(member, "key")
#define PND_CATALOG_KEYS(X)                                                                                        \
  X(remote, "remote") X(type, "type") X(dir, "dir") X(awsKeyId, "aws_access_key_id")                              \
  X(awsSecret, "aws_secret_access_key") X(cacheDir, "cacheDir") X(cache, "cache") X(files, "files")               \
  X(images, "images") X(annotations, "annotations") X(categories, "categories") X(info, "info")                   \
  X(licenses, "licenses") X(name, "name") X(dataPath, "dataPath") X(count, "count") X(status, "status")           \
  X(imageClass, "imageClass") X(id, "id") X(fileName, "file_name") X(width, "width") X(height, "height")          \
  X(imageName, "imageName") X(path, "path") X(srcWidth, "srcWidth") X(srcHeight, "srcHeight") X(trayId, "trayId") \
  X(depth0, "depth0") X(depth1, "depth1") X(imageId, "image_id") X(categoryId, "category_id")

struct CatalogKeys {
// The entry X(fileName, "file_name") becomes int fileName = hostrt::fieldId("file_name"), so a new
// key needs only a new entry in the list.
#define PND_CATALOG_KEY(member, key) int member = hostrt::fieldId(key);
  PND_CATALOG_KEYS(PND_CATALOG_KEY)
#undef PND_CATALOG_KEY
};

// The function-local static is initialised once, even when several threads make the first call
// together.
inline const CatalogKeys& catalogKeys() {
  static const CatalogKeys keys;
  return keys;
}

}  // namespace pnd
