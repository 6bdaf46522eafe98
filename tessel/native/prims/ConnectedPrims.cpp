// Primitives of the connected-pixel labelling: labelling with a host factory
// for the region objects, and the byte mask of one label over a box.
#include <cstdint>
#include <vector>

#include "tessel/native/boundary/Primitive.h"
#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/connected/ConnectedPixels.h"
#include "tessel/native/core/HostData.h"
#include "tessel/native/prims/PrimSupport.h"

namespace tessel::prims {

namespace {

void setInt(hvalue object, const char* name, int32_t v) {
  host::set_field(object, host::field_id(name), host::make_int(v));
}
void setNumber(hvalue object, const char* name, double v) {
  host::set_field_number(object, host::field_id(name), v);
}

// One region's fields on the factory's new object.
void reportRegion(hvalue object, const Tensor& map, int32_t id, const PixelRegion& r) {
  setInt(object, "count", r.count);
  setInt(object, "value", r.value);
  setInt(object, "x0", r.x0);
  setInt(object, "y0", r.y0);
  setInt(object, "x1", r.x1);
  setInt(object, "y1", r.y1);
  hvalue corners = host::get_field(object, host::field_id("corners"));
  if (!corners || host::type_of(corners) != htArray)
    throwToHost("cpCreateConnectedPixels - corners is not an array");
  for (const int32_t* c : {r.topLeft, r.topRight, r.bottomRight, r.bottomLeft}) {
    host::array_push(corners, host::make_int(c[0]));
    host::array_push(corners, host::make_int(c[1]));
  }
  const double angle = regionAngle(r);
  setNumber(object, "angle", angle);
  const RegionExtents e = regionExtents(map, id, r, angle);
  setNumber(object, "cx", e.cx);
  setNumber(object, "cy", e.cy);
  setNumber(object, "major", e.major);
  setNumber(object, "minor", e.minor);
}

}  // namespace

// The image and the map are required; a constraint that is not a tensor
// handle selects the one-image form.
void createConnectedPixels(hvalue image, hvalue constraint, hvalue map, hvalue factory, bool countConstraintPixels) {
  const Ref<Tensor> img(&tensorArg(image));
  const Ref<Tensor> labels(&tensorArg(map));
  const std::vector<PixelRegion> regions =
      isTensorHandle(constraint)
          ? tessel::createConnectedPixels(img, Ref<Tensor>(&tensorArg(constraint)), labels, countConstraintPixels)
          : createConnectedPixelsSingle(img, labels);
  for (size_t i = 0; i < regions.size(); ++i)
    reportRegion(host::call0(factory), *labels, static_cast<int32_t>(i), regions[i]);
}

// Writes (x1 - x0) x (y1 - y0) bytes, row after row: 1 where the map holds
// `id`.  The buffer must hold that product of the two extents, which is
// positive for a box reversed on both axes too; a reversed or empty box then
// writes nothing.
void getMask(hvalue map, int32_t id, hvalue buffer, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const Ref<Tensor> labels(&tensorArg(map));
  const HostBytes out = getHostBytes(buffer);
  const int64_t product = (int64_t{x1} - x0) * (int64_t{y1} - y0);
  if (!out || out.readOnly || out.length < product) throwToHost("Bad output data");
  if (x0 >= x1 || y0 >= y1) return;
  if (labels->dims() != 2 || labels->type() != TensorType::s32) throwToHost("Invalid map configuration");
  const int64_t height = labels->shape()[0], width = labels->shape()[1];
  if (x0 < 0 || y0 < 0 || x1 > width || y1 > height) throwToHost("cpGetMask - box outside the map");
  const int32_t* p = labels->cpuRead<int32_t>();
  uint8_t* dst = out.data;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) *dst++ = p[y * width + x] == id ? 1 : 0;
}

}  // namespace tessel::prims

namespace p = tessel::prims;

TESSEL_PRIMITIVE(cpCreateConnectedPixels, 5, "oooobv", p::createConnectedPixels)
TESSEL_PRIMITIVE(cpGetMask, MULT, "oioiiiiv", p::getMask)
