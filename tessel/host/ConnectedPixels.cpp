/*
 * Holds the measurements of one pixel group and cuts out its mask. A group starts with an empty
 * record for the library to fill; readRecord moves the results into plain fields and must run
 * before the box or getMask is used. The mask itself comes from the shared label map, looked up by
 * the group's id.
 */
#include "tessel/host/ConnectedPixels.h"

#include "tessel/host/Connected.h"

namespace tessel {

using hostrt::Dyn;

void LabelMap::getMask(int id, const Dyn& buffer, int x0, int y0, int x1, int y1) const {
  Connected::cpGetMask(map.handle(), id, buffer, x0, y0, x1, y1);
}

ConnectedPixels::ConnectedPixels(std::shared_ptr<const LabelMap> owner, int groupId)
    : id(groupId), image(std::move(owner)), record_(hostrt::makeObject()) {
  hostrt::setField(record_, "corners", hostrt::makeTyped<hostrt::IntArray>());
}

void ConnectedPixels::readRecord() {
  // The record is released at the end of the first read, so a second call leaves the fields as
  // they are.
  if (record_.isNull()) return;
  auto integer = [this](const char* name) { return hostrt::toInt(hostrt::getField(record_, name)); };
  auto number = [this](const char* name) { return hostrt::getFieldNumber(record_, name); };
  value = integer("value");
  count = integer("count");
  x0 = integer("x0");
  y0 = integer("y0");
  x1 = integer("x1");
  y1 = integer("y1");
  angle = number("angle");
  cx = number("cx");
  cy = number("cy");
  major = number("major");
  minor = number("minor");
  corners.clear();
  if (auto* list = hostrt::as<hostrt::ArrayValue>(hostrt::getField(record_, "corners")))
    for (int i = 0; i < list->length(); ++i) corners.push_back(hostrt::toInt(list->at(i)));
  record_ = nullptr;
}

// The inclusive box is passed on as a half-open one: x0 = 2 and x1 = 5 give three columns, 2 to 4.
// The width and height are widened before multiplying, so the byte count is not computed in int.
Dyn ConnectedPixels::getMask() const {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return hostrt::makeBytes({});
  Dyn buffer = hostrt::makeBytes(std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h)));
  image->getMask(id, buffer, x0, y0, x1, y1);
  return buffer;
}

std::string ConnectedPixels::toString() const {
  return "ConnectedPixels(" + std::to_string(id) + "," + std::to_string(value) + "," + std::to_string(count) + ")";
}

}  // namespace tessel
