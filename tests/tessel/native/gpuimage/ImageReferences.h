// Plain references of the OpenCL image layers that have no processor twin,
// written pixel by pixel from the rules the programs state in their
// headers (Composite.cl, AlphaCombine.cl, Overlay.cl, Blur.cl).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace imageref {

using Bytes = std::vector<uint8_t>;

// Rounds to the nearest byte, and the ends are exact: w = 0 returns under and w = 255 returns
// over. For 200 over 100 at w = 128, (25600 + 12700 + 127) / 255 is 150. A w above 255 would wrap
// the unsigned subtraction.
inline uint8_t blendBytes(uint32_t over, uint32_t under, uint32_t w) {
  return static_cast<uint8_t>((over * w + under * (255u - w) + 127u) / 255u);
}

// Where result pixel (x, y) meets the frame: the region of a result of
// width x height that leaves margins ox, oy, sampled nearest; false outside.
inline bool regionPixel(bool different, int x, int y, int width, int height, int ox, int oy, int fw, int fh, int& sx,
                        int& sy) {
  // Equal sizes without margins need no range test, since each result pixel is its own frame
  // pixel.
  if (!different) {
    sx = x, sy = y;
    return true;
  }
  // The margin is taken off on both sides. Testing rw and rh first also keeps the divisions below
  // from meeting zero.
  const int rw = width - 2 * ox, rh = height - 2 * oy;
  if (rw <= 0 || rh <= 0 || x < ox || x >= ox + rw || y < oy || y >= oy + rh) return false;
  // Rounding down keeps sx below fw because x - ox is below rw. With width 8, ox 2 and fw 8, rw is
  // 4 and x = 3 reads column 1 * 8 / 4 = 2.
  sx = static_cast<int>(static_cast<int64_t>(x - ox) * fw / rw);
  sy = static_cast<int>(static_cast<int64_t>(y - oy) * fh / rh);
  return true;
}

// The mask is stretched over the whole result, margins included, and not over the frame's region.
// The row must be divided out before it is multiplied by mw: for y = 1, mh = 2, height = 4, mw = 4
// the row is 0, while multiplying first would land on column 2.
inline uint32_t maskByte(const Bytes& mask, int mw, int mh, int x, int y, int width, int height) {
  return mask[static_cast<size_t>(static_cast<int64_t>(y) * mh / height * mw + static_cast<int64_t>(x) * mw / width)];
}

// start is the offset of row 0 from firstByte. A bottom-up frame has a negative stride and a start
// at its last stored row, for instance stride -1920 with start 479 * 1920 for 480 rows.
// Coordinates are not checked.
struct PackedFrame {
  const uint8_t* firstByte;  // the buffer's first byte
  int width, height, stride, start, pixelSize;
  const uint8_t* pixel(int x, int y) const {
    return firstByte + start + static_cast<int64_t>(y) * stride + static_cast<int64_t>(x) * pixelSize;
  }
};

// The packed compositor: [height, width, 3 or 4] bytes.
inline Bytes compositePacked(const Bytes& base, const PackedFrame& f, const Bytes& mask, int mw, int mh, int width,
                             int height, int ox, int oy, bool bgra) {
  const bool different = f.width != width || f.height != height || ox != 0 || oy != 0;
  const int outPix = bgra ? 4 : 3;
  Bytes out(static_cast<size_t>(width) * height * outPix);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sx = 0, sy = 0;
      const bool inside = regionPixel(different, x, y, width, height, ox, oy, f.width, f.height, sx, sy);
      // Outside the region the weight is 0, so the base shows through unchanged and the frame is
      // not read.
      const uint32_t m = inside ? maskByte(mask, mw, mh, x, y, width, height) : 0u;
      // The base has tight rows of the result's width, but the frame's pixel size.
      const uint8_t* b = base.data() + (static_cast<size_t>(y) * width + x) * f.pixelSize;
      uint8_t* o = out.data() + (static_cast<size_t>(y) * width + x) * outPix;
      for (int k = 0; k < 3; ++k) o[k] = blendBytes(inside ? f.pixel(sx, sy)[k] : 0u, b[k], m);
      // The fourth byte carries the weight used for the blend, not a fourth byte of the frame or
      // the base.
      if (bgra) o[3] = static_cast<uint8_t>(m);
    }
  return out;
}

