// The blurs of one program, chosen by the define name; DIST is the radius,
// ELEMENTS the channels of the image.
//
// BLURX, the horizontal pass of a mask-weighted blur: for each pixel the
// sums over |dx| <= DIST (inside the row) of w pixel per channel and of w,
// with w = 255 - the mask byte of the neighbour (the mask sampled nearest
// onto the image).  Sums are exact integers, stored as Float32 transposed:
// [width, height, ELEMENTS + 1], the last channel holding the sum of w.
// A pixel of the image is PIX_SIZE bytes (ELEMENTS unless given: format 7
// has a fourth byte that is not blurred).  Arguments: image (bytes, rows of
// rl elements), width, height, rl, mask, mask width, mask height, output.
// One work item per image row.
//
// BLURY, the vertical pass: sums the horizontal pass's values (whole
// numbers, added as 64-bit integers) over |dy| <= DIST inside the column and
// writes each channel's sum divided by the summed weight, rounded to the
// nearest byte (0 where the weights sum to 0): [height, width, ELEMENTS].
// Without DIFFERENT_SIZES the result pixel (x, y) is the source pixel
// (x, y); with it the blurred source is sampled nearest into the region of
// the result that leaves margins of offset x columns left and right and
// offset y rows above and below (a margin repeats the region's edge).  Arguments: source, source width, source height,
// output; with DIFFERENT_SIZES also width, height, offset x, offset y.  One
// work item per result column.
//
// BLURBG, a plain box blur along columns: each byte becomes the mean of the
// bytes within DIST rows of it inside the column, rounded to nearest.
// Arguments: image [height, width, ELEMENTS], height, width, output.  One
// work item per column.
#define STEP (ELEMENTS + 1)
#ifndef PIX_SIZE
#define PIX_SIZE ELEMENTS
#endif

#if defined(BLURX)
__kernel void Blur(__global const uchar* image, int width, int height, int rl, __global const uchar* mask,
                   int mw, int mh, __global float* out) {
  const int y = (int)get_global_id(0);
  if (y >= height) return;
  __global const uchar* row = image + (long)y * rl;
  __global const uchar* maskRow = mask + (long)((long)y * mh / height) * mw;
  int sums[STEP];
  for (int k = 0; k < STEP; ++k) sums[k] = 0;
  // The window [x - DIST, x + DIST] slides along the row.
  for (int x = -DIST; x < width; ++x) {
    const int enter = x + DIST;
    if (enter < width) {
      const int w = 255 - (int)maskRow[(long)enter * mw / width];
      for (int k = 0; k < ELEMENTS; ++k) sums[k] += w * (int)row[(long)enter * PIX_SIZE + k];
      sums[ELEMENTS] += w;
    }
    if (x < 0) continue;
    __global float* o = out + ((long)x * height + y) * STEP;
    for (int k = 0; k < STEP; ++k) o[k] = (float)sums[k];
    const int leave = x - DIST;
    if (leave >= 0) {
      const int w = 255 - (int)maskRow[(long)leave * mw / width];
      for (int k = 0; k < ELEMENTS; ++k) sums[k] -= w * (int)row[(long)leave * PIX_SIZE + k];
      sums[ELEMENTS] -= w;
    }
  }
}
#elif defined(BLURY)
uchar meanOf(long sum, long weight) {
  if (weight <= 0) return 0;
  const long v = (sum + weight / 2) / weight;
  return (uchar)(v < 0 ? 0 : v > 255 ? 255 : v);
}

__kernel void Blur(__global const float* source, int sw, int sh, __global uchar* out
#ifdef DIFFERENT_SIZES
                   , int width, int height, int ox, int oy
#endif
) {
#ifndef DIFFERENT_SIZES
  const int width = sw, height = sh;
#endif
  const int x = (int)get_global_id(0);
  if (x >= width) return;
  long sums[STEP];
#ifdef DIFFERENT_SIZES
  const int rw = max(width - 2 * ox, 1), rh = max(height - 2 * oy, 1);
  const int sx = (int)((long)max(0, min(x - ox, rw - 1)) * sw / rw);
  __global const float* column = source + (long)sx * sh * STEP;
  for (int y = 0; y < height; ++y) {
    const int sy = (int)((long)max(0, min(y - oy, rh - 1)) * sh / rh);
    for (int k = 0; k < STEP; ++k) sums[k] = 0;
    for (int t = max(0, sy - DIST); t <= min(sh - 1, sy + DIST); ++t)
      for (int k = 0; k < STEP; ++k) sums[k] += (long)column[(long)t * STEP + k];
    for (int k = 0; k < ELEMENTS; ++k)
      out[((long)y * width + x) * ELEMENTS + k] = meanOf(sums[k], sums[ELEMENTS]);
  }
#else
  __global const float* column = source + (long)x * sh * STEP;
  for (int k = 0; k < STEP; ++k) sums[k] = 0;
  for (int y = -DIST; y < height; ++y) {
    const int enter = y + DIST;
    if (enter < height)
      for (int k = 0; k < STEP; ++k) sums[k] += (long)column[(long)enter * STEP + k];
    if (y < 0) continue;
    for (int k = 0; k < ELEMENTS; ++k)
      out[((long)y * width + x) * ELEMENTS + k] = meanOf(sums[k], sums[ELEMENTS]);
    const int leave = y - DIST;
    if (leave >= 0)
      for (int k = 0; k < STEP; ++k) sums[k] -= (long)column[(long)leave * STEP + k];
  }
#endif
}
#elif defined(BLURBG)
__kernel void Blur(__global const uchar* image, int height, int width, __global uchar* out) {
  const int x = (int)get_global_id(0);
  if (x >= width) return;
  int sums[ELEMENTS];
  for (int k = 0; k < ELEMENTS; ++k) sums[k] = 0;
  int n = 0;
  for (int y = -DIST; y < height; ++y) {
    const int enter = y + DIST;
    if (enter < height) {
      for (int k = 0; k < ELEMENTS; ++k) sums[k] += image[((long)enter * width + x) * ELEMENTS + k];
      ++n;
    }
    if (y < 0) continue;
    for (int k = 0; k < ELEMENTS; ++k) out[((long)y * width + x) * ELEMENTS + k] = (uchar)((sums[k] + n / 2) / n);
    const int leave = y - DIST;
    if (leave >= 0) {
      for (int k = 0; k < ELEMENTS; ++k) sums[k] -= image[((long)leave * width + x) * ELEMENTS + k];
      --n;
    }
  }
}
#endif
