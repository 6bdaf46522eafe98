// Helpers of the OpenCL image layer tests: byte tensors, row flips for
// bottom-up frames, and the agreement of a device result with its
// reference under the tolerances of the image layers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../gpu/OpenCLTestSupport.h"
#include "tessel/native/core/Tensor.h"

namespace imagetest {

using tessel::Ref;
using tessel::Shape;
using tessel::Tensor;
using tessel::TensorType;
using Bytes = std::vector<uint8_t>;
using ocltest::cloneOf;

inline Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

inline Ref<Tensor> byteTensor(const Shape& shape, const Bytes& bytes) {
  Ref<Tensor> t(new Tensor(TensorType::u8, shape));
  EXPECT_EQ(static_cast<size_t>(t->byteSize()), bytes.size());
  std::memcpy(t->cpuWrite(), bytes.data(), bytes.size());
  return t;
}

inline Bytes bytesOf(const Tensor& t) {
  const uint8_t* p = t.cpuRead<uint8_t>();
  return Bytes(p, p + t.byteSize());
}

inline std::vector<float> floatsOf(const Tensor& t) {
  const float* p = t.cpuRead<float>();
  return std::vector<float>(p, p + t.elementCount());
}

// `rows` rows of `rowBytes` bytes in the other order.
inline Bytes flippedRows(const Bytes& b, int64_t rows, int64_t rowBytes) {
  Bytes f(b.size());
  for (int64_t r = 0; r < rows; ++r)
    std::memcpy(f.data() + r * rowBytes, b.data() + (rows - 1 - r) * rowBytes, static_cast<size_t>(rowBytes));
  return f;
}

// Agreement of bytes: `exact` for integer arithmetic; otherwise a value may
// be off by one, at most 0.1 % of them (the count goes into the report).
struct ByteAgreement {
  int64_t offByOne = 0, worse = 0, count = 0;
  bool within(bool exact) const {
    if (exact) return offByOne == 0 && worse == 0;
    return worse == 0 && offByOne * 1000 <= count;
  }
  std::string describe() const {
    std::ostringstream s;
    s << offByOne << " of " << count << " off by one, " << worse << " further off";
    return s.str();
  }
};
inline ByteAgreement compareBytes(const uint8_t* device, const uint8_t* reference, size_t n) {
  ByteAgreement a;
  a.count = static_cast<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const int d = std::abs(int{device[i]} - int{reference[i]});
    a.offByOne += d == 1;
    a.worse += d > 1;
  }
  return a;
}

// The distance in units in the last place of two floats (NaNs agree with
// NaNs only).
inline int64_t ulpDistance(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  const int64_t la = ia < 0 ? int64_t{INT32_MIN} - ia : ia, lb = ib < 0 ? int64_t{INT32_MIN} - ib : ib;
  return la > lb ? la - lb : lb - la;
}
inline int64_t worstUlp(const float* device, const float* reference, size_t n) {
  int64_t worst = 0;
  for (size_t i = 0; i < n; ++i) worst = std::max(worst, ulpDistance(device[i], reference[i]));
  return worst;
}

}  // namespace imagetest