// The two-plane compositor: height luma rows, then height / 2 chroma rows.
// The frame has fh / 2 chroma rows (rounded down).
inline Bytes compositeNv12(const Bytes& baseLuma, const Bytes& baseChroma, const Bytes& frameLuma,
                           const Bytes& frameChroma, int fw, int fh, const Bytes& mask, int mw, int mh, int width,
                           int height, int ox, int oy) {
  const bool different = fw != width || fh != height || ox != 0 || oy != 0;
  Bytes out(static_cast<size_t>(width) * (height + height / 2));
  uint8_t* chroma = out.data() + static_cast<size_t>(width) * height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sx = 0, sy = 0;
      const bool inside = regionPixel(different, x, y, width, height, ox, oy, fw, fh, sx, sy);
      const uint32_t m = inside ? maskByte(mask, mw, mh, x, y, width, height) : 0u;
      const size_t at = static_cast<size_t>(y) * width + x;
      out[at] = blendBytes(inside ? frameLuma[static_cast<size_t>(sy) * fw + sx] : 0u, baseLuma[at], m);
      // One chroma pair serves a 2 x 2 block and is made at its even corner, with that corner's
      // mask weight and frame position rather than an average. The second test drops the last row
      // of an odd height: for height 5, y = 4 gives 2 >= 2.
      if (((x | y) & 1) || y / 2 >= height / 2) continue;
      const bool whole = x + 1 < width;  // an odd width: the last pair's first byte only
      // x is even here, so it is also the byte offset of the pair within a chroma row of width
      // bytes.
      const size_t c = static_cast<size_t>(y / 2) * width + x;
      uint32_t f0 = 0, f1 = 0;
      // With fh below 2 the clamp further down would give row -1. Blending the base with itself
      // returns the base at any weight.
      if (inside && fh < 2) {
        f0 = baseChroma[c], f1 = whole ? baseChroma[c + 1] : 0u;  // no chroma row: the base's stays
      } else if (inside) {
        // An odd frame height has a luma row without chroma of its own: for fh = 5, sy = 4 gives
        // row 2, which is clamped to row 1.
        const size_t fc = static_cast<size_t>(std::min(sy / 2, fh / 2 - 1)) * fw;  // fh / 2 chroma rows
        f0 = frameChroma[fc + (sx & ~1)];
        // Clearing the low bit finds the start of the pair. In an odd frame width the last pair
        // lacks its second byte, so the first is used twice: fw = 5 and sx = 4 read byte 4 both
        // times.
        f1 = frameChroma[fc + std::min((sx & ~1) + 1, fw - 1)];
      }
      chroma[c] = blendBytes(f0, baseChroma[c], m);
      if (whole) chroma[c + 1] = blendBytes(f1, baseChroma[c + 1], m);
    }
  return out;
}

// The alpha combination: [height, width, 4].
inline Bytes alphaCombine(const PackedFrame& f, const Bytes& mask, int mw, int mh, int width, int height, int ox,
                          int oy) {
  const bool different = f.width != width || f.height != height || ox != 0 || oy != 0;
  // The zero fill is the result for pixels outside the region, which are skipped and so stay black
  // with alpha 0.
  Bytes out(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sx = 0, sy = 0;
      if (!regionPixel(different, x, y, width, height, ox, oy, f.width, f.height, sx, sy)) continue;
      uint8_t* o = out.data() + (static_cast<size_t>(y) * width + x) * 4;
      // Colour is copied unblended; the mask goes into the alpha byte alone.
      std::copy(f.pixel(sx, sy), f.pixel(sx, sy) + 3, o);
      o[3] = static_cast<uint8_t>(maskByte(mask, mw, mh, x, y, width, height));
    }
  return out;
}

