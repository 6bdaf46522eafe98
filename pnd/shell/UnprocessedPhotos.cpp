/*
 * Gathers names from concurrent jobs under one mutex, which message() takes too, so the list
 * cannot change while its text is built.
 */
#include "pnd/shell/UnprocessedPhotos.h"

#include "pnd/dataset/SourceInfo.h"
#include "pnd/shell/NamedList.h"

namespace pnd {

void UnprocessedPhotos::add(const std::string& name) {
  std::lock_guard<std::mutex> held(lock_);
  names_.push_back(name);
}

std::string UnprocessedPhotos::nameOf(const SourceInfo& source) {
  const std::string image = source.getZipImageName();
  // The empty test must come first: front() on an empty string is undefined.
  if (image.empty() || image.front() == '/' || image.front() == '\\')
    return source.getName();
  return image;
}

std::string UnprocessedPhotos::message() const {
  std::lock_guard<std::mutex> held(lock_);
  return namedList(names_, "photograph", "photographs", "could not be processed");
}

}  // namespace pnd
