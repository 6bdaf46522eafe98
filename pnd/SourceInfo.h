#pragma once
// An image source of a dataset.  Only what the application shell reaches
// so far: the dataset model builds the rest of the class here.

#include <memory>
#include <string>

#include "pnd/IBatchSource.h"

namespace pnd {

class SourceInfo : public IBatchSource {
 public:
  explicit SourceInfo(std::string name = "") : name(std::move(name)) {}
  // The last component of the label-file path (or image path), without its
  // last extension.
  std::string name;
  // The label count shown in the count field.
  virtual int getCount() const { return 0; }

  // IBatchSource
  std::string getName() const override { return name; }
  std::string getImagePath() const override { return imagePath; }
  void setData(const std::shared_ptr<Data>& d, bool force = false) override {
    if (!data || force) data = d;
  }
  void saveData(bool) override {}

  std::string imagePath;
  std::shared_ptr<Data> data;
};
using SourceInfoRef = std::shared_ptr<SourceInfo>;

}  // namespace pnd
