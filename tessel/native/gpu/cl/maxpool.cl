// Max pooling over channels-last [H, W, C] buffers.
//
// Output (y, x, c) is the maximum over the window rows y * s - PADY ..
// + POOL - 1 and columns x * s - PADX .. + POOL - 1 that lie inside the
// input (s = 2 when `strided`, else 1), starting from the window's first
// value inside and taking a later one only when it is strictly greater
// (rows top to bottom, columns left to right).
//
// Defines: MAX_POOL_2x2 or MAX_POOL_3x3, CHANNELS, PADX, PADY,
// IGNORE_BOUNDS (every window inside the input for a strided 2x2 pool),
// BY_CHANNEL (work items loop over the channels in steps of 16),
// FP16_BUFFERS (half elements).

#ifdef FP16_BUFFERS
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
typedef half T;
#else
typedef float T;
#endif

#ifdef MAX_POOL_2x2
#define POOL 2
#else
#define POOL 3
#endif

static T poolAt(const __global T* in, int ox, int oy, int c, int maxX, int maxY, int strided, int rowStride) {
  const int step = strided ? 2 : 1;
  const int x0 = ox * step - PADX, y0 = oy * step - PADY;
  T best = 0;
  bool first = true;
  const bool inside = IGNORE_BOUNDS && strided;
  for (int dy = 0; dy < POOL; ++dy) {
    const int y = y0 + dy;
    if (!inside && (y < 0 || y > maxY)) continue;
    for (int dx = 0; dx < POOL; ++dx) {
      const int x = x0 + dx;
      if (!inside && (x < 0 || x > maxX)) continue;
      const T v = in[y * rowStride + x * CHANNELS + c];
      if (first || v > best) best = v;
      first = false;
    }
  }
  return best;
}

#ifdef MAX_POOL_2x2
// Global (outWidth, outHeight, 16), local (1, 1, 16).
__kernel void MaxPool2x2(const __global T* in, __global T* out, int outWidth, int outHeight, int maxX, int maxY,
                         int strided, int rowStride) {
  const int ox = get_global_id(0), oy = get_global_id(1);
  for (int c = get_global_id(2); c < CHANNELS; c += 16)
    out[(oy * outWidth + ox) * CHANNELS + c] = poolAt(in, ox, oy, c, maxX, maxY, strided, rowStride);
}
#endif

#ifdef MAX_POOL_3x3
// Global (ceil(outWidth / 3), ceil(outHeight / 3), channels rounded up to
// 16), local (1, 1, 16): each item writes a 3x3 block of one channel.
__kernel void MaxPool3x3(const __global T* in, __global T* out, int outWidth, int outHeight, int maxX, int maxY,
                         int strided, int rowStride) {
  const int c = get_global_id(2);
  if (c >= CHANNELS) return;
  for (int oy = get_global_id(1) * 3; oy < min(outHeight, (int)get_global_id(1) * 3 + 3); ++oy)
    for (int ox = get_global_id(0) * 3; ox < min(outWidth, (int)get_global_id(0) * 3 + 3); ++ox)
      out[(oy * outWidth + ox) * CHANNELS + c] = poolAt(in, ox, oy, c, maxX, maxY, strided, rowStride);
}
#endif
