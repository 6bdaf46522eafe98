// Composes a frame over a base image through a mask:
//   result = frame a + base (1 - a) per channel, a = mask byte / 255,
// each channel rounded to the nearest byte: (f m + b (255 - m) + 127) / 255.
// The mask is sampled nearest onto the result.  Without DIFFERENT_SIZES the
// frame has the result's size and pixel (x, y) meets frame pixel (x, y).
// With it the frame is sampled nearest into the region that leaves margins
// of offset x columns left and right and offset y rows above and below;
// outside the region a is 0 and the base shows.
//
// Packed form (no NV12): base [height, width, P] and frame of P bytes a
// pixel (P = 4 with BGRX_IN, else 3; RGB_IN keeps that size), colours in the
// frame's own byte order; the frame's row y starts at start + y stride (a
// negative stride for a bottom-up frame).  The result has the three colour
// bytes in the same order and, with BGRA, a as a fourth byte (0 outside the
// region).  Arguments: base, frame, frame width, frame height, stride,
// start, mask, mask width, mask height, output; with DIFFERENT_SIZES also
// width, height, offset x, offset y.
//
// NV12 form: base and frame as a luma plane and a plane of interleaved
// chroma pairs at half height, rounded down (rows as long as the luma
// rows); the result is one tensor of height luma rows followed by height / 2
// chroma rows.  A chroma pair is blended with a of its 2 x 2 block's top-left
// pixel; a frame row without a chroma row of its own (the last of an odd
// height) takes the frame's last chroma row, and a one-row frame leaves the
// base's chroma.  With an odd width the last byte of each chroma row is
// the first byte of the last block's pair.
// Arguments: base luma, base chroma, frame luma, frame chroma, frame width,
// frame height, mask, mask width, mask height, output; with DIFFERENT_SIZES
// also width, height, offset x, offset y.
//
// One work item composes two rows by four columns of the result.
#ifdef BGRX_IN
#define PIX 4
#else
#define PIX 3
#endif
#ifdef BGRA
#define OUT_PIX 4
#else
#define OUT_PIX 3
#endif

uchar blend(uint f, uint b, uint m) { return (uchar)((f * m + b * (255u - m) + 127u) / 255u); }

// The frame pixel that result pixel (x, y) shows, false outside the region.
bool framePixel(int x, int y, int width, int height, int ox, int oy, int fw, int fh, int* sx, int* sy) {
#ifdef DIFFERENT_SIZES
  const int rw = width - 2 * ox, rh = height - 2 * oy;
  if (rw <= 0 || rh <= 0 || x < ox || x >= ox + rw || y < oy || y >= oy + rh) return false;
  *sx = (int)((long)(x - ox) * fw / rw);
  *sy = (int)((long)(y - oy) * fh / rh);
#else
  *sx = x;
  *sy = y;
#endif
  return true;
}

uint maskAt(__global const uchar* mask, int mw, int mh, int x, int y, int width, int height) {
  return mask[(long)((long)y * mh / height) * mw + (long)x * mw / width];
}

#ifdef NV12
// Luma of pixel (x, y); with the top-left pixel of a 2 x 2 block, the
// block's chroma pair.
void composePixel(__global const uchar* baseLuma, __global const uchar* baseChroma,
                  __global const uchar* frameLuma, __global const uchar* frameChroma, int fw, int fh,
                  __global uchar* out,
                  int x, int y, int width, int height, bool inside, int sx, int sy, uint m) {
  const long at = (long)y * width + x;
  out[at] = blend(inside ? frameLuma[(long)sy * fw + sx] : 0u, baseLuma[at], m);
  if (((x | y) & 1) != 0 || y / 2 >= height / 2) return;
  // An odd width leaves the last block room for the first byte of its pair.
  const bool whole = x + 1 < width;
  __global uchar* outChroma = out + (long)height * width;
  const long c = (long)(y / 2) * width + x;
  uint f0 = 0u, f1 = 0u;
  if (inside && fh < 2) {
    // A one-row frame has no chroma row: the base's chroma stays.
    f0 = baseChroma[c];
    f1 = whole ? baseChroma[c + 1] : 0u;
  } else if (inside) {
    // The frame's fh / 2 chroma rows; the last luma row of an odd height
    // takes the last of them.
    const long fc = (long)min(sy / 2, fh / 2 - 1) * fw;
    f0 = frameChroma[fc + (sx & ~1)];
    f1 = frameChroma[fc + min((sx & ~1) + 1, fw - 1)];
  }
  outChroma[c] = blend(f0, baseChroma[c], m);
  if (whole) outChroma[c + 1] = blend(f1, baseChroma[c + 1], m);
}
#else
void composePixel(__global const uchar* base, __global const uchar* frame, int stride, int start,
                  __global uchar* out, int x, int y, int width, bool inside, int sx, int sy, uint m) {
  __global const uchar* b = base + ((long)y * width + x) * PIX;
  __global const uchar* f = frame + (long)start + (long)sy * stride + (long)sx * PIX;
  __global uchar* o = out + ((long)y * width + x) * OUT_PIX;
  for (int k = 0; k < 3; ++k) o[k] = blend(inside ? f[k] : 0u, b[k], m);
#ifdef BGRA
  o[3] = (uchar)m;
#endif
}
#endif

__kernel void Composite(
#ifdef NV12
    __global const uchar* baseLuma, __global const uchar* baseChroma, __global const uchar* frameLuma,
    __global const uchar* frameChroma, int fw, int fh,
#else
    __global const uchar* base, __global const uchar* frame, int fw, int fh, int stride, int start,
#endif
    __global const uchar* mask, int mw, int mh, __global uchar* out
#ifdef DIFFERENT_SIZES
    , int width, int height, int ox, int oy
#endif
) {
#ifndef DIFFERENT_SIZES
  const int width = fw, height = fh, ox = 0, oy = 0;
#endif
  const int y0 = 2 * (int)get_global_id(0), x0 = 4 * (int)get_global_id(1);
  for (int y = y0; y < y0 + 2 && y < height; ++y) {
    for (int x = x0; x < x0 + 4 && x < width; ++x) {
      int sx = 0, sy = 0;
      const bool inside = framePixel(x, y, width, height, ox, oy, fw, fh, &sx, &sy);
      const uint m = inside ? maskAt(mask, mw, mh, x, y, width, height) : 0u;
#ifdef NV12
      composePixel(baseLuma, baseChroma, frameLuma, frameChroma, fw, fh, out, x, y, width, height, inside, sx, sy, m);
#else
      composePixel(base, frame, stride, start, out, x, y, width, inside, sx, sy, m);
#endif
    }
  }
}
