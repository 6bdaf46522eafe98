// How much a frame has changed since a previous frame, as the processor
// ChangeDetector with its starting threshold: a pixel whose difference on
// one channel (channel 0 with YUV_SPACE, else channel 1) exceeds 10 counts
// 1, or 4 with ALPHA_WEIGHT when it lies near an edge of the mask (the
// mask bytes 3 rows above and below, clamped to the frame, differ by more
// than 32, or, for 3 <= x <= width - 4, those 3 columns left and right
// do).  Float differences are truncated; NaN and differences beyond the
// integer range count as the largest.  The threshold is fixed: the device
// does not adapt it.
//
// Build options: IN_UINT8 (byte frames, else Float32), ALPHA_WEIGHT (a mask
// is given), YUV_SPACE.  Arguments: previous frame, mask (with
// ALPHA_WEIGHT), frame ([height, width, 3] each), counts (Int32, one per
// block of 8 rows by 16 columns, block column major), width, height.  One
// work-group of 16 items per block: item k takes column k of the block.
#pragma OPENCL FP_CONTRACT OFF

#define THRESHOLD 10

#ifdef IN_UINT8
typedef uchar frame_t;
int differenceOf(uchar f, uchar r) { return abs((int)f - (int)r); }
#else
typedef float frame_t;
int differenceOf(float f, float r) {
  const float d = fabs(f - r);
  return d < 2147483648.0f ? (int)d : INT_MAX;
}
#endif

#ifdef YUV_SPACE
#define CHANNEL 0
#else
#define CHANNEL 1
#endif

__kernel void ChangeDetector(__global const frame_t* previous,
#ifdef ALPHA_WEIGHT
                             __global const uchar* mask,
#endif
                             __global const frame_t* frame, __global int* counts, int width, int height) {
  __local int blockCounts[16];
  const int lane = (int)get_local_id(2);
  const int x = 16 * (int)get_global_id(1) + lane;
  const int y0 = 8 * (int)get_global_id(0);
  int n = 0;
  if (x < width) {
    for (int y = y0; y < y0 + 8 && y < height; ++y) {
      const long at = ((long)y * width + x) * 3 + CHANNEL;
      if (differenceOf(frame[at], previous[at]) > THRESHOLD) {
        bool edge = false;
#ifdef ALPHA_WEIGHT
        const int above = max(0, y - 3), below = min(height - 1, y + 3);
        edge = abs((int)mask[(long)above * width + x] - (int)mask[(long)below * width + x]) > 32;
        if (!edge && x >= 3 && x <= width - 4) {
          __global const uchar* row = mask + (long)y * width;
          edge = abs((int)row[x - 3] - (int)row[x + 3]) > 32;
        }
#endif
        n += edge ? 4 : 1;
      }
    }
  }
  blockCounts[lane] = n;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (lane == 0) {
    int sum = 0;
    for (int k = 0; k < 16; ++k) sum += blockCounts[k];
    counts[(long)get_global_id(1) * get_global_size(0) + get_global_id(0)] = sum;
  }
}
