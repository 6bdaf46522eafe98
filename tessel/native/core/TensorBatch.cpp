// Tensor members on batch tensors: 2 axes, Float32, one row per sample and
// one column per feature.
#include <algorithm>
#include <cmath>
#include <string>

#include "tessel/native/boundary/ThrowToHost.h"
#include "tessel/native/core/Tensor.h"
#include "tessel/native/kernels/Convert.h"

namespace tessel {

namespace {

constexpr float kPi = 3.1415927f;

[[noreturn]] void fail(const char* op, const char* what) { throwToHost(std::string(op) + " - " + what); }

// The checks every batch operation makes before touching an element.
void requireBatch(const Tensor& t, const char* op, int64_t rows) {
  if (t.dims() != 2 || t.type() != TensorType::f32) fail(op, "only for 2D Floats");
  if (rows < 0 || rows > t.shape()[0]) fail(op, "row count out of range");
}

// Columns column .. column + width - 1 must lie inside a row.
void requireColumns(const Tensor& t, const char* op, int64_t column, int64_t width) {
  if (column < 0 || width < 0 || column > t.strides()[0] - width) fail(op, "columns out of range");
}

}  // namespace

void Tensor::getArgMax(int32_t* out, int64_t rows) const {
  requireBatch(*this, "getArgMax", rows);
  if (rows == 0) return;
  const float* p = cpuRead<float>();
  const int64_t n = shape_[1];
  const int64_t rowLength = strides_[0];
  for (int64_t r = 0; r < rows; ++r) {
    const float* row = p + r * rowLength;
    int32_t best = 0;
    if (n >= 2) {
      float max = row[0];
      for (int64_t c = 1; c < n; ++c)
        if (row[c] > max) {  // strictly greater: ties keep the first, NaN never wins
          max = row[c];
          best = static_cast<int32_t>(c);
        }
    }
    out[r] = best;
  }
}

void Tensor::getColumn(float* out, int64_t rows, int32_t column, double scale, double offset) const {
  requireBatch(*this, "getColumn", rows);
  requireColumns(*this, "getColumn", column, 1);
  if (rows == 0) return;
  const float* p = cpuRead<float>() + column;
  const float s = static_cast<float>(scale);
  const float o = static_cast<float>(offset);
  const int64_t rowLength = strides_[0];
  for (int64_t r = 0; r < rows; ++r) out[r] = s * p[r * rowLength] + o;
}

void Tensor::getColumnWeighted(float* out, int64_t rows, const Tensor& weights) const {
  constexpr const char* op = "getColumnWeighted";
  requireBatch(*this, op, rows);
  const float* p = cpuRead<float>();
  const int64_t a = weights.shape()[0];
  const int64_t rowLength = strides_[0];
  if (rowLength < a) fail(op, "too few columns");
  if (weights.type() != TensorType::f32) fail(op, "weights must be Float32");
  if (a < 1 || weights.elementCount() < a) fail(op, "too few weights");
  const float* w = weights.cpuRead<float>();
  for (int64_t r = 0; r < rows; ++r) {
    const float* row = p + r * rowLength;
    float sum = w[0];  // the bias: column 0 of the row is not used
    for (int64_t k = 1; k < a; ++k) sum += w[k] * row[k];
    out[r] = sum;
  }
}

void Tensor::setColumn(const float* values, int64_t rows, int32_t column, int32_t n, double scale, double offset,
                       int32_t mode) {
  constexpr const char* op = "setColumn";
  requireBatch(*this, op, rows);
  requireColumns(*this, op, column, std::max(n, 1));
  if (rows == 0) return;
  float* p = cpuUpdate<float>() + column;
  const float o = static_cast<float>(offset);
  const float s = static_cast<float>(1.0 / scale);
  const int64_t rowLength = strides_[0];
  for (int64_t r = 0; r < rows; ++r) {
    float* group = p + r * rowLength;
    const float x = (values[r] - o) * s;
    group[0] = x;
    if (n < 2) continue;
    const float angle = x * kPi;
    if (mode != 1) {
      for (int32_t j = 1; j < n; ++j) group[j] = std::cos(static_cast<float>(j) * angle);
      continue;
    }
    // Multi-level sine code: level l occupies slots l .. 2l - 1 and marks the
    // slot of the l-th part of [0, 1) that x falls into.  A group width that
    // is not a power of two cuts the last level at the group's end.
    group[1] = std::sin(angle);
    std::fill(group + 2, group + n, 0.0f);
    for (int64_t level = 2; level < n; level *= 2) {
      const float l = static_cast<float>(level);
      const int32_t b = truncToInt32(std::floor(l * x));
      if (b >= 0 && b < level && level + b < n) group[level + b] = std::sin(l * angle);
    }
  }
}

void Tensor::setHot(const int32_t* values, int64_t rows, int32_t column, int32_t n) {
  constexpr const char* op = "setHot";
  requireBatch(*this, op, rows);
  requireColumns(*this, op, column, std::max(n, 0));
  if (rows == 0 || n <= 0) return;
  float* p = cpuUpdate<float>() + column;
  const int64_t rowLength = strides_[0];
  for (int64_t r = 0; r < rows; ++r) {
    float* group = p + r * rowLength;
    std::fill(group, group + n, 0.0f);
    const int32_t v = values[r];
    if (v > 0 && v < n) group[v] = 1.0f;  // class 0 is never marked
  }
}

}  // namespace tessel
