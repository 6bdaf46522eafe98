// Up-sampling of a channels-last [H, W, C] buffer by whole factors XFACTOR
// and YFACTOR into [outHeight, outWidth, C], following the processor
// layer's position rules exactly:
//   nearest: source pixel (min(y / YFACTOR, H - 1), min(x / XFACTOR, W - 1));
//   BILINEAR: source row v = y / YFACTOR, column positions stepping by
//     1 / XFACTOR from each source pixel (the last W - 1 .. pixels copied);
//   BILINEAR + ALIGN_CORNERS: half-pixel centres, v = (y + 0.5) / YFACTOR
//     - 0.5, and columns stepping by 1 / XFACTOR from 0.5 / XFACTOR - 0.5.
// Rows are blended first (each value stored as the element type), then
// columns: (b - a) * f + a in single precision, never fused.
//
// Work: global (ceil(outWidth / XFACTOR), ceil(outHeight / YFACTOR),
// C rounded up to 8), local (1, 1, 8); SINGLE_CHANNEL: the first two only.
// Each item writes the XFACTOR x YFACTOR block of one channel.
// Elements: float, half (FP16_BUFFERS) or uchar (UINT8_INPUT).

#pragma OPENCL FP_CONTRACT OFF

#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#define HAVE_DOUBLE 1
#endif

#if defined(UINT8_INPUT)
typedef uchar T;
#define STORE(v) ((uchar)(int)(v))
#elif defined(FP16_BUFFERS)
#pragma OPENCL EXTENSION cl_khr_fp16 : enable
typedef half T;
#define STORE(v) ((half)(v))
#else
typedef float T;
#define STORE(v) (v)
#endif

#ifdef SINGLE_CHANNEL
#define CH 1
#else
#define CH channels
#endif

// n / d rounded once to single precision.
static float quotient(int n, int d) {
#ifdef HAVE_DOUBLE
  return (float)((double)n / (double)d);
#else
  return (float)n / (float)d;
#endif
}

// The pixel index of position x: 0 below 0, truncated inside, limit - 1 at
// the end.
static int indexOf(float x, int limit) {
  if (!(x > 0.0f)) return 0;
  if (x >= (float)(limit - 1)) return limit - 1;
  return (int)x;
}

static bool worthBlending(float f) {
#ifdef HAVE_DOUBLE
  return (double)f > 0.0001;
#else
  return f > 0.0001f;
#endif
}

static float blend(float a, float b, float f) { return (b - a) * f + a; }

#ifdef SINGLE_CHANNEL
__kernel void UpSampling2D(const __global T* in, int width, int height, __global T* out, int outWidth,
                           int outHeight) {
  const int channels = 1, c = 0;
#else
__kernel void UpSampling2D(const __global T* in, int width, int height, int channels, __global T* out,
                           int outWidth, int outHeight) {
  const int c = get_global_id(2);
  if (c >= channels) return;
#endif
  const int bx = get_global_id(0), by = get_global_id(1);
  for (int oy = by * YFACTOR; oy < min(outHeight, by * YFACTOR + YFACTOR); ++oy) {
    // The source row and whether it is blended with the next.
#if defined(BILINEAR) && defined(ALIGN_CORNERS)
#ifdef HAVE_DOUBLE
    const float v = (float)(((double)oy + 0.5) / (double)YFACTOR - 0.5);
#else
    const float v = ((float)oy + 0.5f) / (float)YFACTOR - 0.5f;
#endif
    const int y0 = indexOf(v, height);
    const float fy = v - (float)y0;
    const bool blendRows = worthBlending(fy) && y0 < height - 1;
#elif defined(BILINEAR)
    const float v = quotient(oy, YFACTOR);
    const int y0 = indexOf(v, height);
    const float fy = v - (float)y0;
    const bool blendRows = worthBlending(fy) && y0 < height - 1;
#else
    const int y0 = min(oy / YFACTOR, height - 1);
    const float fy = 0.0f;
    const bool blendRows = false;
#endif
    const __global T* row = in + y0 * width * CH + c;
    const __global T* next = blendRows ? row + width * CH : row;
    __global T* dst = out + oy * outWidth * CH + c;
    for (int ox = bx * XFACTOR; ox < min(outWidth, bx * XFACTOR + XFACTOR); ++ox) {
      // Source columns p0 and p1 and the fraction between them (p0 == p1:
      // a copy).
      int p0, p1;
      float f = 0.0f;
#if defined(BILINEAR) && defined(ALIGN_CORNERS)
      if (XFACTOR == 1) {
        p0 = p1 = min(ox, width - 1);
      } else {
#ifdef HAVE_DOUBLE
        const float step = (float)(1.0 / (double)XFACTOR);
        float x = (float)((double)step * 0.5 - 0.5);
#else
        const float step = 1.0f / (float)XFACTOR;
        float x = step * 0.5f - 0.5f;
#endif
        const float count = ((float)(width - 1) - x) * (float)XFACTOR + 1.0f;
        const int n = clamp((int)count, 0, outWidth);
        if ((XFACTOR & (XFACTOR - 1)) == 0) {
          x += (float)ox * step;  // exact for powers of two
        } else {
          for (int i = 0; i < ox; ++i) x += step;
        }
        if (x < 0.0f) {
          p0 = p1 = 0;
        } else if (ox < n) {
          p0 = indexOf(x, width);
          if (p0 >= width - 1) {
            p0 = p1 = width - 1;
          } else {
            p1 = p0 + 1;
            f = x - (float)p0;
          }
        } else {
          p0 = p1 = width - 1;
        }
      }
#elif defined(BILINEAR)
      const int n = min(XFACTOR * (width - 1), outWidth);
      if (XFACTOR == 1 || ox >= n) {
        p0 = p1 = min(ox, width - 1);
        if (ox >= n && XFACTOR != 1) p0 = p1 = width - 1;
      } else {
        p0 = ox / XFACTOR;
        const int j = ox % XFACTOR;
        p1 = j == 0 ? p0 : p0 + 1;
        const float step = quotient(1, XFACTOR);
        for (int i = 0; i < j; ++i) f += step;
      }
#else
      p0 = p1 = min(ox / XFACTOR, width - 1);
#endif
      float a = (float)row[p0 * CH];
      if (blendRows) a = (float)STORE(blend(a, (float)next[p0 * CH], fy));
      if (p1 == p0) {
        dst[ox * CH] = STORE(a);
      } else {
        float b = (float)row[p1 * CH];
        if (blendRows) b = (float)STORE(blend(b, (float)next[p1 * CH], fy));
        dst[ox * CH] = STORE(blend(a, b, f));
      }
    }
  }
}
