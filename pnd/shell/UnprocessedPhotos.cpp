#include "pnd/shell/UnprocessedPhotos.h"

#include <algorithm>
#include <filesystem>

#include "pnd/dataset/SourceInfo.h"

namespace pnd {

void UnprocessedPhotos::add(const std::string& name) {
  std::lock_guard<std::mutex> held(lock_);
  names_.push_back(name);
}

std::string UnprocessedPhotos::nameOf(const SourceInfo& source) {
  const std::string image = source.getZipImageName();
  if (image.empty() || std::filesystem::path(image).is_absolute() || image.front() == '/' || image.front() == '\\')
    return source.getName();
  return image;
}

std::string UnprocessedPhotos::message() const {
  std::lock_guard<std::mutex> held(lock_);
  if (names_.empty()) return {};
  std::string text = std::to_string(names_.size()) +
                     (names_.size() == 1 ? " photograph" : " photographs") + " could not be processed: ";
  const size_t named = std::min(names_.size(), namedAtMost);
  for (size_t i = 0; i < named; ++i) text += (i ? ", " : "") + names_[i];
  if (names_.size() > named) text += " and " + std::to_string(names_.size() - named) + " more";
  return text;
}

}  // namespace pnd
