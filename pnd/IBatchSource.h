// What the batch runner uses of a dataset's image source: its name, its
// image path, and storing a job's new label data.  The dataset's sources
// implement it; the runner knows nothing more of them.
#pragma once

#include <memory>
#include <string>

namespace pnd {

class Data;

class IBatchSource {
 public:
  virtual ~IBatchSource() = default;

  // The display name, the node's `name` (the image's file name without
  // folder and extension).  A function of its own name, so that a source
  // can keep its `name` field.
  virtual std::string getName() const = 0;
  // The full path of the source's image file.  Called on worker threads.
  virtual std::string getImagePath() const = 0;
  // Makes `data` the source's label data when none is loaded or `force` is
  // set, and refreshes the source's summary; otherwise does nothing.
  virtual void setData(const std::shared_ptr<Data>& data, bool force = false) = 0;
  // Writes the label data to the source's label file and, with
  // saveCatalog, the dataset's catalog when its summary changed.  Answers
  // false when the label file could not be written (the failure is traced).
  virtual bool saveData(bool saveCatalog = true) = 0;
};

}  // namespace pnd
