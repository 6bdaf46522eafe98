// Frames in the image formats for the frame pipeline's layer tests, and an
// independent reference of the input transform written pixel by pixel
// from the format's sample positions and the colour rules.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../graph/FakeAccelerator.h"
#include "LayerTestSupport.h"
#include "tessel/native/core/WorkerPool.h"
#include "tessel/native/kernels/Convert.h"
#include "tessel/native/layers/ColourMatrices.h"

namespace frametest {

// A pool of each worker count the tests compare (made once; pools live for
// the process).
inline tessel::WorkerPool* poolOf(int32_t workers) {
  // The array is indexed by the worker count itself, so workers must lie between 0 and 4. Nothing
  // guards the first creation against two threads asking at once.
  static tessel::WorkerPool* pools[5] = {};
  if (!pools[workers]) pools[workers] = tessel::WorkerPool::create(workers);
  return pools[workers];
}
inline constexpr int32_t kWorkerCounts[] = {1, 2, 4};

// The stride is in bytes and belongs to p0; the chroma planes derive theirs from it. Formats that
// keep all samples in one plane leave p1 and p2 empty.
struct Frame {
  int32_t format = 3, width = 0, height = 0, stride = 0;
  std::vector<uint8_t> p0, p1, p2;
  // The pointer is borrowed from the vector and dies with it or with a resize; an empty plane
  // gives null.
  const uint8_t* plane(int k) const {
    const std::vector<uint8_t>& p = k == 0 ? p0 : k == 1 ? p1 : p2;
    return p.empty() ? nullptr : p.data();
  }
};

// Counts bytes in plane 0 only: formats 2, 5 and 6 hold just luma there, while 4 and 8 spend four
// bytes on two pixels.
inline int32_t frameBytesPerPixel(int32_t format) {
  switch (format) {
    case 2: case 5: case 6: return 1;
    case 4: case 8: return 2;
    case 7: return 4;
    default: return 3;
  }
}

// Random bytes in every plane; the row stride is the row's bytes (pixel
// pairs whole) plus `padding`.
inline Frame randomFrame(int32_t format, int32_t width, int32_t height, int32_t padding, uint32_t seed) {
  Frame f;
  f.format = format, f.width = width, f.height = height;
  int32_t row = width * frameBytesPerPixel(format);
  // An odd width still needs its last pair whole: width 5 takes 6 * 2 = 12 bytes, because
  // samplePixel reads up to byte 11 for pixel 4.
  if (format == 4 || format == 8) row = ((width + 1) & ~1) * 2;
  f.stride = row + padding;
  // The standard fixes this generator's sequence, so a seed gives the same frame on every
  // platform.
  std::mt19937 rng(seed);
  const auto fill = [&](std::vector<uint8_t>& v, size_t n) {
    v.resize(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng() & 0xff);
  };
  fill(f.p0, static_cast<size_t>(f.stride) * static_cast<size_t>(height));
  // Rounded up so that an odd last row has chroma: height 5 needs 3 rows, as sy / 2 reaches 2.
  const size_t chromaRows = static_cast<size_t>(height + 1) / 2;
  // The extra byte serves odd widths without padding: at width and stride 5, the last pair starts
  // at byte 4 and ends one past the row.
  if (format == 2 || format == 6) fill(f.p1, chromaRows * static_cast<size_t>(f.stride) + 1);
  if (format == 5) {
    // Halving an odd stride loses a column: stride 5 gives rows of 2 bytes, yet pixel 4 reads
    // column 2. The added width bytes keep the last row's read inside the plane.
    fill(f.p1, chromaRows * static_cast<size_t>(f.stride / 2) + static_cast<size_t>(width));
    fill(f.p2, f.p1.size());
  }
  return f;
}

// Source pixel (sx, sy) of a frame as Y, U, V (luma-chroma formats) or
// R, G, B (RGB formats).
inline void samplePixel(const Frame& f, int64_t sx, int64_t sy, uint8_t out[3]) {
  // Nothing is bounds-checked, so sx and sy must already lie inside the frame.
  const int64_t s = f.stride;
  const uint8_t* row = f.p0.data() + sy * s;
  switch (f.format) {
    // Stored blue first and turned round to R, G, B here; the fourth byte of format 7 is ignored.
    case 1: case 7: {
      const uint8_t* p = row + sx * frameBytesPerPixel(f.format);
      out[0] = p[2], out[1] = p[1], out[2] = p[0];
      break;
    }
    case 3: out[0] = row[3 * sx], out[1] = row[3 * sx + 1], out[2] = row[3 * sx + 2]; break;
    case 2: case 6: {
      // Four pixels share a pair: pixel (5, 3) at stride 8 uses the bytes at 1 * 8 + 4 = 12 and
      // 13. Formats 2 and 6 differ only in which of the two is U.
      const uint8_t* pair = f.p1.data() + (sy / 2) * s + (sx / 2) * 2;
      out[0] = row[sx];
      out[1] = f.format == 2 ? pair[0] : pair[1];
      out[2] = f.format == 2 ? pair[1] : pair[0];
      break;
    }
    case 5: {
      // Chroma rows are half a stride long: pixel (5, 3) at stride 8 reads index 1 * 4 + 2 = 6 in
      // both planes.
      const int64_t at = (sy / 2) * (s / 2) + sx / 2;
      out[0] = row[sx], out[1] = f.p1[static_cast<size_t>(at)], out[2] = f.p2[static_cast<size_t>(at)];
      break;
    }
    case 4: {
      // Two pixels share four bytes, Y U Y V: pixel 5 takes luma from byte 10 and chroma from
      // bytes 9 and 11.
      const uint8_t* pair = row + (sx / 2) * 4;
      out[0] = row[2 * sx], out[1] = pair[1], out[2] = pair[3];
      break;
    }
    case 8: {
      // The same pairs with chroma first, U Y V Y: pixel 5 takes luma from byte 11 and chroma from
      // bytes 8 and 10.
      const uint8_t* pair = row + (sx / 2) * 4;
      out[0] = row[2 * sx + 1], out[1] = pair[0], out[2] = pair[2];
      break;
    }
    default: out[0] = row[3 * sx], out[1] = row[3 * sx + 1], out[2] = row[3 * sx + 2]; break;  // 103
  }
}

struct Settings {
  int32_t input, width, height, output;
  bool bytes, planar;
  int32_t aspect = 0, matrix = 0;
};

struct Expected {
  std::vector<float> values;  // the output tensor in storage order
  std::vector<float> chroma;  // formats 2 and 6
};

inline bool isRgb(int32_t f) { return f == 1 || f == 3 || f == 7; }

inline float clampByte(float v) {
  // The limits apply after the conversion to an integer, so the fraction is dropped rather than
  // rounded.
  const int32_t i = tessel::truncToInt32(v);
  return static_cast<float>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// The expected output of the transform for one frame.
inline Expected referenceTransform(const Settings& st, const Frame& f) {
  using tessel::kRgbToYuv;
  using tessel::kYuvToRgb;
  const int64_t W = st.width, H = st.height;
  int64_t usedW = f.width, usedH = f.height, cropX = 0, cropY = 0;
  // Cross products compare the two aspect ratios without fractions. A 640x480 frame for a 100x100
  // output gives p = 48000 and q = 64000, so 480 columns are used from cropX = 80. Equal products
  // crop nothing.
  if (st.aspect == 1) {
    const int64_t p = int64_t{f.height} * W, q = int64_t{f.width} * H;
    if (p < q) usedW = p / H, cropX = (f.width - usedW) / 2;
    if (q < p) usedH = q / W, cropY = (f.height - usedH) / 2;
  }
  const bool lumaChroma = !isRgb(st.input);
  const auto rgbOf = [&](const uint8_t s[3], float rgb[3]) {
    if (!lumaChroma) {
      for (int k = 0; k < 3; ++k) rgb[k] = s[k];
      return;
    }
    const tessel::YuvToRgbMatrix& m = kYuvToRgb[st.matrix];
    // Chroma is stored with an offset of 128, which has to go before the matrix applies.
    const float Y = s[0], U = static_cast<float>(s[1] - 128), V = static_cast<float>(s[2] - 128);
    rgb[0] = m.a * V + Y;
    // The brackets fix the order of the float additions; another grouping could round differently.
    // Nothing is clamped here, so float outputs may leave 0 to 255.
    rgb[1] = (m.b * U + Y) + m.c * V;
    rgb[2] = m.d * U + Y;
  };
  const auto yuvOf = [&](const uint8_t s[3], float yuv[3]) {
    for (int k = 0; k < 3; ++k) {
      const float* r = kRgbToYuv[st.matrix].rows[k];
      yuv[k] = clampByte(((r[0] * s[0] + r[1] * s[1]) + r[2] * s[2]) + r[3]);
    }
  };
  int64_t channels = 3;
  if (st.bytes) {
    switch (st.output) {
      case 2: case 6: case 100: channels = 1; break;
      case 4: case 8: case 102: channels = 2; break;
      case 7: case 101: channels = 4; break;
      default: channels = 3;
    }
  }
  // The planar request counts for float output and for byte outputs 5, 100 and 103; other byte
  // outputs stay interleaved whatever the setting.
  const bool planar = st.planar && (!st.bytes || st.output == 5 || st.output == 103 || st.output == 100);
  Expected e;
  e.values.assign(static_cast<size_t>(H * W * channels), 0.0f);
  // One pair per 2x2 block, so W and H must be even for these outputs: 6x4 pixels give 2 * 3 * 2 =
  // 12 values.
  if (st.bytes && (st.output == 2 || st.output == 6)) e.chroma.assign(static_cast<size_t>((H / 2) * (W / 2) * 2), 0);
  const auto put = [&](int64_t y, int64_t x, int64_t k, float v) {
    // For a 6x4 output with three channels, y 1, x 2, k 1 lands at (4 + 1) * 6 + 2 = 32 when
    // planar and at 8 * 3 + 1 = 25 when interleaved.
    const int64_t at = planar ? (k * H + y) * W + x : (y * W + x) * channels + k;
    e.values[static_cast<size_t>(at)] = v;
  };
  for (int64_t y = 0; y < H; ++y) {
    // Multiplying before dividing keeps the precision: row 2 of 3 over 10 source rows is 20 / 3 =
    // 6, where 10 / 3 first would lose the fraction.
    const int64_t sy = y * usedH / H + cropY;
    for (int64_t x = 0; x < W; ++x) {
      const int64_t sx = x * usedW / W + cropX;
      uint8_t s[3];
      samplePixel(f, sx, sy, s);
      float rgb[3];
      if (!st.bytes) {
        rgbOf(s, rgb);
        for (int k = 0; k < 3; ++k) put(y, x, k, rgb[k]);
        continue;
      }
      const uint8_t* row = f.p0.data() + sy * f.stride;
      switch (st.output) {
        case 1: case 3: case 7: case 101:
          rgbOf(s, rgb);
          // Output 3 keeps R, G, B; the other three store blue first.
          for (int k = 0; k < 3; ++k) put(y, x, k, clampByte(rgb[st.output == 3 ? k : 2 - k]));
          if (channels == 4) put(y, x, 3, 255);
          break;
        case 2: case 6: {
          float yuv[3];
          yuvOf(s, yuv);
          put(y, x, 0, yuv[0]);
          // A block's chroma comes from its top-left pixel alone, with no averaging.
          if (y % 2 == 0 && x % 2 == 0) {
            const size_t at = static_cast<size_t>(((y / 2) * (W / 2) + x / 2) * 2);
            e.chroma[at] = st.output == 2 ? yuv[1] : yuv[2];
            e.chroma[at + 1] = st.output == 2 ? yuv[2] : yuv[1];
          }
          break;
        }
        case 5: case 103: {
          float yuv[3];
          // Samples that are already luma and chroma pass through untouched, without a matrix or a
          // clamp.
          if (lumaChroma)
            for (int k = 0; k < 3; ++k) yuv[k] = s[k];
          else
            yuvOf(s, yuv);
          for (int k = 0; k < 3; ++k) put(y, x, k, yuv[k]);
          break;
        }
        case 4: case 8: {
          // Pixel pairs: chroma of the pair's first pixel.
          uint8_t first[3];
          // Clearing the low bit finds the pair's even pixel. With 8 source columns for 4 outputs,
          // x = 3 takes its luma from column 6 but its chroma from column 4.
          samplePixel(f, (x & ~int64_t{1}) * usedW / W + cropX, sy, first);
          const bool yuy2 = st.output == 4;
          if (x % 2 == 0) {
            put(y, x, yuy2 ? 0 : 1, s[0]);
            put(y, x, yuy2 ? 1 : 0, first[1]);
          } else {
            put(y, x, yuy2 ? 0 : 1, s[0]);
            put(y, x, yuy2 ? 1 : 0, first[2]);
          }
          break;
        }
        // Raw bytes of plane 0 are copied, with no colour conversion.
        case 100: put(y, x, 0, row[sx * frameBytesPerPixel(st.input)]); break;
        case 102: put(y, x, 0, row[2 * sx]), put(y, x, 1, row[2 * sx + 1]); break;
      }
    }
  }
  return e;
}

// Channels-last values as channels-first planes.
template <class T>
std::vector<T> planesOf(const std::vector<T>& v, size_t pixels) {
  // Needs exactly three channels and v.size() equal to 3 * pixels: r0 g0 b0 r1 g1 b1 becomes r0 r1
  // g0 g1 b0 b1.
  std::vector<T> p(v.size());
  for (size_t i = 0; i < pixels; ++i)
    for (size_t k = 0; k < 3; ++k) p[k * pixels + i] = v[3 * i + k];
  return p;
}

// A tensor whose newest copy is channels-first: the planes put on the fake
// back end, the CPU copy stale.
template <class T>
tessel::Ref<tessel::Tensor> channelsFirstOnAccelerator(graphtest::FakeAccelerator& acc, const tessel::Shape& shape, const std::vector<T>& v) {
  tessel::Ref<tessel::Tensor> t = layertest::tensorOf<T>(shape, v);
  const std::vector<T> planes = planesOf(v, v.size() / 3);
  // The buffer must be requested before it is filled, since the copy below goes straight into the
  // fake back end's bytes and the tensor is not told of it.
  tessel::AcceleratorBuffer buffer = t->data()->getAccelerator(t.get(), &acc, false, true, tessel::LayoutNchw);
  std::memcpy(acc.bytes(buffer).data(), planes.data(), planes.size() * sizeof(T));
  return t;
}

}  // namespace frametest
