// Shared by the resampling benchmarks: the library bound once and the
// images, with the same deterministic pattern for every contender.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/TestHost.h"
#include "tessel/host/DataType.h"
#include "tessel/host/ModelApi.h"
#include "tessel/host/Tensor.h"

namespace resamplebench {

// Initialises the classes on the first call and does nothing afterwards, so each benchmark can
// start with it. The loader is deliberately left undeleted and stays valid until the process ends.
inline bool bindOnce() {
  static bool ready = [] {
    static auto* loader = new tessel::LibraryLoader(testhost::loaderFor(testhost::xdllDir()));
    tessel::Tensor::initClass(*loader);
    tessel::initModelClasses(*loader);
    return true;
  }();
  return ready;
}

// Takes bits 24 to 31 of the product, which scatters neighbouring indices: 1 gives 0x9E = 158 and
// 2 gives 0x3C = 60.
inline uint8_t patternByte(size_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 24); }

inline std::vector<uint8_t> bytePattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = patternByte(i);
  return v;
}

// The same bytes as whole floats 0 .. 255, so Float32 and UInt8 images of one size hold equal
// values.
inline std::vector<float> floatPattern(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = patternByte(i);
  return v;
}

inline tessel::Tensor u8Image(int h, int w, int c) {
  return tessel::Tensor::fromBytes(hostrt::makeBytes(bytePattern(size_t(h) * w * c)), tessel::DataType::UInt8,
                                   tessel::intList({h, w, c}));
}

inline tessel::Tensor f32Image(int h, int w, int c) {
  const std::vector<float> v = floatPattern(size_t(h) * w * c);
  std::vector<uint8_t> raw(v.size() * sizeof(float));
  // fromBytes is given raw bytes, so the floats' memory is copied as it stands, four bytes per
  // sample.
  std::memcpy(raw.data(), v.data(), raw.size());
  return tessel::Tensor::fromBytes(hostrt::makeBytes(std::move(raw)), tessel::DataType::Float32,
                                   tessel::intList({h, w, c}));
}

}  // namespace resamplebench