// The four-input overlay, in place over `image` (image rows ih, width iw).
inline void overlay(Bytes& image, int iw, int ih, int colourSpace, int pixSize, const Bytes& over, int ow, int oh,
                    const Bytes& second, const Bytes* optional) {
  // Both pictures share the top left corner, and what reaches past the smaller one is left out.
  const int rows = std::min(oh, ih), cols = std::min(ow, iw);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const size_t ov = static_cast<size_t>(y) * ow + x;
      uint32_t w = second[ov];
      // The two weights multiply as fractions of 255: 200 and 128 give (25600 + 127) / 255 = 100.
      if (optional) w = (w * (*optional)[ov] + 127u) / 255u;
      const uint8_t* o = over.data() + ov * 3;
      if (colourSpace == 2) {
        uint8_t& luma = image[static_cast<size_t>(y) * iw + x];
        luma = blendBytes(o[0], luma, w);
        // The pair takes the overlay's chroma at the even corner. Unlike the two-plane compositor,
        // a last column without a partner is left untouched, as is the last row of an odd height.
        if (((x | y) & 1) == 0 && x + 1 < iw && y / 2 < ih / 2) {
          uint8_t* pair = image.data() + (static_cast<size_t>(ih) + y / 2) * iw + x;
          pair[0] = blendBytes(o[1], pair[0], w);
          pair[1] = blendBytes(o[2], pair[1], w);
        }
      } else if (colourSpace == 3) {
        uint8_t* p = image.data() + (static_cast<size_t>(y) * iw + x) * 2;
        p[0] = blendBytes(o[0], p[0], w);
        // Neighbouring pixels share chroma: even columns store the first chroma byte and odd ones
        // the second, each from the overlay pixel of its own column.
        p[1] = blendBytes((x & 1) == 0 ? o[1] : o[2], p[1], w);
      } else {
        uint8_t* p = image.data() + (static_cast<size_t>(y) * iw + x) * pixSize;
        // A fourth byte, where pixSize is 4, keeps its value.
        for (int k = 0; k < 3; ++k) p[k] = blendBytes(o[k], p[k], w);
      }
    }
}

// The raw two-tensor overlay (colour space 0 or 1), in place.
inline void overlayRaw(Bytes& image, int iw, int ih, int colourSpace, const Bytes& over, int ow, int oh) {
  const int rows = std::min(oh, ih), cols = std::min(ow, iw);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (colourSpace == 0) {
        uint8_t& p = image[static_cast<size_t>(y) * iw + x];
        // No weight is involved: the larger byte wins, so a zero overlay changes nothing.
        p = std::max(p, over[static_cast<size_t>(y) * ow + x]);
      } else {
        uint8_t* p = image.data() + (static_cast<size_t>(y) * iw + x) * 3;
        const uint8_t* o = over.data() + (static_cast<size_t>(y) * ow + x) * 4;
        for (int k = 0; k < 3; ++k) p[k] = blendBytes(o[k], p[k], o[3]);
      }
    }
}

