// The library's small facade: element type constants, three ways of making a
// tensor and the worker count.
#pragma once

#include "hostrt/Value.h"
#include "tessel/host/DataType.h"
#include "tessel/host/Primitive.h"
#include "tessel/host/Tensor.h"

namespace tessel {

class Tqx {
 public:
  static constexpr int float32 = DataType::Float32;
  static constexpr int float64 = DataType::Float64;
  static constexpr int int8 = DataType::Int8;
  static constexpr int int16 = DataType::Int16;
  static constexpr int int32 = DataType::Int32;
  static constexpr int int64 = DataType::Int64;
  static constexpr int uint8 = DataType::UInt8;
  static constexpr int uint16 = DataType::UInt16;
  static constexpr int uint32 = DataType::UInt32;
  static constexpr int uint64 = DataType::UInt64;

  // Binds the class's primitive (start-up, after Tensor).
  static void initClass(LibraryLoader& loader = Loader::instance());

  // Tensor::create with the same arguments; `tensor` is a synonym.
  static Tensor array(const hostrt::Dyn& data, int type = -1, const hostrt::Dyn& shape = nullptr) {
    return Tensor::create(data, type, shape);
  }
  static Tensor tensor(const hostrt::Dyn& data, int type = -1, const hostrt::Dyn& shape = nullptr) {
    return Tensor::create(data, type, shape);
  }
  // Every element 0.  Shape first, unlike `array`.
  static Tensor zeros(const hostrt::Dyn& shape, int type = DataType::Float32);

  // The number of worker threads of the native pool; fixed once the pool
  // starts.
  static int getNativeThreadCount() { return tqxNativeThreadCount(); }

  static inline Primitive<"i"> tqxNativeThreadCount{"tqxNativeThreadCount"};
};

}  // namespace tessel
