#include "tessel/native/layers/FrameLayer.h"

namespace tessel {

const void* readInLayout(const Tensor& t, uint8_t layout, std::vector<uint8_t>& scratch) {
  const TensorData& d = *t.data();
  const bool onlyCpuInOtherOrder = d.cpuCurrent() && !d.acceleratorCurrent() && d.hasCpuBytes() &&
                                   transferIsConverted(d.cpuLayout(), layout, &t);
  if (!onlyCpuInOtherOrder) return t.cpuRead(layout);
  const void* source = t.cpuRead(d.cpuLayout());
  scratch.resize(static_cast<size_t>(t.byteSize()));
  if (layout == LayoutNchw)
    t.convertToNchw(scratch.data(), source);
  else
    t.convertToNhwc(scratch.data(), source);
  return scratch.data();
}

}  // namespace tessel
