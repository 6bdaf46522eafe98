// Converts a video frame (up to three planes of bytes) into a network's
// input tensor: nearest sampling of the used part of the frame, pixel-format
// and colour conversion, UInt8 or Float32 values.  Per pixel it computes
// what the processor InputTransform computes for the same settings.
//
// Build options: IN_FORMAT and OUT_FORMAT (image format codes), OUT_UINT8
// (byte output; without it the output is Float32 R, G, B whatever the output
// format), YUV_TRANS (colour-matrix index 0 .. 2).
//
// Arguments: plane 0, plane 1 (input formats 2, 5, 6), plane 2 (input
// format 5), output, chroma output (byte output formats 2 and 6), output
// width, output height, used width, used height, signed row stride, start
// offset of the used part in plane 0.  One work item converts two output
// rows by four output columns.
//
// Plane 0 holds the frame's rows in memory order: row sy of the used part
// starts at start + sy * stride.  The chroma planes are read forwards from
// their start: the chroma row of plane-0 memory row r is r / 2, so a
// bottom-up frame keeps its chroma rows bottom-up as well.
#pragma OPENCL FP_CONTRACT OFF

#if IN_FORMAT == 2 || IN_FORMAT == 5 || IN_FORMAT == 6
#define PLANE1_IN 1
#endif
#if IN_FORMAT == 5
#define PLANE2_IN 1
#endif
#if defined(OUT_UINT8) && (OUT_FORMAT == 2 || OUT_FORMAT == 6)
#define CHROMA_OUT 1
#endif

#if IN_FORMAT == 2 || IN_FORMAT == 5 || IN_FORMAT == 6
#define BPP 1
#elif IN_FORMAT == 4 || IN_FORMAT == 8
#define BPP 2
#elif IN_FORMAT == 7
#define BPP 4
#else
#define BPP 3
#endif

#if IN_FORMAT == 1 || IN_FORMAT == 3 || IN_FORMAT == 7
#define RGB_INPUT 1
#define RED_AT (IN_FORMAT == 3 ? 0 : 2)
#elif IN_FORMAT == 2 || IN_FORMAT == 4 || IN_FORMAT == 5 || IN_FORMAT == 6 || IN_FORMAT == 8 || IN_FORMAT == 103
#define YUV_INPUT 1
#endif

#ifdef OUT_UINT8
typedef uchar out_t;
#if OUT_FORMAT == 1 || OUT_FORMAT == 3 || OUT_FORMAT == 5 || OUT_FORMAT == 103
#define OUT_CHANNELS 3
#elif OUT_FORMAT == 7 || OUT_FORMAT == 101
#define OUT_CHANNELS 4
#elif OUT_FORMAT == 4 || OUT_FORMAT == 8 || OUT_FORMAT == 102
#define OUT_CHANNELS 2
#else
#define OUT_CHANNELS 1
#endif
#else
typedef float out_t;
#define OUT_CHANNELS 3
#endif

// RGB to Y, U, V rows (three weights and an offset) and the inverse
// coefficients a, b, c, d of R = a V' + Y, G = (b U' + Y) + c V', B = d U' + Y.
#if YUV_TRANS == 1
__constant float kToYuv[12] = {0.299f, 0.587f, 0.114f, 0.0f, -0.168736f, -0.331264f, 0.5f, 128.0f,
                               0.5f, -0.418688f, -0.081312f, 128.0f};
__constant float kToRgb[4] = {1.402f, -0.344136f, -0.714136f, 1.772f};
#elif YUV_TRANS == 2
__constant float kToYuv[12] = {0.2126f, 0.7152f, 0.0722f, 0.0f, -0.1146f, -0.3854f, 0.5f, 128.0f,
                               0.5f, -0.4542f, -0.0458f, 128.0f};
__constant float kToRgb[4] = {1.5748f, -0.1873f, -0.4681f, 1.8556f};
#else
__constant float kToYuv[12] = {0.257f, 0.504f, 0.098f, 16.0f, -0.148f, -0.291f, 0.439f, 128.0f,
                               0.439f, -0.368f, -0.071f, 128.0f};
__constant float kToRgb[4] = {1.13983f, -0.39465f, -0.5806f, 2.03211f};
#endif

// Truncated toward zero, then clamped to 0 .. 255 (NaN and values beyond the
// integer range give 0, as a truncation to INT_MIN would).
uchar clampToByte(float v) {
  const int i = (v > -2147483648.0f && v < 2147483648.0f) ? (int)v : INT_MIN;
  return (uchar)(i < 0 ? 0 : i > 255 ? 255 : i);
}

