// The 4-connected pixel groups of an 8-bit image tensor, with their Int32
// label map [height, width].
//
// Without a constraint and a minimum count the one-image labelling is used:
// every pixel belongs to a group and the group of pixel (0, 0) is taken as
// the background (`hasBackground`).  With a minimum count and no constraint
// the image constrains itself, so only its non-zero pixels form groups.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "hostrt/Value.h"
#include "tessel/host/ConnectedPixels.h"
#include "tessel/host/Primitive.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class Connected {
 public:
  static void initClass(LibraryLoader& loader = Loader::instance());

  // `minCount`: groups of fewer pixels are dropped (after the labelling, so
  // the survivors keep their ids, which are then no longer indices).
  // `countConstraintPixels` defaults to true.
  explicit Connected(const Tensor& image, const Tensor& constraint = {}, std::optional<double> minCount = {},
                     std::optional<bool> countConstraintPixels = {});

  Tensor image;
  Tensor map;
  std::vector<ConnectedPixelsRef> groups;
  bool hasBackground = false;
  int width = 0;
  int height = 0;

  // The factory the library calls for each group: a new group with the next
  // id, appended to `groups`; answers the record the library fills.
  hostrt::Dyn addGroup();

  // New lists.  Groups of value above 0 and count above minCount (0 when
  // none).
  std::vector<ConnectedPixelsRef> getNonZero(std::optional<double> minCount = {}) const;
  // Every group but the first when `hasBackground`, else all of them.
  std::vector<ConnectedPixelsRef> getNonBackground() const;
  // cpGetMask over the map; the box is half-open.
  void getMask(int id, const hostrt::Dyn& buffer, int x0, int y0, int x1, int y1) const;

  static inline Primitive<"oooobv"> cpCreateConnectedPixels{"cpCreateConnectedPixels"};
  static inline Primitive<"oioiiiiv"> cpGetMask{"cpGetMask"};

 private:
  std::shared_ptr<LabelMap> labels_;
};

}  // namespace tessel
