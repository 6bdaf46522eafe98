// One 4-connected pixel group of a labelling: its measurements and its mask.
//
// The library fills a runtime record (made by the labelling's factory, with
// an empty integer `corners` list) by field name; the group owns that record
// and reads it into its fields once the labelling is done.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/Tensor.h"

namespace tessel {

// The label map of one labelling, shared by the labelling and its groups: a
// group keeps the map alive, not the labelling that holds the groups, so
// counting leaves no cycle.
struct LabelMap {
  Tensor map;
  // cpGetMask over the map: (x1 - x0) x (y1 - y0) bytes into `buffer`.
  void getMask(int id, const hostrt::Dyn& buffer, int x0, int y0, int x1, int y1) const;
};

class ConnectedPixels {
 public:
  ConnectedPixels(std::shared_ptr<const LabelMap> image, int id);

  int id = 0;
  int value = 0;
  std::shared_ptr<const LabelMap> image;
  int count = 0;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // inclusive box
  double angle = 0;
  std::vector<int32_t> corners;  // top-left, top-right, bottom-right, bottom-left (x, y)
  double cx = 0, cy = 0;
  double major = 0, minor = 0;

  // x1 - x0 and y1 - y0: a one-pixel group has width 0.
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }

  // width x height bytes (the box less its last column and row), 1 where the
  // map holds this id.  Empty, without asking the library, when either is 0.
  hostrt::Dyn getMask() const;
  // "ConnectedPixels(<id>,<value>,<count>)".
  std::string toString() const;

  // The record the library fills.
  const hostrt::Dyn& record() const { return record_; }
  // Copies the record's fields into this group and lets the record go.
  void readRecord();

 private:
  hostrt::Dyn record_;
};

using ConnectedPixelsRef = std::shared_ptr<ConnectedPixels>;

}  // namespace tessel
