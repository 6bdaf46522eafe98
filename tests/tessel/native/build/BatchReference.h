// A straightforward scalar reference of the batch builder's image form,
// written independently of the library's kernels: one function, every
// option tested per pixel, double arithmetic.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace refbuild {

// Computes the image form one pixel at a time, with values held as doubles whatever the tensor's
// type. buildImage maps a destination pixel to a source position, settles the border, then either
// adds a one-hot label or samples, scales and blends each shared channel. trunc32 and conv do the
// narrowing, so wrapping and rounding are decided there. Results are compared exactly with the
// library's, so the order of operations and the casts to float are part of the expected result.
struct Img {
  int64_t rows, cols, ch;
  std::vector<double> v;  // element values, as read from the tensor
  bool isByte;
};

struct Opt {
  int interp = 0, border = 0, oneHot = 0;
  double alpha = 1, off = 0, scale = 1;
  float m[6] = {1, 0, 0, 1, 0, 0};
  const float* table = nullptr;  // scaling table (Float32 from UInt8 through it)
};

// The negated test also catches NaN, since each comparison with it is false. Out-of-range values
// become the smallest int32 instead of an undefined cast.
inline int32_t trunc32(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}
inline double conv(double x, bool dstByte) {
  // Going through uint32 makes negative values wrap: -1 becomes 4294967295, and modulo 256 that is
  // 255.
  if (dstByte) return static_cast<double>(static_cast<uint32_t>(trunc32(x)) % 256u);
  return static_cast<double>(static_cast<float>(x));
}

// Applies the image form to `dst` (values held as doubles) from `src`.
inline void buildImage(Img& dst, const Img& src, int64_t chOff, const Opt& o) {
  const bool dByte = dst.isByte;
  const int64_t n = std::min(src.ch, dst.ch);
  for (int64_t r = 0; r < dst.rows; ++r) {
    double x = (double)o.m[0] * 0.5 + (double)o.m[1] * (r + 0.5) + (double)o.m[4] + 0.5;
    double y = (double)o.m[2] * 0.5 + (double)o.m[3] * (r + 0.5) + (double)o.m[5] + 0.5;
    if (o.oneHot > 0) {
      for (int64_t k = 0; k < dst.cols; ++k)
        for (int c = 0; c < o.oneHot; ++c) {
          double& e = dst.v[(r * dst.cols + k) * dst.ch + chOff + c];
          // The whole row is cleared or faded before a label is read, so pixels outside the source
          // keep this result.
          e = o.alpha < 1 ? conv(e * (1 - o.alpha), dByte) : 0.0;
        }
    }
    // x and y advance by addition; computing them from k could round differently and pick another
    // pixel at an edge.
    for (int64_t k = 0; k < dst.cols; ++k, x += o.m[0], y += o.m[2]) {
      double* out = &dst.v[(r * dst.cols + k) * dst.ch + chOff];
      int32_t xi = trunc32(std::floor(x)), yi = trunc32(std::floor(y));
      double fx = x - xi, fy = y - yi;
      bool inside = true;
      const bool linear = o.interp == 1 && o.oneHot == 0;
      if (o.border == 1) {
        if (xi < 0) { xi = 0; fx = 0; }
        // On the last column the fraction is dropped, as there is no right neighbour to mix with.
        if (xi >= src.cols - 1) { xi = (int32_t)src.cols - 1; fx = 0; }
        if (yi < 0) { yi = 0; fy = 0; }
        if (yi >= src.rows - 1) { yi = (int32_t)src.rows - 1; fy = 0; }
      } else {
        inside = xi >= 0 && yi >= 0 && xi < src.cols && yi < src.rows;
      }
      if (o.oneHot > 0) {
        if (!inside) continue;
        double cls = src.v[(yi * src.cols + xi) * src.ch];
        int32_t idx = trunc32(cls);
        if (idx < 0 || idx >= o.oneHot) throw std::runtime_error("onehot");
        out[idx] = o.alpha < 1 ? conv(out[idx] + o.alpha, dByte) : 1.0;
        continue;
      }
      for (int64_t c = 0; c < n; ++c) {
        if (!inside) {
          out[c] = o.alpha < 1 ? conv(out[c] * (1 - o.alpha), dByte) : 0.0;
          continue;
        }
        auto at = [&](int64_t px, int64_t py) { return src.v[(py * src.cols + px) * src.ch + c]; };
        double v;
        if (!linear) {
          v = at(xi, yi);
        } else {
          int64_t xr = (fx != 0 && xi + 1 < src.cols) ? xi + 1 : xi;
          int64_t yd = (fy != 0 && yi + 1 < src.rows) ? yi + 1 : yi;
          auto d = [&](double a, double b) {
            // Float differences are rounded to float before weighting, byte differences are exact.
            return src.isByte ? b - a : (double)((float)b - (float)a);
          };
          double top = at(xi, yi) + d(at(xi, yi), at(xr, yi)) * fx;
          double bot = at(xi, yd) + d(at(xi, yd), at(xr, yd)) * fx;
          v = top + (bot - top) * fy;
        }
        if (o.table) {
          float t = o.table[trunc32(v)];
          if (o.alpha < 1) {
            float old = (float)out[c];
            out[c] = (double)(float)((double)old + (double)(float)(t - old) * o.alpha);
          } else {
            out[c] = t;
          }
        } else if (o.alpha < 1) {
          // A bilinear sample is narrowed to the destination type before blending: 127.5 becomes
          // 127 for bytes.
          double w = linear ? conv(v, dByte) : v;
          out[c] = conv(((w - o.off) * o.scale - out[c]) * o.alpha + out[c], dByte);
        } else {
          out[c] = conv((v - o.off) * o.scale, dByte);
        }
      }
    }
  }
}

}  // namespace refbuild
