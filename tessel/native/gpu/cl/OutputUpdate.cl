// Colour-guided refinement of a byte alpha along its edges, as the
// processor OutputUpdate, in two passes.  A tap's weight is the colour
// weight max(0, 64 - sum of |centre - neighbour|) (the centre colour from
// the centre guide, the neighbour's from the guide) times the spatial
// weight s(d) = float(exp(-d^2 0.05) 255), d = -7 .. 7; byte frames multiply
// integers with the truncated table.
//
// X_FILTER (horizontal pass): for each pixel (num, den) = (alpha, 1); when
// 0 < alpha < 255, or the guide's own pixel weighs 10 or less against the
// centre, num and den take the taps of the row.  Written transposed:
// Float32 [width, height, 2].
// Y_FILTER (vertical pass): reads those sums (transposed), adds the taps of
// the column unless num is 0 or 255 den, and writes the byte
// (num / den - 128) HARDNESS + 128, clamped to 0 .. 255 and truncated.
//
// Build options: X_FILTER or Y_FILTER, IN_UINT8 for byte frames, HARDNESS
// (a float literal).  Arguments: guide, centre guide ([height, width, 3]),
// alpha, output, width, height.  Work-groups of 8 items along the third
// axis: each covers 8 columns of one row (horizontal) or 8 rows of one
// column (vertical).
#pragma OPENCL FP_CONTRACT OFF
#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#endif

// A hardness that is not a number or infinite reaches the options as its
// printed text.
#define nanf NAN
#define inff INFINITY

#ifdef IN_UINT8
typedef uchar frame_t;
#else
typedef float frame_t;
#endif

__constant float kSpatial[15] = {0x1.6013ecp+4f, 0x1.5135bp+5f,  0x1.243c22p+6f, 0x1.ca50c8p+6f, 0x1.4530bcp+7f,
                                 0x1.a18d7cp+7f, 0x1.e52084p+7f, 0x1.fep+7f,     0x1.e52084p+7f, 0x1.a18d7cp+7f,
                                 0x1.4530bcp+7f, 0x1.ca50c8p+6f, 0x1.243c22p+6f, 0x1.5135bp+5f,  0x1.6013ecp+4f};
__constant int kSpatialInt[15] = {22, 42, 73, 114, 162, 208, 242, 255, 242, 208, 162, 114, 73, 42, 22};

#ifdef IN_UINT8
float colourWeight(__global const uchar* c, __global const uchar* q) {
  const int s = abs((int)c[0] - (int)q[0]) + abs((int)c[1] - (int)q[1]) + abs((int)c[2] - (int)q[2]);
  return (float)(s < 64 ? 64 - s : 0);
}
float tapWeight(__global const uchar* c, __global const uchar* q, int d) {
  const int s = abs((int)c[0] - (int)q[0]) + abs((int)c[1] - (int)q[1]) + abs((int)c[2] - (int)q[2]);
  return (float)((s < 64 ? 64 - s : 0) * kSpatialInt[d + 7]);
}
#else
// The absolute differences summed in double precision where the device
// has it, then rounded to float.
float colourWeight(__global const float* c, __global const float* q) {
#ifdef cl_khr_fp64
  const float s = (float)(((double)fabs(c[0] - q[0]) + (double)fabs(c[1] - q[1])) + (double)fabs(c[2] - q[2]));
#else
  const float s = (fabs(c[0] - q[0]) + fabs(c[1] - q[1])) + fabs(c[2] - q[2]);
#endif
  const float w = 64.0f - s;
  return w > 0.0f ? w : 0.0f;
}
float tapWeight(__global const float* c, __global const float* q, int d) {
  return colourWeight(c, q) * kSpatial[d + 7];
}
#endif

__kernel void OutputUpdate(__global const frame_t* guide, __global const frame_t* centre,
#ifdef X_FILTER
                           __global const uchar* alpha, __global float* out,
#else
                           __global const float* sums, __global uchar* out,
#endif
                           int width, int height) {
#ifdef X_FILTER
  const int y = (int)get_global_id(0);
  const int x = 8 * (int)get_global_id(1) + (int)get_local_id(2);
  if (x >= width || y >= height) return;
  __global const uchar* row = alpha + (long)y * width;
  __global const frame_t* rowA = guide + (long)y * width * 3;
  __global const frame_t* c = centre + ((long)y * width + x) * 3;
  const uchar al = row[x];
  float num = (float)al, den = 1.0f;
  const bool refine = (al > 0 && al < 255) || colourWeight(c, rowA + 3 * (long)x) <= 10.0f;
  if (refine) {
    const int lo = max(-7, -x), hi = min(7, width - 1 - x);
    for (int dx = lo; dx <= hi; ++dx) {
      const float t = tapWeight(c, rowA + 3 * (long)(x + dx), dx);
      num += t * (float)row[x + dx];
      den += t;
    }
  }
  __global float* o = out + ((long)x * height + y) * 2;
  o[0] = num;
  o[1] = den;
#else
  const int x = (int)get_global_id(1);
  const int y = 8 * (int)get_global_id(0) + (int)get_local_id(2);
  if (x >= width || y >= height) return;
  __global const float* column = sums + (long)x * height * 2;
  float num = column[2 * y], den = column[2 * y + 1];
  if (num != 0.0f && num != 255.0f * den) {
    __global const frame_t* c = centre + ((long)y * width + x) * 3;
    const int lo = max(-7, -y), hi = min(7, height - 1 - y);
    for (int dy = lo; dy <= hi; ++dy) {
      const float t = tapWeight(c, guide + ((long)(y + dy) * width + x) * 3, dy);
      num += t * column[2 * (y + dy)];
      den += t * column[2 * (y + dy) + 1];
    }
  }
  const float v = (num / den - 128.0f) * HARDNESS + 128.0f;
  out[(long)y * width + x] = v < 0.0f ? 0 : v > 255.0f ? 255 : isnan(v) ? 0 : (uchar)(int)v;
#endif
}
