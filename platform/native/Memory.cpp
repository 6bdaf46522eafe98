/*
 * Sums main memory and swap as sysinfo reports them.
 */
#include "platform/native/Memory.h"

#include <sys/sysinfo.h>

namespace tessel::platform {

uint64_t machineMemoryBytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  // The totals count blocks of mem_unit bytes; zero is taken as 1.
  const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return (static_cast<uint64_t>(info.totalram) + info.totalswap) * unit;
}

}  // namespace tessel::platform
