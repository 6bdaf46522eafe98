// Temporal smoothing of a byte mask, as the processor OutputFilter: the
// mask is pulled towards the previous result by a weight that falls as the
// previous and the current frame differ at the pixel:
//   s = |c0 - p0| + |c1 - p1| + |c2 - p2|,  w = 0.99 - 0.025 s (0 unless
//   above 0),  out = trunc(w (previous - mask) + mask).
//
// Build options: IN_UINT8 for byte frames (else Float32 frames).
// Arguments: previous frame, current frame ([height, width, 3] each),
// previous result, mask (bytes [height, width]), frame width, frame height,
// output (bytes [height, width]), width, height.  One work-group of 16 items
// per block of 8 rows by 16 columns: item k of the group takes column k of
// the block.
#pragma OPENCL FP_CONTRACT OFF

#ifdef IN_UINT8
typedef uchar frame_t;
#else
typedef float frame_t;
#endif

float changeOf(__global const frame_t* a, __global const frame_t* b) {
#ifdef IN_UINT8
  return (float)(abs((int)b[0] - (int)a[0]) + abs((int)b[1] - (int)a[1]) + abs((int)b[2] - (int)a[2]));
#else
  return (fabs(b[0] - a[0]) + fabs(b[1] - a[1])) + fabs(b[2] - a[2]);
#endif
}

__kernel void OutputFilter(__global const frame_t* previousFrame, __global const frame_t* frame,
                           __global const uchar* previous, __global const uchar* mask, int frameWidth,
                           int frameHeight, __global uchar* out, int width, int height) {
  const int x = 16 * (int)get_global_id(1) + (int)get_local_id(2);
  const int y0 = 8 * (int)get_global_id(0);
  if (x >= width || x >= frameWidth) return;
  for (int y = y0; y < y0 + 8 && y < height && y < frameHeight; ++y) {
    const long i = (long)y * width + x;
    const long f = ((long)y * frameWidth + x) * 3;
    const float s = changeOf(previousFrame + f, frame + f);
    float w = 0.99f - 0.025f * s;
    w = w > 0.0f ? w : 0.0f;
    const int m = mask[i], p = previous[i];
    const float v = w * (float)(p - m) + (float)m;
    out[i] = (uchar)(int)v;
  }
}
