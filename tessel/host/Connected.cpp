/*
 * Labels the pixel groups of an image through one library call, which calls back into addGroup for
 * the record of each group. Once that call returns, the records are read into the groups and small
 * groups are dropped. The queries then filter the finished list, and masks are cut from the label
 * map that the groups share.
 */
#include "tessel/host/Connected.h"

#include "tessel/host/DataType.h"

namespace tessel {

using hostrt::Dyn;

void Connected::initClass(LibraryLoader& loader) {
  cpCreateConnectedPixels.bindWith(loader, "tessel");
  cpGetMask.bindWith(loader, "tessel");
}

Connected::Connected(const Tensor& img, const Tensor& constraintIn, std::optional<double> minCount,
                     std::optional<bool> countConstraintPixels)
    : image(img), labels_(std::make_shared<LabelMap>()) {
  const bool countConstraint = countConstraintPixels.value_or(true);
  width = image.width();
  height = image.height();
  Tensor constraint = constraintIn;
  if (minCount && !constraint) constraint = image;
  hasBackground = !constraint;
  map = Tensor::empty(DataType::Int32, intList({height, width}));
  labels_->map = map;

  const Dyn factory = hostrt::makeFunction(0, [this](const Dyn&, const Dyn&) { return addGroup(); });
  cpCreateConnectedPixels(image.handle(), constraint.handle(), map.handle(), factory, countConstraint);
  // The measurements are in the records only after the labelling, so this has to come before the
  // count test below.
  for (const ConnectedPixelsRef& g : groups) g->readRecord();

  if (minCount) {
    // Walking backwards keeps the indices still to visit valid after an erase. With minCount 5,
    // counts 9, 3, 5 leave ids 0 and 2.
    for (size_t i = groups.size(); i-- > 0;)
      if (groups[i]->count < *minCount) groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

Dyn Connected::addGroup() {
  auto group = std::make_shared<ConnectedPixels>(labels_, static_cast<int>(groups.size()));
  groups.push_back(group);
  return group->record();
}

std::vector<ConnectedPixelsRef> Connected::getNonZero(std::optional<double> minCount) const {
  const double least = minCount.value_or(0);
  std::vector<ConnectedPixelsRef> out;
  for (const ConnectedPixelsRef& g : groups)
    if (g->value > 0 && g->count > least) out.push_back(g);
  return out;
}

std::vector<ConnectedPixelsRef> Connected::getNonBackground() const {
  // hasBackground implies that no minCount was given, so nothing was erased and the first entry is
  // still group 0.
  if (!hasBackground) return groups;
  if (groups.size() <= 1) return {};
  return std::vector<ConnectedPixelsRef>(groups.begin() + 1, groups.end());
}

void Connected::getMask(int id, const Dyn& buffer, int x0, int y0, int x1, int y1) const {
  labels_->getMask(id, buffer, x0, y0, x1, y1);
}

}  // namespace tessel