float rowSum(int row, float r, float g, float b) {
  return ((kToYuv[4 * row] * r + kToYuv[4 * row + 1] * g) + kToYuv[4 * row + 2] * b) + kToYuv[4 * row + 3];
}

#ifdef OUT_UINT8
out_t storeValue(float v) { return clampToByte(v); }
#else
out_t storeValue(float v) { return v; }
#endif

typedef struct {
  __global const uchar* row;  // plane 0's memory row
  int o;                      // byte offset of the pixel in that row
  long r;                     // plane 0's memory row index
} Sample;

// The source pixel of output pixel (x, y).
Sample sampleOf(__global const uchar* p0, int x, int y, int outW, int outH, int usedW, int usedH, int stride,
                int start) {
  const long pitch = stride < 0 ? -(long)stride : (long)stride;
  const long sx = (long)x * usedW / outW, sy = (long)y * usedH / outH;
  const long at = (long)start + sy * stride + sx * BPP;
  Sample s;
  s.r = at / pitch;
  s.o = (int)(at - s.r * pitch);
  s.row = p0 + s.r * pitch;
  return s;
}

#ifdef YUV_INPUT
// Y, U and V of a luma-chroma sample.
void yuvOf(Sample s, __global const uchar* p1, __global const uchar* p2, int stride, uchar* y, uchar* u,
           uchar* v) {
  const int o = s.o;
#if IN_FORMAT == 2 || IN_FORMAT == 5 || IN_FORMAT == 6
  const long pitch = stride < 0 ? -(long)stride : (long)stride;
#endif
#if IN_FORMAT == 2 || IN_FORMAT == 6
  __global const uchar* c = p1 + (s.r >> 1) * pitch;
  *y = s.row[o];
  const uchar even = c[o & ~1], odd = c[o | 1];
  *u = IN_FORMAT == 2 ? even : odd;
  *v = IN_FORMAT == 2 ? odd : even;
#elif IN_FORMAT == 5
  const long halfPitch = pitch >> 1;
  *y = s.row[o];
  *u = p1[(s.r >> 1) * halfPitch + (o >> 1)];
  *v = p2[(s.r >> 1) * halfPitch + (o >> 1)];
#elif IN_FORMAT == 4
  *y = s.row[o];
  *u = s.row[(o & ~2) + 1];
  *v = s.row[(o & ~2) + 3];
#elif IN_FORMAT == 8
  *y = s.row[o + 1];
  *u = s.row[o & ~2];
  *v = s.row[(o & ~2) + 2];
#else
  *y = s.row[o];
  *u = s.row[o + 1];
  *v = s.row[o + 2];
#endif
}

void toRgb(uchar y, uchar u, uchar v, float* r, float* g, float* b) {
  const float Y = (float)y, U = (float)((int)u - 128), V = (float)((int)v - 128);
  *r = kToRgb[0] * V + Y;
  *g = (kToRgb[1] * U + Y) + kToRgb[2] * V;
  *b = kToRgb[3] * U + Y;
}
#endif

