// The library's small facade: element type constants and the worker count.
#pragma once

#include "tessel/host/Primitive.h"

namespace tessel {

class Tqx {
 public:
  static constexpr int float32 = 0x4000020;
  static constexpr int float64 = 0x4000040;
  static constexpr int int8 = 0x1000008;
  static constexpr int int16 = 0x1000010;
  static constexpr int int32 = 0x1000020;
  static constexpr int int64 = 0x1000040;
  static constexpr int uint8 = 0x2000008;
  static constexpr int uint16 = 0x2000010;
  static constexpr int uint32 = 0x2000020;
  static constexpr int uint64 = 0x2000040;

  // Binds the class's primitives (start-up).
  static void initClass();

  // The number of worker threads of the native pool.
  static int getNativeThreadCount() { return tqxNativeThreadCount(); }

  static inline Primitive<"i"> tqxNativeThreadCount{"tqxNativeThreadCount"};
};

}  // namespace tessel
