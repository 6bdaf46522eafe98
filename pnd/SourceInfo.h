#pragma once
// An image source of a dataset.  Only what the application shell reaches
// so far: the dataset model builds the rest of the class here.

#include <memory>
#include <string>

namespace pnd {

class SourceInfo {
 public:
  explicit SourceInfo(std::string name = "") : name(std::move(name)) {}
  virtual ~SourceInfo() = default;
  // The last component of the label-file path (or image path), without its
  // last extension.
  std::string name;
  // The label count shown in the count field.
  virtual int getCount() const { return 0; }
};
using SourceInfoRef = std::shared_ptr<SourceInfo>;

}  // namespace pnd