// Writes output pixel (x, y) (and, for the chroma output, the pair of the
// 2 x 2 block whose top-left pixel it is).
void convertPixel(__global const uchar* p0, __global const uchar* p1, __global const uchar* p2,
                  __global out_t* out, __global uchar* chroma, int x, int y, int outW, int outH, int usedW,
                  int usedH, int stride, int start) {
  const Sample s = sampleOf(p0, x, y, outW, outH, usedW, usedH, stride, start);
#if !defined(OUT_UINT8) || (OUT_FORMAT != 4 && OUT_FORMAT != 8)
  __global out_t* o = out + ((long)y * outW + x) * OUT_CHANNELS;
#endif
#if defined(OUT_UINT8) && (OUT_FORMAT == 100)
  o[0] = s.row[s.o];
#elif defined(OUT_UINT8) && (OUT_FORMAT == 102)
  {
    // The two bytes at twice the source column.
    const int column = s.o / BPP;
    o[0] = s.row[2 * column];
    o[1] = s.row[2 * column + 1];
  }
#elif defined(OUT_UINT8) && (OUT_FORMAT == 4 || OUT_FORMAT == 8)
#if IN_FORMAT == 103
  // Pixel pairs from packed Y, U, V: chroma of the pair's first pixel.
  if ((x & 1) == 0) {
    const Sample t = sampleOf(p0, x + 1, y, outW, outH, usedW, usedH, stride, start);
    __global uchar* q = out + ((long)y * outW + x) * 2;
    const uchar y0 = s.row[s.o], u = s.row[s.o + 1], v = s.row[s.o + 2], y1 = t.row[t.o];
#if OUT_FORMAT == 4
    q[0] = y0; q[1] = u; q[2] = y1; q[3] = v;
#else
    q[0] = u; q[1] = y0; q[2] = v; q[3] = y1;
#endif
  }
#endif
#elif defined(OUT_UINT8) && (OUT_FORMAT == 2 || OUT_FORMAT == 6)
  // A luma plane and one chroma pair per 2 x 2 block, taken from the block's
  // top-left pixel: converted from RGB, or copied from a luma-chroma frame.
  uchar Y = 0, U = 0, V = 0;
#ifdef RGB_INPUT
  const float r = (float)s.row[s.o + RED_AT], g = (float)s.row[s.o + 1], b = (float)s.row[s.o + 2 - RED_AT];
  Y = clampToByte(rowSum(0, r, g, b));
  if (((x | y) & 1) == 0) {
    U = clampToByte(rowSum(1, r, g, b));
    V = clampToByte(rowSum(2, r, g, b));
  }
#elif defined(YUV_INPUT)
  yuvOf(s, p1, p2, stride, &Y, &U, &V);
#endif
  o[0] = Y;
  if (((x | y) & 1) == 0) {
    __global uchar* pair = chroma + (long)(y >> 1) * outW + x;
    pair[OUT_FORMAT == 2 ? 0 : 1] = U;
    pair[OUT_FORMAT == 2 ? 1 : 0] = V;
  }
#elif defined(OUT_UINT8) && (OUT_FORMAT == 5 || OUT_FORMAT == 103)
#ifdef RGB_INPUT
  {
    const float r = (float)s.row[s.o + RED_AT], g = (float)s.row[s.o + 1], b = (float)s.row[s.o + 2 - RED_AT];
    o[0] = clampToByte(rowSum(0, r, g, b));
    o[1] = clampToByte(rowSum(1, r, g, b));
    o[2] = clampToByte(rowSum(2, r, g, b));
  }
#elif defined(YUV_INPUT) && IN_FORMAT != 103
  {
    uchar Y, U, V;
    yuvOf(s, p1, p2, stride, &Y, &U, &V);
    o[0] = Y; o[1] = U; o[2] = V;
  }
#endif
#else
  // R, G, B outputs: red first for output format 3 and the Float32 output,
  // blue first for 1, 7 and 101 (7 and 101 add 255).
#if !defined(OUT_UINT8) || OUT_FORMAT == 3
#define RED_OUT 0
#else
#define RED_OUT 2
#endif
  float r = 0.0f, g = 0.0f, b = 0.0f;
#ifdef RGB_INPUT
  r = (float)s.row[s.o + RED_AT];
  g = (float)s.row[s.o + 1];
  b = (float)s.row[s.o + 2 - RED_AT];
#elif defined(YUV_INPUT)
  uchar Y, U, V;
  yuvOf(s, p1, p2, stride, &Y, &U, &V);
  toRgb(Y, U, V, &r, &g, &b);
#endif
#if defined(RGB_INPUT) || defined(YUV_INPUT)
  o[RED_OUT] = storeValue(r);
  o[1] = storeValue(g);
  o[2 - RED_OUT] = storeValue(b);
#if OUT_CHANNELS == 4
  o[3] = (out_t)255;
#endif
#endif
#endif
}

__kernel void InputTransform(__global const uchar* p0,
#ifdef PLANE1_IN
                             __global const uchar* p1,
#endif
#ifdef PLANE2_IN
                             __global const uchar* p2,
#endif
                             __global out_t* out,
#ifdef CHROMA_OUT
                             __global uchar* chroma,
#endif
                             int outW, int outH, int usedW, int usedH, int stride, int start) {
#ifndef PLANE1_IN
  __global const uchar* p1 = p0;
#endif
#ifndef PLANE2_IN
  __global const uchar* p2 = p0;
#endif
#ifndef CHROMA_OUT
  __global uchar* chroma = 0;
#endif
  const int y0 = 2 * (int)get_global_id(0), x0 = 4 * (int)get_global_id(1);
  for (int y = y0; y < y0 + 2 && y < outH; ++y)
    for (int x = x0; x < x0 + 4 && x < outW; ++x)
      convertPixel(p0, p1, p2, out, chroma, x, y, outW, outH, usedW, usedH, stride, start);
}