// The horizontal blur pass: Float32 [width, height, channels + 1], over
// pixels of `pixelSize` bytes (the channels when 0) whose first `channels`
// bytes are blurred.
inline std::vector<float> blurHorizontal(const Bytes& image, int width, int height, int rowLength, int channels,
                                         const Bytes& mask, int mw, int mh, int radius, int pixelSize = 0) {
  const int step = channels + 1;
  if (pixelSize == 0) pixelSize = channels;
  std::vector<float> out(static_cast<size_t>(width) * height * step);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::vector<int64_t> sums(static_cast<size_t>(step), 0);
      // The window is cut at the image edge instead of repeating edge pixels. The weight sum
      // shrinks with it, so the mean stays right.
      for (int t = std::max(0, x - radius); t <= std::min(width - 1, x + radius); ++t) {
        // The mask is inverted: a pixel with mask 255 adds nothing and cannot bleed into its
        // surroundings.
        const int64_t w = 255 - static_cast<int64_t>(maskByte(mask, mw, mh, t, y, width, height));
        for (int k = 0; k < channels; ++k)
          sums[static_cast<size_t>(k)] +=
              w * image[static_cast<size_t>(y) * rowLength + static_cast<size_t>(t) * pixelSize + k];
        sums[static_cast<size_t>(channels)] += w;
      }
      // Sums are stored column by column, so the vertical pass walks neighbouring entries. They
      // stay undivided. A float holds them exactly for up to 258 samples, as 258 * 255 * 255 is
      // still below 2^24.
      for (int k = 0; k < step; ++k)
        out[(static_cast<size_t>(x) * height + y) * step + k] = static_cast<float>(sums[static_cast<size_t>(k)]);
    }
  return out;
}

// A window that the mask excludes entirely has weight 0 and becomes 0 instead of dividing by it.
// Otherwise it rounds to nearest: 1100 over 300 gives 1250 / 300 = 4.
inline uint8_t meanByte(int64_t sum, int64_t weight) {
  if (weight <= 0) return 0;
  const int64_t v = (sum + weight / 2) / weight;
  return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// The vertical pass over a horizontal pass's sums [sw, sh, channels + 1]:
// bytes [height, width, channels].
inline Bytes blurVertical(const std::vector<float>& source, int sw, int sh, int channels, int width, int height, int ox,
                          int oy, int radius) {
  // Margins alone do not count here: with equal sizes ox and oy are ignored.
  const bool different = width != sw || height != sh;
  const int step = channels + 1;
  const int rw = std::max(width - 2 * ox, 1), rh = std::max(height - 2 * oy, 1);
  Bytes out(static_cast<size_t>(width) * height * channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int sx = x, sy = y;
      if (different) {
        // Margin pixels take the nearest edge of the region, where regionPixel would reject them.
        // With sw = 100, width = 60 and ox = 5, rw is 50, so x = 2 reads column 0 and x = 30 reads
        // column 50.
        sx = static_cast<int>(static_cast<int64_t>(std::clamp(x - ox, 0, rw - 1)) * sw / rw);
        sy = static_cast<int>(static_cast<int64_t>(std::clamp(y - oy, 0, rh - 1)) * sh / rh);
      }
      std::vector<int64_t> sums(static_cast<size_t>(step), 0);
      // The window is laid after scaling, so the radius counts source rows and not result rows.
      for (int t = std::max(0, sy - radius); t <= std::min(sh - 1, sy + radius); ++t)
        for (int k = 0; k < step; ++k)
          sums[static_cast<size_t>(k)] += static_cast<int64_t>(source[(static_cast<size_t>(sx) * sh + t) * step + k]);
      // The only division of both passes, which avoids rounding twice.
      for (int k = 0; k < channels; ++k)
        out[(static_cast<size_t>(y) * width + x) * channels + k] =
            meanByte(sums[static_cast<size_t>(k)], sums[static_cast<size_t>(channels)]);
    }
  return out;
}

// The background blur: a box of radius rows along each column.
inline Bytes blurBackground(const Bytes& image, int width, int height, int channels, int radius) {
  Bytes out(image.size());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // n counts the rows really present: with radius 2 the top row of a tall image averages 3
      // rows, not 5.
      const int lo = std::max(0, y - radius), hi = std::min(height - 1, y + radius), n = hi - lo + 1;
      for (int k = 0; k < channels; ++k) {
        int sum = 0;
        for (int t = lo; t <= hi; ++t) sum += image[(static_cast<size_t>(t) * width + x) * channels + k];
        out[(static_cast<size_t>(y) * width + x) * channels + k] = static_cast<uint8_t>((sum + n / 2) / n);
      }
    }
  return out;
}

}  // namespace imageref
